#include "support/physical_pointer.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace cvn::test {

PhysicalPointerLock::PhysicalPointerLock() {
  const char* display = std::getenv("DISPLAY");
  std::string path = "/tmp/cvn-physical-pointer" + std::string(display ? display : "");
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ >= 0) ::flock(fd_, LOCK_EX);
}

PhysicalPointerLock::~PhysicalPointerLock() {
  if (fd_ >= 0) ::close(fd_);
}

struct PhysicalPointer::Impl {
  Display* dpy = nullptr;
  XDevice* device = nullptr;
};

PhysicalPointer::PhysicalPointer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PhysicalPointer::~PhysicalPointer() {
  if (impl_->device) XCloseDevice(impl_->dpy, impl_->device);
  XCloseDisplay(impl_->dpy);
}

std::unique_ptr<PhysicalPointer> PhysicalPointer::open() {
  auto impl = std::make_unique<Impl>();
  // A display busy with many parallel tests now and then refuses a connection.
  for (int i = 0; i < 20 && !impl->dpy; ++i) {
    impl->dpy = XOpenDisplay(nullptr);
    if (!impl->dpy) ::usleep(50 * 1000);
  }
  if (!impl->dpy) return nullptr;
  int found = -1, n = 0;
  if (XIDeviceInfo* info = XIQueryDevice(impl->dpy, XIAllDevices, &n)) {
    for (int i = 0; i < n && found < 0; ++i) {
      if (info[i].use == XISlavePointer && std::string_view(info[i].name).find("XTEST") == std::string_view::npos)
        found = info[i].deviceid;
    }
    XIFreeDeviceInfo(info);
  }
  if (found >= 0) impl->device = XOpenDevice(impl->dpy, static_cast<XID>(found));
  if (!impl->device) {
    XCloseDisplay(impl->dpy);
    return nullptr;
  }
  return std::unique_ptr<PhysicalPointer>(new PhysicalPointer(std::move(impl)));
}

bool PhysicalPointer::move(int x, int y) {
  int axes[2] = {x, y};
  const bool sent = XTestFakeDeviceMotionEvent(impl_->dpy, impl_->device, False, 0, axes, 2, CurrentTime);
  XSync(impl_->dpy, False);
  return sent;
}

bool PhysicalPointer::button(int b, bool down) {
  int axes[1] = {0};
  const bool sent = XTestFakeDeviceButtonEvent(impl_->dpy, impl_->device, static_cast<unsigned>(b),
                                               down ? True : False, axes, 0, CurrentTime);
  XSync(impl_->dpy, False);
  return sent;
}

}  // namespace cvn::test
