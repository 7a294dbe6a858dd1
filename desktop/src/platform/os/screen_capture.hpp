#pragma once
// The X11 screen as pixels: a reusable grabber of one rectangle of the root
// window (MIT-SHM when the display offers it, plain XGetImage otherwise, for
// example on a forwarded display) with the cursor drawn in from XFixes, plus
// the screen facts screenshots need: monitors (RandR 1.5, in the server's
// order), the front window's visible frame and the pointer.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace cvn::os {

// A rectangle in virtual-desktop pixels.
struct ScreenArea {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const ScreenArea&) const = default;
};

// The whole virtual screen (the root window); all zero without a display.
ScreenArea virtual_screen_area();

enum class GrabMethod { automatic, shared_memory, plain };

// One rectangle's grabber: an X connection and a frame buffer (a shared
// memory segment when possible), released on drop.
class ScreenGrabber {
 public:
  // Errors: "could not read the screen", "could not allocate a frame".
  static Result<std::unique_ptr<ScreenGrabber>> open(ScreenArea area, GrabMethod method = GrabMethod::automatic);
  ~ScreenGrabber();
  ScreenGrabber(const ScreenGrabber&) = delete;
  ScreenGrabber& operator=(const ScreenGrabber&) = delete;

  const ScreenArea& area() const { return area_; }
  bool uses_shared_memory() const;
  // The root window's rectangle now, read on this grabber's connection
  // (all zero when it cannot be read).
  ScreenArea root_area();
  // BGRA, rows top down, width × 4 bytes a row, alpha 255; the cursor drawn
  // in. The view lives until the next grab. Error: "could not read the screen".
  Result<const std::uint8_t*> grab();

  struct State;

 private:
  explicit ScreenGrabber(std::unique_ptr<State> state, ScreenArea area);
  std::unique_ptr<State> state_;
  ScreenArea area_;
};

// RandR 1.5 monitors in the server's order (the root's rectangle alone when
// the server lists none).
std::vector<ScreenArea> list_monitors();

// The front window: _NET_ACTIVE_WINDOW, else the top-level window holding
// the input focus. Its visible frame is its rectangle plus
// _NET_FRAME_EXTENTS, less _GTK_FRAME_EXTENTS (client-side shadows).
struct FrontWindow {
  std::uint64_t handle = 0;
  std::int64_t pid = 0;
  bool minimized = false;
  std::optional<ScreenArea> frame;
  std::string title;
};
std::optional<FrontWindow> front_window();

}  // namespace cvn::os
