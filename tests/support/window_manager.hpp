#pragma once
// A window manager (openbox) on the test's display, for tests of window
// actions that go through EWMH.
#include <sys/types.h>

#include <memory>
#include <optional>
#include <vector>

struct _XDisplay;  // Xlib's Display

namespace cvn::test {

// A connection to the test's display; a busy display now and then refuses
// one, so a few quick tries. Null when none was had.
_XDisplay* open_test_display();

// Moves the pointer to (x, y) on the test's display; false when the display
// refused the connection.
bool warp_pointer(int x, int y);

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

// Two RandR 1.5 monitors side by side (640 x 800 each) for as long as it
// lives; the first takes the server's own output. ok() is false when the
// display refused or offers no RandR 1.5 monitors.
class SideBySideMonitors {
 public:
  SideBySideMonitors();
  ~SideBySideMonitors();
  SideBySideMonitors(const SideBySideMonitors&) = delete;
  SideBySideMonitors& operator=(const SideBySideMonitors&) = delete;
  bool ok() const { return display_ != nullptr; }

 private:
  _XDisplay* display_ = nullptr;
};

// A viewable top-level window found by its title, with its frame on screen.
struct TitledWindow {
  unsigned long xid = 0;
  int left = 0, top = 0, right = 0, bottom = 0;
};
std::vector<TitledWindow> viewable_windows_titled(const char* title);

// Sends the window manager's close request (WM_DELETE_WINDOW) to a window.
void send_close_request(unsigned long xid);

// Maps an input window at (0, 0, 400, 100) under the window `above`, clicks
// at (x, y) through XTest and answers the y the window below was clicked
// at; none when the display refused.
std::optional<int> click_through_to_window_below(unsigned long above, int x, int y);

// A dock along the top edge reserving `height` pixels (_NET_WM_STRUT_PARTIAL),
// mapped under the running window manager; gone with the object.
class TopDock {
 public:
  // None when the display refused or the dock never became viewable.
  static std::unique_ptr<TopDock> map(int width, int height);
  ~TopDock();
  TopDock(const TopDock&) = delete;
  TopDock& operator=(const TopDock&) = delete;

 private:
  TopDock() = default;
  _XDisplay* display_ = nullptr;
  unsigned long xid_ = 0;
};

// A borderless window of one colour (0xRRGGBB) above the others, drawn
// before the constructor returns; ok() is false when the display refused.
class ColourWindow {
 public:
  ColourWindow(int x, int y, int width, int height, unsigned long rgb);
  ~ColourWindow();
  ColourWindow(const ColourWindow&) = delete;
  ColourWindow& operator=(const ColourWindow&) = delete;
  bool ok() const { return display_ != nullptr; }

 private:
  _XDisplay* display_ = nullptr;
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
  // Raises it and gives it the input focus: the window in front.
  void take_focus();

 private:
  OwnWindow() = default;
  void* display_ = nullptr;
  unsigned long xid_ = 0;
};

}  // namespace cvn::test
