#pragma once
// A stand-in for the person's hand on the mouse in tests under Xvfb.
//
// Xvfb has a pointer device of its own, "Xvfb mouse", beside the XTest
// devices through which the program sends its input. Events sent through
// that device (XTest's device requests name the device) reach clients
// exactly as a physical mouse's do: raw events whose source is a device
// that is not an XTest device. A second XTest device would not do: the
// server marks every XTest device as such.
//
// The pointer is one per display and tests run in parallel, so tests that
// make such events or count on their absence hold PhysicalPointerLock.
#include <memory>
#include <optional>

namespace cvn::test {

class PhysicalPointerLock {
 public:
  PhysicalPointerLock();
  ~PhysicalPointerLock();
  PhysicalPointerLock(const PhysicalPointerLock&) = delete;
  PhysicalPointerLock& operator=(const PhysicalPointerLock&) = delete;

 private:
  int fd_ = -1;
};

class PhysicalPointer {
 public:
  // None without a display or without a pointer device that is not XTest's.
  static std::unique_ptr<PhysicalPointer> open();
  ~PhysicalPointer();

  bool move(int x, int y);
  bool button(int button, bool down);
  bool click(int button) { return button_down(button) && button_up(button); }

  struct Impl;

 private:
  bool button_down(int b) { return button(b, true); }
  bool button_up(int b) { return button(b, false); }
  explicit PhysicalPointer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace cvn::test
