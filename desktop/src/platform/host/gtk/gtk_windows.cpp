// The GTK host's operations on windows.
#include "platform/host/gtk/gtk_host_impl.hpp"

#include <gdk/gdkx.h>
#undef Status  // Xlib's macro; the name is ours here

#include <boost/json.hpp>

namespace cvn::host::gtk {
namespace json = boost::json;

Status GtkHost::show(const std::string& label) {
  return with_window<Status>(label, [&](WindowEntry* w) -> Status {
    attach_pending_view(*w);
    gtk_widget_show(w->window);
    return ok();
  });
}

Status GtkHost::hide(const std::string& label) {
  return with_window<Status>(label, [&](WindowEntry* w) -> Status {
    gtk_widget_hide(w->window);
    return ok();
  });
}

Status GtkHost::unminimize(const std::string& label) {
  return with_window<Status>(label, [&](WindowEntry* w) -> Status {
    gtk_window_deiconify(GTK_WINDOW(w->window));
    return ok();
  });
}

Status GtkHost::focus(const std::string& label) {
  return with_window<Status>(label, [&](WindowEntry* w) -> Status {
    attach_pending_view(*w);  // presenting shows the window
    gtk_window_present(GTK_WINDOW(w->window));
    return ok();
  });
}

Status GtkHost::close(const std::string& label) {
  return with_window<Status>(label, [&](WindowEntry* w) -> Status {
    gtk_widget_destroy(w->window);  // "destroy" forgets the entries
    return ok();
  });
}

Result<bool> GtkHost::is_visible(const std::string& label) {
  return with_window<Result<bool>>(label, [&](WindowEntry* w) -> Result<bool> {
    return gtk_widget_get_visible(w->window) != FALSE;
  });
}

Result<bool> GtkHost::is_minimized(const std::string& label) {
  return with_window<Result<bool>>(label, [&](WindowEntry* w) -> Result<bool> {
    GdkWindow* gw = gtk_widget_get_window(w->window);
    return gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED);
  });
}

Result<bool> GtkHost::is_focused(const std::string& label) {
  return with_window<Result<bool>>(label, [&](WindowEntry* w) -> Result<bool> {
    return gtk_window_is_active(GTK_WINDOW(w->window)) != FALSE;
  });
}

Result<Point> GtkHost::position(const std::string& label) {
  return with_window<Result<Point>>(label, [&](WindowEntry* w) -> Result<Point> {
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(w->window), &x, &y);
    return Point{double(x), double(y)};
  });
}

Status GtkHost::set_position(const std::string& label, Point p) {
  return with_window<Status>(label, [&](WindowEntry* w) -> Status {
    gtk_window_move(GTK_WINDOW(w->window), static_cast<int>(p.x), static_cast<int>(p.y));
    return ok();
  });
}

Result<Size> GtkHost::inner_size(const std::string& label) {
  return with_window<Result<Size>>(label, [&](WindowEntry* w) -> Result<Size> {
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
    return Size{double(width), double(height)};
  });
}

Status GtkHost::set_inner_size(const std::string& label, Size s) {
  return with_window<Status>(label, [&](WindowEntry* w) -> Status {
    gtk_window_resize(GTK_WINDOW(w->window), std::max(1, int(s.width)), std::max(1, int(s.height)));
    return ok();
  });
}

Result<double> GtkHost::scale_factor(const std::string& label) {
  return with_window<Result<double>>(label, [&](WindowEntry* w) -> Result<double> {
    return double(gtk_widget_get_scale_factor(w->window));
  });
}

// GTK 3 has one dark preference per process, not per window: a window's theme
// is recorded per window and the last one set applies to all.
Result<Theme> GtkHost::theme(const std::string& label) {
  return with_window<Result<Theme>>(label, [&](WindowEntry* w) -> Result<Theme> {
    if (w->theme) return *w->theme;
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark ? Theme::dark : Theme::light;
  });
}

Status GtkHost::set_theme(const std::string& label, std::optional<Theme> theme) {
  return with_window<Status>(label, [&](WindowEntry* w) -> Status {
    w->theme = theme;
    GtkSettings* settings = gtk_settings_get_default();
    if (theme) {
      g_object_set(settings, "gtk-application-prefer-dark-theme", *theme == Theme::dark, nullptr);
    } else {
      gtk_settings_reset_property(settings, "gtk-application-prefer-dark-theme");
    }
    return ok();
  });
}

Result<std::uint64_t> GtkHost::native_handle(const std::string& label) {
  return with_window<Result<std::uint64_t>>(label, [&](WindowEntry* w) -> Result<std::uint64_t> {
    gtk_widget_realize(w->window);
    GdkWindow* gw = gtk_widget_get_window(w->window);
    if (!gw || !GDK_IS_X11_WINDOW(gw)) return fail("The window has no X11 handle.");
    return static_cast<std::uint64_t>(gdk_x11_window_get_xid(gw));
  });
}

Status GtkHost::set_title(const std::string& label, const std::string& title) {
  return with_window<Status>(label, [&](WindowEntry* w) -> Status {
    gtk_window_set_title(GTK_WINDOW(w->window), title.c_str());
    return ok();
  });
}

Status GtkHost::set_min_inner_size(const std::string& label, Size s) {
  return with_window<Status>(label, [&](WindowEntry* w) -> Status {
    GdkGeometry geom{};
    geom.min_width = static_cast<int>(s.width);
    geom.min_height = static_cast<int>(s.height);
    gtk_window_set_geometry_hints(GTK_WINDOW(w->window), nullptr, &geom, GDK_HINT_MIN_SIZE);
    return ok();
  });
}

Status GtkHost::set_always_on_top(const std::string& label, bool on) {
  return with_window<Status>(label, [&](WindowEntry* w) -> Status {
    gtk_window_set_keep_above(GTK_WINDOW(w->window), on);
    return ok();
  });
}

}  // namespace cvn::host::gtk
