#include "platform/os/screen_capture.hpp"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>

#include "platform/os/desktop_windows.hpp"
#include "platform/os/x11_connection.hpp"
#undef Status  // Xlib's macro; ours is cvn::Status

namespace cvn::os {

struct ScreenGrabber::State {
  std::unique_ptr<x11::Connection> conn;
  XImage* image = nullptr;
  XShmSegmentInfo shm{};
  bool shared = false;
  std::vector<std::uint8_t> frame;

  ~State() {
    if (shared) {
      XShmDetach(conn->get(), &shm);
      XSync(conn->get(), False);
    }
    if (shared) {
      shmdt(shm.shmaddr);
      image->data = nullptr;  // the segment is not XDestroyImage's to free
    }
    if (image) XDestroyImage(image);
  }
};

namespace {

// Source-over of XFixes' cursor image (premultiplied ARGB) onto the frame.
void draw_cursor(x11::Connection& c, const ScreenArea& area, std::uint8_t* frame) {
  int event_base = 0, error_base = 0;
  if (!XFixesQueryExtension(c.get(), &event_base, &error_base)) return;
  XFixesCursorImage* cur = XFixesGetCursorImage(c.get());
  if (!cur) return;
  const long left = static_cast<long>(cur->x) - cur->xhot - area.x;
  const long top = static_cast<long>(cur->y) - cur->yhot - area.y;
  for (int j = 0; j < cur->height; ++j) {
    const long y = top + j;
    if (y < 0 || y >= static_cast<long>(area.height)) continue;
    for (int i = 0; i < cur->width; ++i) {
      const long x = left + i;
      if (x < 0 || x >= static_cast<long>(area.width)) continue;
      const auto argb = static_cast<std::uint32_t>(cur->pixels[static_cast<std::size_t>(j) * cur->width + i]);
      const unsigned a = argb >> 24;
      if (a == 0) continue;
      std::uint8_t* p = frame + (static_cast<std::size_t>(y) * area.width + x) * 4;
      const unsigned src[3] = {argb & 0xff, (argb >> 8) & 0xff, (argb >> 16) & 0xff};
      for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>(std::min(255u, src[k] + p[k] * (255 - a) / 255));
    }
  }
  XFree(cur);
}

// The image's pixels as BGRA with alpha 255; fast for the usual layout.
void copy_image(XImage* img, std::uint32_t width, std::uint32_t height, std::uint8_t* out) {
  const bool fast = img->bits_per_pixel == 32 && img->byte_order == LSBFirst && img->red_mask == 0xff0000 &&
                    img->green_mask == 0xff00 && img->blue_mask == 0xff;
  auto channel = [](unsigned long p, unsigned long mask) -> std::uint8_t {
    if (mask == 0) return 0;
    const int shift = __builtin_ctzl(mask);
    return static_cast<std::uint8_t>(((p & mask) >> shift) * 255 / (mask >> shift));
  };
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* row = out + static_cast<std::size_t>(y) * width * 4;
    if (fast) {
      std::memcpy(row, img->data + static_cast<std::size_t>(y) * img->bytes_per_line, static_cast<std::size_t>(width) * 4);
      for (std::uint32_t x = 0; x < width; ++x) row[x * 4 + 3] = 255;
      continue;
    }
    for (std::uint32_t x = 0; x < width; ++x) {
      const unsigned long p = XGetPixel(img, static_cast<int>(x), static_cast<int>(y));
      row[x * 4 + 0] = channel(p, img->blue_mask);
      row[x * 4 + 1] = channel(p, img->green_mask);
      row[x * 4 + 2] = channel(p, img->red_mask);
      row[x * 4 + 3] = 255;
    }
  }
}

}  // namespace

ScreenArea virtual_screen_area() {
  auto c = x11::open_connection();
  if (!c) return {};
  Screen* s = DefaultScreenOfDisplay(c->get());
  return ScreenArea{0, 0, static_cast<std::uint32_t>(std::max(0, WidthOfScreen(s))),
                    static_cast<std::uint32_t>(std::max(0, HeightOfScreen(s)))};
}

ScreenGrabber::ScreenGrabber(std::unique_ptr<State> state, ScreenArea area) : state_(std::move(state)), area_(area) {}
ScreenGrabber::~ScreenGrabber() = default;

bool ScreenGrabber::uses_shared_memory() const { return state_->shared; }

Result<std::unique_ptr<ScreenGrabber>> ScreenGrabber::open(ScreenArea area, GrabMethod method) {
  auto conn = x11::open_connection();
  if (!conn) return fail("could not read the screen");
  auto state = std::make_unique<State>();
  state->conn = std::move(conn);
  Display* d = state->conn->get();
  const std::size_t bytes = static_cast<std::size_t>(area.width) * area.height * 4;
  try {
    state->frame.resize(bytes);
  } catch (const std::bad_alloc&) {
    return fail("could not allocate a frame");
  }
  // A forwarded display has no shared memory with this process.
  if (method != GrabMethod::plain && XShmQueryExtension(d)) {
    Visual* visual = DefaultVisual(d, DefaultScreen(d));
    const int depth = DefaultDepth(d, DefaultScreen(d));
    XImage* img = XShmCreateImage(d, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &state->shm, area.width,
                                  area.height);
    if (img) {
      state->shm.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(img->bytes_per_line) * img->height,
                                IPC_CREAT | 0600);
      if (state->shm.shmid >= 0) {
        state->shm.shmaddr = img->data = static_cast<char*>(shmat(state->shm.shmid, nullptr, 0));
        // Marked for removal at once: the segment goes when both sides detach.
        shmctl(state->shm.shmid, IPC_RMID, nullptr);
        state->shm.readOnly = False;
        if (state->shm.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(d, &state->shm) &&
            state->conn->take_error() == 0) {
          state->image = img;
          state->shared = true;
        } else {
          if (state->shm.shmaddr != reinterpret_cast<char*>(-1)) shmdt(state->shm.shmaddr);
          img->data = nullptr;
          XDestroyImage(img);
        }
      } else {
        XDestroyImage(img);
      }
    }
    if (!state->shared && method == GrabMethod::shared_memory) return fail("could not allocate a frame");
  }
  return std::unique_ptr<ScreenGrabber>(new ScreenGrabber(std::move(state), area));
}

ScreenArea ScreenGrabber::root_area() {
  x11::Connection& c = *state_->conn;
  ::Window root = 0;
  int x = 0, y = 0;
  unsigned w = 0, h = 0, border = 0, depth = 0;
  if (!XGetGeometry(c.get(), c.root(), &root, &x, &y, &w, &h, &border, &depth) || c.take_error() != 0) return {};
  return ScreenArea{0, 0, w, h};
}

Result<const std::uint8_t*> ScreenGrabber::grab() {
  x11::Connection& c = *state_->conn;
  if (area_.width == 0 || area_.height == 0) return state_->frame.data();
  if (state_->shared) {
    if (!XShmGetImage(c.get(), c.root(), state_->image, area_.x, area_.y, AllPlanes) || c.take_error() != 0)
      return fail("could not read the screen");
    copy_image(state_->image, area_.width, area_.height, state_->frame.data());
  } else {
    XImage* img = XGetImage(c.get(), c.root(), area_.x, area_.y, area_.width, area_.height, AllPlanes, ZPixmap);
    if (!img || c.take_error() != 0) {
      if (img) XDestroyImage(img);
      return fail("could not read the screen");
    }
    copy_image(img, area_.width, area_.height, state_->frame.data());
    XDestroyImage(img);
  }
  draw_cursor(c, area_, state_->frame.data());
  c.take_error();
  return static_cast<const std::uint8_t*>(state_->frame.data());
}

std::vector<ScreenArea> list_monitors() {
  std::vector<ScreenArea> out;
  auto c = x11::open_connection();
  if (!c) return out;
  int count = 0;
  if (XRRMonitorInfo* monitors = XRRGetMonitors(c->get(), c->root(), True, &count)) {
    for (int i = 0; i < count; ++i)
      out.push_back(ScreenArea{monitors[i].x, monitors[i].y, static_cast<std::uint32_t>(std::max(0, monitors[i].width)),
                               static_cast<std::uint32_t>(std::max(0, monitors[i].height))});
    XRRFreeMonitors(monitors);
  }
  c->take_error();
  if (out.empty()) {
    Screen* s = DefaultScreenOfDisplay(c->get());
    out.push_back(ScreenArea{0, 0, static_cast<std::uint32_t>(WidthOfScreen(s)),
                             static_cast<std::uint32_t>(HeightOfScreen(s))});
  }
  return out;
}

std::optional<FrontWindow> front_window() {
  auto c = x11::open_connection();
  if (!c) return std::nullopt;
  Display* d = c->get();
  ::Window w = 0;
  if (auto v = x11::read_cardinals(*c, c->root(), c->atom("_NET_ACTIVE_WINDOW"), XA_WINDOW); v && !v->empty())
    w = static_cast<::Window>((*v)[0]);
  if (w == 0) {
    // Without a window manager: the top-level window holding the focus.
    int revert = 0;
    XGetInputFocus(d, &w, &revert);
    for (int depth = 0; w != 0 && w != PointerRoot && depth < 64; ++depth) {
      ::Window root = 0, parent = 0, *children = nullptr;
      unsigned n = 0;
      if (!XQueryTree(d, w, &root, &parent, &children, &n)) {
        w = 0;
        break;
      }
      if (children) XFree(children);
      if (parent == root) break;
      w = parent;
    }
    if (w == PointerRoot || w == c->root()) w = 0;
  }
  c->take_error();
  if (w == 0) return std::nullopt;
  auto facts = read_window_facts(w);
  if (!facts) return std::nullopt;
  FrontWindow out;
  out.handle = w;
  out.pid = facts->pid;
  out.minimized = facts->minimized;
  out.title = facts->title;
  XWindowAttributes a{};
  int x = 0, y = 0;
  ::Window child = 0;
  if (XGetWindowAttributes(d, w, &a) && XTranslateCoordinates(d, w, c->root(), 0, 0, &x, &y, &child) &&
      c->take_error() == 0) {
    long left = x, top = y, right = x + a.width, bottom = y + a.height;
    auto extents = [&](const char* name) -> std::vector<unsigned long> {
      auto v = x11::read_cardinals(*c, w, c->atom(name), XA_CARDINAL);
      return v && v->size() >= 4 ? *v : std::vector<unsigned long>{};
    };
    // Order of both properties: left, right, top, bottom.
    if (auto e = extents("_NET_FRAME_EXTENTS"); !e.empty()) {
      left -= static_cast<long>(e[0]), right += static_cast<long>(e[1]);
      top -= static_cast<long>(e[2]), bottom += static_cast<long>(e[3]);
    }
    if (auto e = extents("_GTK_FRAME_EXTENTS"); !e.empty()) {
      left += static_cast<long>(e[0]), right -= static_cast<long>(e[1]);
      top += static_cast<long>(e[2]), bottom -= static_cast<long>(e[3]);
    }
    if (right > left && bottom > top)
      out.frame = ScreenArea{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                             static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top)};
  }
  c->take_error();
  return out;
}

}  // namespace cvn::os
