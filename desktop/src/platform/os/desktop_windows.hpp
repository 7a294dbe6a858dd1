#pragma once
// Other programs' top-level windows on the X11 desktop: listing, facts,
// raising and pictures. Listing and raising go through EWMH when a window
// manager provides it (_NET_CLIENT_LIST, _NET_ACTIVE_WINDOW); without one the
// root's mapped children are the windows and raising maps and focuses
// directly. Pictures come from the Composite extension (the window's own
// off-screen pixmap, so covered windows draw too), else from the screen.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace cvn::os {

// An X11 window id.
using WindowHandle = std::uint64_t;

struct WindowFacts {
  std::string exe_path;    // /proc/<pid>/exe, empty when unreadable
  std::string exe_name;    // its file name
  std::string title;       // _NET_WM_NAME, else WM_NAME
  std::string class_name;  // WM_CLASS's class part
  WindowHandle handle = 0;
  std::int64_t pid = 0;    // _NET_WM_PID; 0 when the window does not say
  // The process runs as another user than this program (root included), or
  // that cannot be read: the Linux form of a program we may not drive.
  bool elevated = true;
  bool minimized = false;
};

enum class WindowState { usable, gone, minimized };

struct ScreenRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool operator==(const ScreenRect&) const = default;
};

// 8-bit blue, green, red, alpha; rows top down, no padding.
struct BgraPicture {
  std::vector<std::uint8_t> pixels;
  int width = 0;
  int height = 0;
};

// True when the X display of DISPLAY answers.
bool display_available();

// Top-level windows in stacking or client-list order; empty without a display.
std::vector<WindowHandle> list_top_windows();

WindowState window_state(WindowHandle window);
// Nothing when the window does not exist.
std::optional<WindowFacts> read_window_facts(WindowHandle window);
// Mapped or minimised (what the person could bring up).
bool window_is_visible(WindowHandle window);
std::string window_title(WindowHandle window);
// The window's rectangle on the screen.
Result<ScreenRect> window_rect(WindowHandle window);

// Asks the window manager (or, without one, the server) to restore a
// minimised window.
void request_window_restore(WindowHandle window);
// Raises and focuses; true when it became the active window.
bool activate_window(WindowHandle window);

// The window's content at its full size (width and height as read by
// window_rect). Errors: "no drawing surface", "could not allocate the
// picture", "the program did not draw its window".
Result<BgraPicture> capture_window_pixels(WindowHandle window, int width, int height);

}  // namespace cvn::os
