#include "platform/os/desktop_windows.hpp"

#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/os/x11_connection.hpp"
#undef Status  // Xlib's macro; ours is cvn::Status

namespace cvn::os {
namespace {

using x11::Connection;

std::optional<XWindowAttributes> attributes(Connection& c, WindowHandle w) {
  if (w == 0) return std::nullopt;
  XWindowAttributes a{};
  if (!XGetWindowAttributes(c.get(), static_cast<::Window>(w), &a)) {
    c.take_error();
    return std::nullopt;
  }
  return a;
}

bool supports(Connection& c, const char* hint) {
  auto list = x11::read_cardinals(c, c.root(), c.atom("_NET_SUPPORTED"), XA_ATOM);
  if (!list) return false;
  const Atom wanted = c.atom(hint);
  return std::find(list->begin(), list->end(), wanted) != list->end();
}

std::optional<long> wm_state(Connection& c, WindowHandle w) {
  const Atom a = c.atom("WM_STATE");
  auto v = x11::read_cardinals(c, static_cast<::Window>(w), a, a);
  if (!v || v->empty()) return std::nullopt;
  return static_cast<long>((*v)[0]);
}

bool net_hidden(Connection& c, WindowHandle w) {
  auto v = x11::read_cardinals(c, static_cast<::Window>(w), c.atom("_NET_WM_STATE"), XA_ATOM);
  if (!v) return false;
  const Atom hidden = c.atom("_NET_WM_STATE_HIDDEN");
  return std::find(v->begin(), v->end(), hidden) != v->end();
}

// Minimised: the window manager says hidden, or the window is iconic and
// not on screen (a window manager that keeps iconic windows mapped still
// sets the hidden state).
bool minimized(Connection& c, WindowHandle w, const XWindowAttributes& a) {
  if (net_hidden(c, w)) return true;
  auto s = wm_state(c, w);
  return s && *s == IconicState && a.map_state != IsViewable;
}

std::string title_of(Connection& c, WindowHandle w) {
  if (auto t = x11::read_text(c, static_cast<::Window>(w), c.atom("_NET_WM_NAME"), c.atom("UTF8_STRING")))
    return *t;
  char* name = nullptr;
  std::string out;
  if (XFetchName(c.get(), static_cast<::Window>(w), &name) && name) out = name;
  if (name) XFree(name);
  c.take_error();
  return out;
}

std::int64_t pid_of(Connection& c, WindowHandle w) {
  auto v = x11::read_cardinals(c, static_cast<::Window>(w), c.atom("_NET_WM_PID"), XA_CARDINAL);
  if (!v || v->empty()) return 0;
  return static_cast<std::int64_t>((*v)[0]);
}

// The effective uid of a process, from /proc.
std::optional<long> effective_uid(std::int64_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Uid:", 0) != 0) continue;
    long real = -1, effective = -1;
    if (std::sscanf(line.c_str() + 4, "%ld %ld", &real, &effective) == 2) return effective;
  }
  return std::nullopt;
}

bool is_client_candidate(Connection& c, ::Window w) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(c.get(), w, &a)) {
    c.take_error();
    return false;
  }
  if (a.override_redirect || a.c_class != InputOutput) return false;
  auto state = wm_state(c, w);
  if (a.map_state != IsViewable && !(state && *state == IconicState)) return false;
  XClassHint hint{};
  if (!XGetClassHint(c.get(), w, &hint)) {
    c.take_error();
    return false;
  }
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return true;
}

// Without a window manager: the root's children that look like program
// windows; with one that does not publish a client list, the client window
// inside each frame (the child carrying WM_STATE).
std::vector<WindowHandle> scan_root(Connection& c) {
  std::vector<WindowHandle> out;
  ::Window root_ret = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(c.get(), c.root(), &root_ret, &parent, &children, &n)) return out;
  for (unsigned i = 0; i < n; ++i) {
    ::Window w = children[i];
    if (is_client_candidate(c, w)) {
      out.push_back(w);
      continue;
    }
    ::Window r2 = 0, p2 = 0, *inner = nullptr;
    unsigned m = 0;
    if (XQueryTree(c.get(), w, &r2, &p2, &inner, &m)) {
      for (unsigned j = 0; j < m; ++j) {
        if (wm_state(c, inner[j])) out.push_back(inner[j]);
      }
      if (inner) XFree(inner);
    }
    c.take_error();
  }
  if (children) XFree(children);
  return out;
}

std::optional<::Window> active_window(Connection& c) {
  auto v = x11::read_cardinals(c, c.root(), c.atom("_NET_ACTIVE_WINDOW"), XA_WINDOW);
  if (!v || v->empty()) return std::nullopt;
  return static_cast<::Window>((*v)[0]);
}

bool focus_is(Connection& c, ::Window w) {
  if (supports(c, "_NET_ACTIVE_WINDOW")) {
    auto a = active_window(c);
    return a && *a == w;
  }
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(c.get(), &focus, &revert);
  // Toolkits may move the focus to a child of their top-level window.
  for (int depth = 0; focus != 0 && focus != PointerRoot && depth < 32; ++depth) {
    if (focus == w) return true;
    ::Window root_ret = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(c.get(), focus, &root_ret, &parent, &children, &n)) break;
    if (children) XFree(children);
    if (parent == root_ret) break;
    focus = parent;
  }
  return false;
}

void send_active_request(Connection& c, ::Window w) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = c.atom("_NET_ACTIVE_WINDOW");
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = 2;  // from a pager: not subject to focus-stealing rules
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(c.get(), c.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
}

// Copies an XImage into BGRA; fast for the usual 32-bit little-endian layout.
void copy_pixels(XImage* img, BgraPicture& out) {
  const int w = out.width, h = out.height;
  const bool fast = img->bits_per_pixel == 32 && img->byte_order == LSBFirst && img->red_mask == 0xff0000 &&
                    img->green_mask == 0xff00 && img->blue_mask == 0xff;
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = out.pixels.data() + static_cast<std::size_t>(y) * w * 4;
    if (fast) {
      std::memcpy(row, img->data + static_cast<std::size_t>(y) * img->bytes_per_line, static_cast<std::size_t>(w) * 4);
      for (int x = 0; x < w; ++x) row[x * 4 + 3] = 255;
      continue;
    }
    for (int x = 0; x < w; ++x) {
      unsigned long p = XGetPixel(img, x, y);
      auto channel = [&](unsigned long mask) -> std::uint8_t {
        if (mask == 0) return 0;
        int shift = __builtin_ctzl(mask);
        unsigned long max = mask >> shift;
        return static_cast<std::uint8_t>(((p & mask) >> shift) * 255 / max);
      };
      row[x * 4 + 0] = channel(img->blue_mask);
      row[x * 4 + 1] = channel(img->green_mask);
      row[x * 4 + 2] = channel(img->red_mask);
      row[x * 4 + 3] = 255;
    }
  }
}

}  // namespace

bool display_available() { return x11::open_connection() != nullptr; }

std::vector<WindowHandle> list_top_windows() {
  Connection c;
  if (!c.ok()) return {};
  if (auto list = x11::read_cardinals(c, c.root(), c.atom("_NET_CLIENT_LIST_STACKING"), XA_WINDOW))
    return {list->begin(), list->end()};
  if (auto list = x11::read_cardinals(c, c.root(), c.atom("_NET_CLIENT_LIST"), XA_WINDOW))
    return {list->begin(), list->end()};
  return scan_root(c);
}

WindowState window_state(WindowHandle window) {
  Connection c;
  if (!c.ok()) return WindowState::gone;
  auto a = attributes(c, window);
  if (!a) return WindowState::gone;
  return minimized(c, window, *a) ? WindowState::minimized : WindowState::usable;
}

std::optional<WindowFacts> read_window_facts(WindowHandle window) {
  Connection c;
  if (!c.ok()) return std::nullopt;
  auto a = attributes(c, window);
  if (!a) return std::nullopt;
  WindowFacts f;
  f.handle = window;
  f.title = title_of(c, window);
  XClassHint hint{};
  if (XGetClassHint(c.get(), static_cast<::Window>(window), &hint)) {
    if (hint.res_class) f.class_name = hint.res_class;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  c.take_error();
  f.minimized = minimized(c, window, *a);
  f.pid = pid_of(c, window);
  if (f.pid > 0) {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(f.pid) + "/exe", ec);
    if (!ec) {
      f.exe_path = exe.string();
      f.exe_name = exe.filename().string();
    }
    auto uid = effective_uid(f.pid);
    f.elevated = ec || !uid || *uid != static_cast<long>(::geteuid());
  }
  return f;
}

bool window_is_visible(WindowHandle window) {
  Connection c;
  if (!c.ok()) return false;
  auto a = attributes(c, window);
  if (!a) return false;
  if (a->map_state == IsViewable) return true;
  return minimized(c, window, *a);
}

std::string window_title(WindowHandle window) {
  Connection c;
  if (!c.ok() || !attributes(c, window)) return {};
  return title_of(c, window);
}

Result<ScreenRect> window_rect(WindowHandle window) {
  Connection c;
  if (!c.ok()) return fail("no display");
  auto a = attributes(c, window);
  if (!a) return fail("BadWindow (invalid Window parameter)");
  int x = 0, y = 0;
  ::Window child = 0;
  XTranslateCoordinates(c.get(), static_cast<::Window>(window), c.root(), 0, 0, &x, &y, &child);
  if (c.take_error() != 0) return fail("BadWindow (invalid Window parameter)");
  return ScreenRect{x, y, x + a->width, y + a->height};
}

void request_window_restore(WindowHandle window) {
  Connection c;
  if (!c.ok()) return;
  if (supports(c, "_NET_ACTIVE_WINDOW")) send_active_request(c, static_cast<::Window>(window));
  XMapWindow(c.get(), static_cast<::Window>(window));
  c.take_error();
}

bool activate_window(WindowHandle window) {
  Connection c;
  if (!c.ok() || !attributes(c, window)) return false;
  const auto w = static_cast<::Window>(window);
  if (supports(c, "_NET_ACTIVE_WINDOW")) {
    send_active_request(c, w);
  } else {
    XMapRaised(c.get(), w);
    c.take_error();
    // The window must be viewable before it can take the focus.
    for (int i = 0; i < 25; ++i) {
      auto a = attributes(c, window);
      if (!a || a->map_state == IsViewable) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(8));
    }
    XSetInputFocus(c.get(), w, RevertToParent, CurrentTime);
  }
  XRaiseWindow(c.get(), w);
  c.take_error();
  // The window manager answers asynchronously.
  for (int i = 0; i < 20; ++i) {
    if (focus_is(c, w)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return focus_is(c, w);
}

Result<BgraPicture> capture_window_pixels(WindowHandle window, int width, int height) {
  Connection c;
  if (!c.ok()) return fail("no drawing surface");
  const auto w = static_cast<::Window>(window);
  int event_base = 0, error_base = 0;
  XImage* img = nullptr;
  auto from_pixmap = [&]() -> Status {
    Pixmap pixmap = XCompositeNameWindowPixmap(c.get(), w);
    if (c.take_error() != 0 || !pixmap) return fail("no pixmap");
    img = XGetImage(c.get(), pixmap, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes,
                    ZPixmap);
    const int err = c.take_error();
    XFreePixmap(c.get(), pixmap);
    c.take_error();
    if (!img && err == BadAlloc) return fail("could not allocate the picture");
    return ok();
  };
  if (XCompositeQueryExtension(c.get(), &event_base, &error_base)) {
    // A compositing manager keeps the window off screen: its pixmap holds
    // the whole content even where other windows cover it. Without one the
    // screen is read, so covered parts show what covers them (redirecting
    // the window ourselves gives an empty pixmap until the program redraws).
    if (auto s = from_pixmap(); !s && s.error() != "no pixmap") return fail(s.error());
  }
  if (!img) {
    img = XGetImage(c.get(), w, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes,
                    ZPixmap);
    int err = c.take_error();
    if (!img) return fail(err == BadAlloc ? "could not allocate the picture" : "the program did not draw its window");
  }
  BgraPicture out;
  out.width = width;
  out.height = height;
  out.pixels.assign(static_cast<std::size_t>(width) * height * 4, 0);
  copy_pixels(img, out);
  XDestroyImage(img);
  return out;
}

}  // namespace cvn::os
