#include "platform/os/window_actions.hpp"

#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/os/x11_connection.hpp"
#undef Status  // Xlib's macro; the name is ours here

namespace cvn::os {
namespace {

// A client message to the root window, as EWMH asks of pagers and tools.
void send_root_message(x11::Connection& c, ::Window w, Atom type, long d0, long d1 = 0, long d2 = 0, long d3 = 0) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = type;
  e.xclient.format = 32;
  e.xclient.data.l[0] = d0;
  e.xclient.data.l[1] = d1;
  e.xclient.data.l[2] = d2;
  e.xclient.data.l[3] = d3;
  XSendEvent(c.get(), c.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

bool has_wm(x11::Connection& c) {
  Atom check = c.atom("_NET_SUPPORTING_WM_CHECK");
  auto v = x11::read_cardinals(c, c.root(), check, XA_WINDOW);
  if (!v || v->empty()) return false;
  auto own = x11::read_cardinals(c, static_cast<::Window>((*v)[0]), check, XA_WINDOW);
  return own && !own->empty() && (*own)[0] == (*v)[0];
}

bool window_exists(x11::Connection& c, ::Window w) {
  XWindowAttributes a;
  bool ok = XGetWindowAttributes(c.get(), w, &a) != 0;
  return c.take_error() == 0 && ok;
}

std::vector<unsigned long> atoms_of(x11::Connection& c, ::Window w, const char* property) {
  auto v = x11::read_cardinals(c, w, c.atom(property), XA_ATOM);
  return v ? *v : std::vector<unsigned long>{};
}

bool contains_atom(const std::vector<unsigned long>& list, Atom a) {
  for (auto x : list)
    if (x == a) return true;
  return false;
}

constexpr long kNetWmStateRemove = 0;
constexpr long kNetWmStateAdd = 1;
constexpr long kSourcePager = 2;  // requests on the person's behalf

}  // namespace

Status close_window(WindowHandle window) {
  x11::Connection c;
  if (!c.ok()) return fail("no X display");
  auto w = static_cast<::Window>(window);
  if (!window_exists(c, w)) return fail("the window no longer exists");
  if (has_wm(c)) {
    send_root_message(c, w, c.atom("_NET_CLOSE_WINDOW"), CurrentTime, kSourcePager);
  } else {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = c.atom("WM_PROTOCOLS");
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(c.atom("WM_DELETE_WINDOW"));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(c.get(), w, False, NoEventMask, &e);
  }
  if (c.take_error() != 0) return fail("the close request did not go through");
  return ok();
}

bool show_window(WindowHandle window, ShowCommand command) {
  x11::Connection c;
  if (!c.ok()) return false;
  auto w = static_cast<::Window>(window);
  if (!window_exists(c, w)) return false;
  Atom state = c.atom("_NET_WM_STATE");
  Atom vert = c.atom("_NET_WM_STATE_MAXIMIZED_VERT");
  Atom horz = c.atom("_NET_WM_STATE_MAXIMIZED_HORZ");
  switch (command) {
    case ShowCommand::minimize:
      XIconifyWindow(c.get(), w, DefaultScreen(c.get()));
      break;
    case ShowCommand::maximize:
      send_root_message(c, w, state, kNetWmStateAdd, static_cast<long>(vert), static_cast<long>(horz), kSourcePager);
      break;
    case ShowCommand::restore:
      if (window_state(window) == WindowState::minimized) {
        send_root_message(c, w, c.atom("_NET_ACTIVE_WINDOW"), kSourcePager, CurrentTime);
        XMapWindow(c.get(), w);
      }
      send_root_message(c, w, state, kNetWmStateRemove, static_cast<long>(vert), static_cast<long>(horz), kSourcePager);
      break;
  }
  return c.take_error() == 0;
}

bool window_is_plain_top_level(WindowHandle window) {
  x11::Connection c;
  if (!c.ok()) return false;
  auto w = static_cast<::Window>(window);
  ::Window owner = 0;
  if (XGetTransientForHint(c.get(), w, &owner) && owner != 0) return false;
  auto types = atoms_of(c, w, "_NET_WM_WINDOW_TYPE");
  for (const char* tool : {"_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_TOOLBAR", "_NET_WM_WINDOW_TYPE_MENU",
                           "_NET_WM_WINDOW_TYPE_DOCK", "_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_WINDOW_TYPE_SPLASH",
                           "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU",
                           "_NET_WM_WINDOW_TYPE_TOOLTIP", "_NET_WM_WINDOW_TYPE_NOTIFICATION"}) {
    if (contains_atom(types, c.atom(tool))) return false;
  }
  if (contains_atom(atoms_of(c, w, "_NET_WM_STATE"), c.atom("_NET_WM_STATE_SKIP_TASKBAR"))) return false;
  return c.take_error() == 0;
}

bool window_is_maximized(WindowHandle window) {
  x11::Connection c;
  if (!c.ok()) return false;
  auto states = atoms_of(c, static_cast<::Window>(window), "_NET_WM_STATE");
  return contains_atom(states, c.atom("_NET_WM_STATE_MAXIMIZED_VERT")) &&
         contains_atom(states, c.atom("_NET_WM_STATE_MAXIMIZED_HORZ"));
}

std::optional<ScreenRect> monitor_work_area_at(int x, int y) {
  x11::Connection c;
  if (!c.ok()) return std::nullopt;
  Screen* s = DefaultScreenOfDisplay(c.get());
  ScreenRect monitor{0, 0, WidthOfScreen(s), HeightOfScreen(s)};
  int count = 0;
  if (XRRMonitorInfo* monitors = XRRGetMonitors(c.get(), c.root(), True, &count)) {
    for (int i = 0; i < count; ++i) {
      const auto& m = monitors[i];
      ScreenRect r{m.x, m.y, m.x + m.width, m.y + m.height};
      bool holds = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
      if (holds || i == 0) monitor = r;
      if (holds) break;
    }
    XRRFreeMonitors(monitors);
  }
  // _NET_WORKAREA gives one rectangle over all monitors (x, y, w, h per desktop).
  auto area = x11::read_cardinals(c, c.root(), c.atom("_NET_WORKAREA"), XA_CARDINAL);
  if (area && area->size() >= 4) {
    ScreenRect work{static_cast<int>((*area)[0]), static_cast<int>((*area)[1]),
                    static_cast<int>((*area)[0] + (*area)[2]), static_cast<int>((*area)[1] + (*area)[3])};
    ScreenRect both{std::max(monitor.left, work.left), std::max(monitor.top, work.top),
                    std::min(monitor.right, work.right), std::min(monitor.bottom, work.bottom)};
    if (both.width() > 0 && both.height() > 0) monitor = both;
  }
  return monitor;
}

bool window_manager_running() {
  x11::Connection c;
  return c.ok() && has_wm(c);
}

std::optional<std::string> x11_session_refusal(const char* wayland_display, const char* session_type,
                                               const char* display) {
  bool wayland = (wayland_display && *wayland_display) || (session_type && std::strcmp(session_type, "wayland") == 0);
  if (wayland || !display || !*display) {
    return std::string(
        "Desktop control needs an X11 session. This computer runs a Wayland session or has no X display, where "
        "Corvane cannot see the screen or use the mouse and keyboard of other programs. Sign in with an X11 (Xorg) "
        "session to use it.");
  }
  return std::nullopt;
}

std::optional<std::string> x11_session_refusal() {
  return x11_session_refusal(std::getenv("WAYLAND_DISPLAY"), std::getenv("XDG_SESSION_TYPE"), std::getenv("DISPLAY"));
}

}  // namespace cvn::os
