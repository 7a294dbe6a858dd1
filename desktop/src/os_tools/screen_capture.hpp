#pragma once
// The screen as BGRA frames for screenshots and the screen-share stream: a
// capturer over one rectangle (rebuilt when the virtual screen changes
// size), one-shot captures, and the shared area-average scaler.
#include <cstdint>
#include <memory>
#include <vector>

#include "common/result.hpp"
#include "platform/os/screen_capture.hpp"

namespace cvn::os_tools {

using os::ScreenArea;

struct ScreenCapturer {
  ScreenArea area;
  std::unique_ptr<os::ScreenGrabber> grabber;
};

// In a Wayland session or without a display: the X11 session sentence.
Result<ScreenCapturer> open_screen_capturer(ScreenArea area, os::GrabMethod method = os::GrabMethod::automatic);
// Over the whole virtual screen; "the screen reported no size" when empty.
Result<ScreenCapturer> open_virtual_screen_capturer();
// Rebuilds the capturer when the virtual screen's rectangle changed; true
// when it did. On error the old capturer stays.
Result<bool> refresh_screen_capturer(ScreenCapturer& capturer);
// BGRA, width × 4 bytes a row, valid until the next grab.
Result<const std::uint8_t*> grab_screen_frame(ScreenCapturer& capturer);
// One owned frame of the area, cursor included; "the capture area is empty".
Result<std::vector<std::uint8_t>> capture_screen_area(ScreenArea area);

// The scaler of screenshots, the stream and window pictures.
std::vector<std::uint8_t> resize_bgra_box(const std::uint8_t* bgra, std::size_t stride, std::uint32_t width,
                                          std::uint32_t height, std::uint32_t target_width,
                                          std::uint32_t target_height);

}  // namespace cvn::os_tools
