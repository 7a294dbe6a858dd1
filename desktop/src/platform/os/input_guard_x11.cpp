#include "platform/os/input_guard_x11.hpp"

#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string_view>

#include "platform/os/x11_connection.hpp"

namespace cvn::os {

struct RawMouseWatch::Impl {
  std::unique_ptr<x11::Connection> conn;
  x11::Connection& c;
  int xi_opcode = 0;
  bool track_cursor = false;
  bool fixes = false;
  std::set<int> xtest_devices;
  long own_pid = static_cast<long>(::getpid());

  explicit Impl(std::unique_ptr<x11::Connection> connection) : conn(std::move(connection)), c(*conn) {}

  void read_devices() {
    xtest_devices.clear();
    int n = 0;
    XIDeviceInfo* info = XIQueryDevice(c.get(), XIAllDevices, &n);
    if (!info) return;
    const Atom xtest = XInternAtom(c.get(), "XTEST Device", True);
    for (int i = 0; i < n; ++i) {
      bool is_xtest = false;
      if (xtest != None) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XIGetProperty(c.get(), info[i].deviceid, xtest, 0, 1, False, AnyPropertyType, &type, &format, &items,
                          &after, &data) == Success &&
            items > 0 && format == 8 && data)
          is_xtest = data[0] != 0;
        if (data) XFree(data);
      }
      // Servers without the property still name the devices so.
      if (!is_xtest && info[i].name && std::string_view(info[i].name).find("XTEST") != std::string_view::npos)
        is_xtest = true;
      if (is_xtest) xtest_devices.insert(info[i].deviceid);
    }
    XIFreeDeviceInfo(info);
    c.take_error();
  }

  bool window_is_ours(::Window w) { return x11::window_has_pid(c, w, own_pid, 2); }

  void fill_position(RawMouseEvent& e, bool want_window) {
    ::Window root = 0, child = 0;
    int wx = 0, wy = 0;
    unsigned mask = 0;
    if (XQueryPointer(c.get(), c.root(), &root, &child, &e.x, &e.y, &wx, &wy, &mask) && want_window && child)
      e.on_own_window = window_is_ours(child);
    if (track_cursor && fixes) {
      if (XFixesCursorImage* img = XFixesGetCursorImage(c.get())) {
        e.cursor = img->cursor_serial;
        e.hot_x = img->xhot;
        e.hot_y = img->yhot;
        XFree(img);
      }
    }
  }

  // One cookie; false when it is not one of ours to hand on.
  bool translate(XGenericEventCookie* cookie, RawMouseEvent& e) {
    if (cookie->evtype == XI_HierarchyChanged) {
      read_devices();
      return false;
    }
    const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
    switch (cookie->evtype) {
      case XI_RawMotion:
        e.kind = RawMouseKind::move;
        break;
      case XI_RawButtonPress:
      case XI_RawButtonRelease: {
        const bool press = cookie->evtype == XI_RawButtonPress;
        e.button = raw->detail;
        // Buttons 4 to 7 are the wheel: one press per notch, its release
        // carries nothing new.
        if (raw->detail >= 4 && raw->detail <= 7) {
          if (!press) return false;
          e.kind = RawMouseKind::wheel;
        } else {
          e.kind = press ? RawMouseKind::press : RawMouseKind::release;
        }
        break;
      }
      default:
        return false;
    }
    e.synthetic = xtest_devices.contains(raw->sourceid);
    fill_position(e, e.kind != RawMouseKind::move);
    return true;
  }
};

RawMouseWatch::RawMouseWatch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RawMouseWatch::~RawMouseWatch() = default;

Result<std::unique_ptr<RawMouseWatch>> RawMouseWatch::open(bool track_cursor) {
  // A busy display now and then refuses a connection; the guard's start
  // allows half a second, so a few quick tries fit.
  auto connection = std::make_unique<x11::Connection>();
  for (int i = 0; i < 4 && !connection->ok(); ++i) {
    ::usleep(20 * 1000);
    connection = std::make_unique<x11::Connection>();
  }
  if (!connection->ok()) return fail("no display to watch the mouse on");
  auto impl = std::make_unique<Impl>(std::move(connection));
  int event = 0, error = 0;
  if (!XQueryExtension(impl->c.get(), "XInputExtension", &impl->xi_opcode, &event, &error))
    return fail("the X server has no XInput extension");
  int major = 2, minor = 2;
  if (XIQueryVersion(impl->c.get(), &major, &minor) != Success || major < 2 || (major == 2 && minor < 2))
    return fail("the X server's XInput is older than 2.2");
  int fixes_event = 0, fixes_error = 0;
  impl->fixes = XFixesQueryExtension(impl->c.get(), &fixes_event, &fixes_error);
  impl->track_cursor = track_cursor;

  // Raw events through the master pointer name the slave device that made
  // them; hierarchy changes keep the list of XTest devices current.
  unsigned char raw_mask[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(raw_mask, XI_RawMotion);
  XISetMask(raw_mask, XI_RawButtonPress);
  XISetMask(raw_mask, XI_RawButtonRelease);
  unsigned char tree_mask[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(tree_mask, XI_HierarchyChanged);
  XIEventMask masks[2];
  masks[0].deviceid = XIAllMasterDevices;
  masks[0].mask_len = sizeof raw_mask;
  masks[0].mask = raw_mask;
  masks[1].deviceid = XIAllDevices;
  masks[1].mask_len = sizeof tree_mask;
  masks[1].mask = tree_mask;
  XISelectEvents(impl->c.get(), impl->c.root(), masks, 2);
  if (impl->c.take_error() != 0) return fail("the mouse's raw events could not be selected");
  impl->read_devices();
  return std::unique_ptr<RawMouseWatch>(new RawMouseWatch(std::move(impl)));
}

bool RawMouseWatch::pump(std::chrono::milliseconds limit,
                         const std::function<void(const RawMouseEvent&)>& on_event) {
  Display* d = impl_->c.get();
  if (XPending(d) == 0) {
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, limit.count())));
    if (n > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return false;
    if (n <= 0) return true;
  }
  // XPending reads what the socket holds; it does not block.
  while (XPending(d) > 0) {
    XEvent ev;
    XNextEvent(d, &ev);
    XGenericEventCookie* cookie = &ev.xcookie;
    if (cookie->type != GenericEvent || cookie->extension != impl_->xi_opcode) continue;
    if (!XGetEventData(d, cookie)) continue;
    RawMouseEvent e;
    const bool hand_on = impl_->translate(cookie, e);
    XFreeEventData(d, cookie);
    if (hand_on) on_event(e);
  }
  return true;
}

}  // namespace cvn::os
