#pragma once
// A window manager (openbox) on the test's display, for tests of window
// actions that go through EWMH.
#include <sys/types.h>

#include <memory>

namespace cvn::test {

class WindowManager {
 public:
  // Starts openbox and waits until it announces itself on the root window
  // (_NET_SUPPORTING_WM_CHECK). None without a display or without openbox.
  static std::unique_ptr<WindowManager> start();
  ~WindowManager();

 private:
  explicit WindowManager(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
};

}  // namespace cvn::test

namespace cvn::test {

// A plain top-level window of this test process, with its title and this
// process's id in _NET_WM_PID: the program's own window to a window lister.
class OwnWindow {
 public:
  static std::unique_ptr<OwnWindow> open(const char* title);
  ~OwnWindow();
  unsigned long xid() const { return xid_; }

 private:
  OwnWindow() = default;
  void* display_ = nullptr;
  unsigned long xid_ = 0;
};

}  // namespace cvn::test
