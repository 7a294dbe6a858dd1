#include "platform/os/fixture_window.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace cvn::os {
namespace {

GtkWidget* g_window = nullptr;
void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Widgets a test can ask the place of ("where <id>"). A function's static:
// the window runs from a test binary's static initialisation.
std::map<std::string, GtkWidget*>& placed() {
  static std::map<std::string, GtkWidget*> widgets;
  return widgets;
}

std::string modifier_words(guint state) {
  std::string out;
  if (state & GDK_CONTROL_MASK) out += " ctrl";
  if (state & GDK_SHIFT_MASK) out += " shift";
  if (state & GDK_MOD1_MASK) out += " alt";
  if (state & (GDK_SUPER_MASK | GDK_MOD4_MASK)) out += " super";
  return out;
}

void say_where(const std::string& id) {
  auto it = placed().find(id);
  if (it == placed().end() || !gtk_widget_get_window(it->second)) {
    say("where " + id + " unknown");
    return;
  }
  GtkAllocation a;
  gtk_widget_get_allocation(it->second, &a);
  int ox = 0, oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(gtk_widget_get_toplevel(it->second)), &ox, &oy);
  int wx = 0, wy = 0;
  gtk_widget_translate_coordinates(it->second, gtk_widget_get_toplevel(it->second), 0, 0, &wx, &wy);
  say("where " + id + " " + std::to_string(ox + wx) + " " + std::to_string(oy + wy) + " " + std::to_string(a.width) +
      " " + std::to_string(a.height));
}

// A pad that reports presses, releases and the moves between them, in
// screen coordinates: "pad press <x> <y> <button> <server ms>[ ctrl]
// [ shift]…", "pad move <x> <y>", "pad release <x> <y> <button> <ms>[ …]".
GtkWidget* drawing_pad() {
  GtkWidget* pad = gtk_drawing_area_new();
  gtk_widget_set_size_request(pad, 380, 140);
  gtk_widget_add_events(pad, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK);
  auto button = +[](GtkWidget*, GdkEventButton* e, gpointer) -> gboolean {
    if (e->type != GDK_BUTTON_PRESS && e->type != GDK_BUTTON_RELEASE) return TRUE;
    say(std::string(e->type == GDK_BUTTON_PRESS ? "pad press " : "pad release ") +
        std::to_string(static_cast<int>(e->x_root)) + " " + std::to_string(static_cast<int>(e->y_root)) + " " +
        std::to_string(e->button) + " " + std::to_string(e->time) + modifier_words(e->state));
    return TRUE;
  };
  g_signal_connect(pad, "button-press-event", G_CALLBACK(button), nullptr);
  g_signal_connect(pad, "button-release-event", G_CALLBACK(button), nullptr);
  g_signal_connect(pad, "motion-notify-event", G_CALLBACK(+[](GtkWidget*, GdkEventMotion* e, gpointer) -> gboolean {
                     if (e->state & (GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK))
                       say("pad move " + std::to_string(static_cast<int>(e->x_root)) + " " +
                           std::to_string(static_cast<int>(e->y_root)));
                     return TRUE;
                   }),
                   nullptr);
  return pad;
}

void name_it(GtkWidget* w, const char* name, const char* id) {
  AtkObject* acc = gtk_widget_get_accessible(w);
  if (name) atk_object_set_name(acc, name);
  if (id) atk_object_set_accessible_id(acc, id);
}

GtkWidget* button(const char* label, const char* id) {
  GtkWidget* b = gtk_button_new_with_label(label);
  name_it(b, nullptr, id);
  g_signal_connect(b, "clicked", G_CALLBACK(+[](GtkButton*, gpointer id) {
                     say(std::string("clicked ") + static_cast<const char*>(id));
                   }),
                   const_cast<char*>(id));
  return b;
}

GtkWidget* entry(const char* name, const char* id, bool visible, bool editable, const char* text) {
  GtkWidget* e = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(e), visible);
  gtk_editable_set_editable(GTK_EDITABLE(e), editable);
  if (text) gtk_entry_set_text(GTK_ENTRY(e), text);
  name_it(e, name, id);
  g_signal_connect(e, "changed", G_CALLBACK(+[](GtkEditable* ed, gpointer id) {
                     say(std::string("text ") + static_cast<const char*>(id) + " " +
                         gtk_entry_get_text(GTK_ENTRY(ed)));
                   }),
                   const_cast<char*>(id));
  return e;
}

void minimize() {
  GdkWindow* gw = gtk_widget_get_window(g_window);
  Display* d = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gw));
  ::Window xid = GDK_WINDOW_XID(gw);
  Atom state = XInternAtom(d, "WM_STATE", False);
  long data[2] = {IconicState, 0};
  XChangeProperty(d, xid, state, state, 32, PropModeReplace, reinterpret_cast<unsigned char*>(data), 2);
  XUnmapWindow(d, xid);
  XFlush(d);
  say("minimized");
}

gboolean on_stdin(GIOChannel* ch, GIOCondition cond, gpointer) {
  if (cond & (G_IO_HUP | G_IO_ERR)) {
    gtk_main_quit();
    return FALSE;
  }
  gchar* line = nullptr;
  gsize len = 0;
  GIOStatus st = g_io_channel_read_line(ch, &line, &len, nullptr, nullptr);
  if (st == G_IO_STATUS_EOF || st == G_IO_STATUS_ERROR) {
    g_free(line);
    gtk_main_quit();
    return FALSE;
  }
  std::string text = line ? line : "";
  g_free(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text == "minimize") minimize();
  if (text.rfind("where ", 0) == 0) say_where(text.substr(6));
  return TRUE;
}

[[noreturn]] void run(const char* title) {
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    say("failed no display");
    std::_Exit(1);
  }
  g_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(g_window), title);
  gtk_window_set_default_size(GTK_WINDOW(g_window), 420, 560);
  gtk_window_move(GTK_WINDOW(g_window), 20, 20);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  gtk_container_add(GTK_CONTAINER(g_window), box);

  GtkWidget* bar = gtk_toolbar_new();
  name_it(bar, "Main toolbar", nullptr);
  GtkToolItem* bold = gtk_tool_button_new(nullptr, "Bold");
  name_it(GTK_WIDGET(bold), "Bold", "bold");
  g_signal_connect(bold, "clicked", G_CALLBACK(+[](GtkToolButton*, gpointer) { say("clicked bold"); }), nullptr);
  gtk_toolbar_insert(GTK_TOOLBAR(bar), bold, -1);
  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);

  GtkWidget* press = button("Press me", "press");
  placed()["press"] = press;
  gtk_box_pack_start(GTK_BOX(box), press, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), button("Twin", "twin-1"), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), button("Twin", "twin-2"), FALSE, FALSE, 0);
  // The twins must look alike to the window host: same name, same id.
  GList* kids = gtk_container_get_children(GTK_CONTAINER(box));
  for (GList* k = kids; k; k = k->next) {
    const char* id = atk_object_get_accessible_id(gtk_widget_get_accessible(GTK_WIDGET(k->data)));
    if (id && std::string(id).rfind("twin-", 0) == 0) atk_object_set_accessible_id(gtk_widget_get_accessible(GTK_WIDGET(k->data)), "twin");
  }
  g_list_free(kids);

  GtkWidget* check = gtk_check_button_new_with_label("Remember me");
  name_it(check, nullptr, "remember");
  g_signal_connect(check, "toggled", G_CALLBACK(+[](GtkToggleButton* t, gpointer) {
                     say(gtk_toggle_button_get_active(t) ? "toggled remember 1" : "toggled remember 0");
                   }),
                   nullptr);
  gtk_box_pack_start(GTK_BOX(box), check, FALSE, FALSE, 0);

  GtkWidget* name = entry("Name", "name", true, true, nullptr);
  placed()["name"] = name;
  gtk_box_pack_start(GTK_BOX(box), name, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), entry("Password", "password", false, true, "hunter2"), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), entry("Serial", "serial", true, false, "AB-12"), FALSE, FALSE, 0);

  GtkWidget* expander = gtk_expander_new("More");
  name_it(expander, nullptr, "more");
  gtk_container_add(GTK_CONTAINER(expander), gtk_label_new("Hidden detail"));
  g_signal_connect(expander, "notify::expanded", G_CALLBACK(+[](GObject* o, GParamSpec*, gpointer) {
                     say(gtk_expander_get_expanded(GTK_EXPANDER(o)) ? "expanded more 1" : "expanded more 0");
                   }),
                   nullptr);
  gtk_box_pack_start(GTK_BOX(box), expander, FALSE, FALSE, 0);

  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  name_it(scroller, "Long list", "long-list");
  gtk_widget_set_size_request(scroller, -1, 120);
  GtkWidget* rows = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  for (int i = 0; i < 40; ++i) gtk_box_pack_start(GTK_BOX(rows), gtk_label_new(("Row " + std::to_string(i)).c_str()), FALSE, FALSE, 2);
  gtk_container_add(GTK_CONTAINER(scroller), rows);
  GtkAdjustment* adj = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller));
  g_signal_connect(adj, "value-changed", G_CALLBACK(+[](GtkAdjustment* a, gpointer) {
                     say("scrolled " + std::to_string(static_cast<int>(gtk_adjustment_get_value(a))));
                   }),
                   nullptr);
  placed()["list"] = scroller;
  gtk_box_pack_start(GTK_BOX(box), scroller, FALSE, FALSE, 0);

  GtkWidget* pad = drawing_pad();
  placed()["pad"] = pad;
  gtk_box_pack_start(GTK_BOX(box), pad, FALSE, FALSE, 0);

  // The key line: every key the window receives, with the modifiers held.
  g_signal_connect(g_window, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* e, gpointer) -> gboolean {
                     const char* name = gdk_keyval_name(e->keyval);
                     say(std::string("key ") + (name ? name : "?") + modifier_words(e->state));
                     return FALSE;
                   }),
                   nullptr);

  if (const char* depth = std::getenv("CVN_FIXTURE_DEPTH")) {
    GtkWidget* outer = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(box), outer, FALSE, FALSE, 0);
    for (int i = 0, n = std::atoi(depth); i < n; ++i) {
      GtkWidget* inner = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
      gtk_box_pack_start(GTK_BOX(outer), inner, FALSE, FALSE, 0);
      outer = inner;
    }
    gtk_box_pack_start(GTK_BOX(outer), button("Deep button", "deep"), FALSE, FALSE, 0);
  }

  gtk_widget_show_all(g_window);
  GIOChannel* in = g_io_channel_unix_new(STDIN_FILENO);
  g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, nullptr);
  // Tell the test once the window is on screen.
  g_timeout_add(150, +[](gpointer) -> gboolean {
    GdkWindow* gw = gtk_widget_get_window(g_window);
    say("ready " + std::to_string(GDK_WINDOW_XID(gw)) + " " + std::to_string(::getpid()));
    return FALSE;
  }, nullptr);
  gtk_main();
  std::_Exit(0);
}

}  // namespace

bool run_fixture_window_if_asked() {
  const char* title = std::getenv("CVN_FIXTURE_WINDOW");
  if (!title || !*title) return false;
  run(title);
}

}  // namespace cvn::os
