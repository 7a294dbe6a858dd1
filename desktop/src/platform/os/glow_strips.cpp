#include "platform/os/glow_strips.hpp"

#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <gio/gio.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>
#include <limits>

#include "platform/os/window_actions.hpp"
#include "platform/os/x11_connection.hpp"
#undef Status  // Xlib's macro; ours is cvn::Status

namespace cvn::os {

struct GlowStrips::State {
  std::unique_ptr<x11::Connection> conn;
  int wake_fd = -1;
  bool argb = false;
  Visual* visual = nullptr;
  int depth = 0;
  Colormap colormap = 0;
  struct Strip {
    ::Window window = 0;
    Pixmap pixmap = 0;
    GC gc = nullptr;
    ScreenRect rect{0, 0, 1, 1};
  };
  std::array<Strip, 4> strips{};

  ~State() {
    if (conn) {
      Display* d = conn->get();
      for (auto& s : strips) {
        if (s.gc) XFreeGC(d, s.gc);
        if (s.pixmap) XFreePixmap(d, s.pixmap);
        if (s.window) XDestroyWindow(d, s.window);
      }
      if (colormap) XFreeColormap(d, colormap);
      XSync(d, False);
    }
    if (wake_fd >= 0) ::close(wake_fd);
  }
};

namespace {

bool manager_composites(x11::Connection& c) {
  const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(c.get()));
  return XGetSelectionOwner(c.get(), c.atom(name.c_str())) != None;
}

}  // namespace

Result<std::unique_ptr<GlowStrips>> GlowStrips::open() {
  auto conn = x11::open_connection();
  if (!conn) return fail("no display");
  auto s = std::make_unique<State>();
  s->conn = std::move(conn);
  s->wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (s->wake_fd < 0) return fail("no wake-up channel");
  Display* d = s->conn->get();
  const int screen = DefaultScreen(d);
  XVisualInfo info{};
  s->argb = manager_composites(*s->conn) && XMatchVisualInfo(d, screen, 32, TrueColor, &info);
  if (s->argb) {
    s->visual = info.visual;
    s->depth = 32;
    s->colormap = XCreateColormap(d, s->conn->root(), info.visual, AllocNone);
  } else {
    s->visual = DefaultVisual(d, screen);
    s->depth = DefaultDepth(d, screen);
  }
  const Atom protocols = s->conn->atom("WM_PROTOCOLS");
  Atom close_request = s->conn->atom("WM_DELETE_WINDOW");
  const char* title = "Corvane is working";
  for (auto& strip : s->strips) {
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = 0;
    a.border_pixel = 0;
    unsigned long mask = CWOverrideRedirect | CWBackPixel | CWBorderPixel;
    if (s->argb) {
      a.colormap = s->colormap;
      mask |= CWColormap;
    }
    strip.window = XCreateWindow(d, s->conn->root(), 0, 0, 1, 1, 0, s->depth, InputOutput, s->visual, mask, &a);
    if (!strip.window) return fail("could not create the light's windows");
    XStoreName(d, strip.window, title);
    XChangeProperty(d, strip.window, s->conn->atom("_NET_WM_NAME"), s->conn->atom("UTF8_STRING"), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title), static_cast<int>(std::strlen(title)));
    // Asked to close, the strip answers nothing (and is not killed).
    XChangeProperty(d, strip.window, protocols, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&close_request), 1);
    // An empty input region: the pointer passes through to the window below.
    XShapeCombineRectangles(d, strip.window, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    strip.gc = XCreateGC(d, strip.window, 0, nullptr);
  }
  if (s->conn->take_error() != 0) return fail("could not create the light's windows");
  return std::unique_ptr<GlowStrips>(new GlowStrips(std::move(s)));
}

GlowStrips::GlowStrips(std::unique_ptr<State> s) : s_(std::move(s)) {}
GlowStrips::~GlowStrips() = default;

bool GlowStrips::compositing() { return s_->argb; }

void GlowStrips::place(int i, const ScreenRect& rect) {
  auto& strip = s_->strips[static_cast<std::size_t>(i)];
  Display* d = s_->conn->get();
  const int w = std::max(1, rect.width()), h = std::max(1, rect.height());
  if (!strip.pixmap || strip.rect.width() != w || strip.rect.height() != h) {
    if (strip.pixmap) XFreePixmap(d, strip.pixmap);
    strip.pixmap = XCreatePixmap(d, strip.window, static_cast<unsigned>(w), static_cast<unsigned>(h),
                                 static_cast<unsigned>(s_->depth));
  }
  strip.rect = ScreenRect{rect.left, rect.top, rect.left + w, rect.top + h};
  XMoveResizeWindow(d, strip.window, rect.left, rect.top, static_cast<unsigned>(w), static_cast<unsigned>(h));
  s_->conn->take_error();
}

void GlowStrips::paint(int i, const std::vector<std::uint8_t>& bgra) {
  auto& strip = s_->strips[static_cast<std::size_t>(i)];
  const int w = strip.rect.width(), h = strip.rect.height();
  if (!strip.pixmap || bgra.size() < static_cast<std::size_t>(w) * h * 4) return;
  Display* d = s_->conn->get();
  XImage* img = XCreateImage(d, s_->visual, static_cast<unsigned>(s_->depth), ZPixmap, 0,
                             const_cast<char*>(reinterpret_cast<const char*>(bgra.data())), static_cast<unsigned>(w),
                             static_cast<unsigned>(h), 32, w * 4);
  if (!img) return;
  XPutImage(d, strip.pixmap, strip.gc, img, 0, 0, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h));
  img->data = nullptr;  // the caller's buffer
  XDestroyImage(img);
  // The pixmap as background: the server redraws exposures by itself.
  XSetWindowBackgroundPixmap(d, strip.window, strip.pixmap);
  XClearWindow(d, strip.window);
  XFlush(d);
  s_->conn->take_error();
}

void GlowStrips::show() {
  Display* d = s_->conn->get();
  for (auto& strip : s_->strips) XMapRaised(d, strip.window);
  XFlush(d);
  shown_ = true;
}

void GlowStrips::hide() {
  Display* d = s_->conn->get();
  for (auto& strip : s_->strips) XUnmapWindow(d, strip.window);
  XFlush(d);
  shown_ = false;
}

std::optional<ScreenRect> GlowStrips::work_area_for(std::optional<std::uint64_t> window) {
  int x = std::numeric_limits<int>::min(), y = std::numeric_limits<int>::min();
  if (window)
    if (auto r = window_rect(*window)) x = r->left + r->width() / 2, y = r->top + r->height() / 2;
  return monitor_work_area_at(x, y);
}

void GlowStrips::wait(int timeout_ms) {
  Display* d = s_->conn->get();
  auto drain = [&] {
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);  // close requests and the rest: nothing to do
    }
  };
  drain();
  pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {s_->wake_fd, POLLIN, 0}};
  ::poll(fds, 2, timeout_ms);
  std::uint64_t count = 0;
  while (::read(s_->wake_fd, &count, sizeof count) > 0) {
  }
  drain();
}

void GlowStrips::wake() {
  const std::uint64_t one = 1;
  (void)!::write(s_->wake_fd, &one, sizeof one);
}

bool desktop_animations_enabled() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return true;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
  if (!schema) return true;
  bool on = true;
  if (g_settings_schema_has_key(schema, "enable-animations")) {
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    on = g_settings_get_boolean(settings, "enable-animations");
    g_object_unref(settings);
  }
  g_settings_schema_unref(schema);
  return on;
}

}  // namespace cvn::os
