// Global shortcuts on X11: the key is grabbed on the root window (with and
// without Caps Lock and Num Lock, which X counts as modifiers) and its events
// are picked out of GDK's event stream.
#include <gdk/gdkx.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#undef Status  // Xlib's macro; the name is ours here

#include "platform/host/accelerator.hpp"
#include "platform/host/gtk/gtk_host_impl.hpp"

namespace cvn::host::gtk {

namespace {

constexpr unsigned kModMask = ControlMask | ShiftMask | Mod1Mask | Mod4Mask;
constexpr unsigned kIgnored[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

GdkFilterReturn filter_keys(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* ev = static_cast<XEvent*>(xevent);
  if (ev->type != KeyPress && ev->type != KeyRelease) return GDK_FILTER_CONTINUE;
  auto* shortcuts = static_cast<std::map<std::string, std::unique_ptr<Shortcut>>*>(data);
  const unsigned mods = ev->xkey.state & kModMask;
  for (auto& [text, s] : *shortcuts) {
    if (s->keycode != ev->xkey.keycode || s->mods != mods) continue;
    const bool press = ev->type == KeyPress;
    if (press == s->down) return GDK_FILTER_REMOVE;  // key repeat
    s->down = press;
    ShortcutHandler handler = s->handler;  // the handler may unregister itself
    if (handler) handler(press ? KeyState::pressed : KeyState::released);
    return GDK_FILTER_REMOVE;
  }
  return GDK_FILTER_CONTINUE;
}

Display* x_display() {
  GdkDisplay* d = gdk_display_get_default();
  if (!d || !GDK_IS_X11_DISPLAY(d)) return nullptr;
  return GDK_DISPLAY_XDISPLAY(d);
}

}  // namespace

struct ShortcutAccess {
  static std::map<std::string, std::unique_ptr<Shortcut>>& map(GtkHost& h) { return h.shortcuts_; }
  static bool& installed(GtkHost& h) { return h.shortcut_filter_installed_; }
};

Status GtkHost::register_shortcut(const std::string& accelerator, ShortcutHandler handler) {
  auto parsed = parse_accelerator(accelerator);
  if (!parsed) return fail(parsed.error());
  return on_main([&]() -> Status {
    auto& map = ShortcutAccess::map(*this);
    if (map.count(accelerator)) return fail("The shortcut \"" + accelerator + "\" is already registered.");
    Display* dpy = x_display();
    if (!dpy) return fail("Global shortcuts need an X11 display.");
    KeySym sym = XStringToKeysym(parsed->key.c_str());
    KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy, sym);
    if (!code) return fail("The key of \"" + accelerator + "\" is not on this keyboard.");
    auto s = std::make_unique<Shortcut>();
    s->keycode = code;
    s->mods = (parsed->ctrl ? ControlMask : 0) | (parsed->shift ? ShiftMask : 0) | (parsed->alt ? Mod1Mask : 0) |
              (parsed->super ? Mod4Mask : 0);
    s->handler = std::move(handler);
    Window root = DefaultRootWindow(dpy);
    GdkDisplay* gd = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gd);
    for (unsigned extra : kIgnored) XGrabKey(dpy, code, s->mods | extra, root, False, GrabModeAsync, GrabModeAsync);
    if (gdk_x11_display_error_trap_pop(gd) != 0) {
      gdk_x11_display_error_trap_push(gd);
      for (unsigned extra : kIgnored) XUngrabKey(dpy, code, s->mods | extra, root);
      gdk_x11_display_error_trap_pop_ignored(gd);
      return fail("The shortcut \"" + accelerator + "\" is taken by another program.");
    }
    if (!ShortcutAccess::installed(*this)) {
      // Held keys repeat as presses only, so a press is seen once per hold.
      XkbSetDetectableAutoRepeat(dpy, True, nullptr);
      gdk_window_add_filter(nullptr, filter_keys, &map);
      ShortcutAccess::installed(*this) = true;
    }
    map[accelerator] = std::move(s);
    return ok();
  });
}

Status GtkHost::unregister_shortcut(const std::string& accelerator) {
  return on_main([&]() -> Status {
    auto& map = ShortcutAccess::map(*this);
    auto it = map.find(accelerator);
    if (it == map.end()) return fail("The shortcut \"" + accelerator + "\" is not registered.");
    if (Display* dpy = x_display()) {
      GdkDisplay* gd = gdk_display_get_default();
      gdk_x11_display_error_trap_push(gd);
      for (unsigned extra : kIgnored) XUngrabKey(dpy, it->second->keycode, it->second->mods | extra, DefaultRootWindow(dpy));
      gdk_x11_display_error_trap_pop_ignored(gd);
    }
    map.erase(it);
    return ok();
  });
}

}  // namespace cvn::host::gtk
