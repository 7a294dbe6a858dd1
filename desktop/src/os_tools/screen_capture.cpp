#include "os_tools/screen_capture.hpp"

#include <cstring>

#include "platform/os/picture.hpp"
#include "platform/os/window_actions.hpp"

namespace cvn::os_tools {

Result<ScreenCapturer> open_screen_capturer(ScreenArea area, os::GrabMethod method) {
  if (auto refusal = os::x11_session_refusal()) return fail(*refusal);
  auto grabber = os::ScreenGrabber::open(area, method);
  if (!grabber) return fail(grabber.error());
  return ScreenCapturer{area, std::move(*grabber)};
}

Result<ScreenCapturer> open_virtual_screen_capturer() {
  if (auto refusal = os::x11_session_refusal()) return fail(*refusal);
  const ScreenArea area = os::virtual_screen_area();
  if (area.width == 0 || area.height == 0) return fail("the screen reported no size");
  return open_screen_capturer(area);
}

Result<bool> refresh_screen_capturer(ScreenCapturer& capturer) {
  // Read on the capturer's own connection: a busy display may refuse a new one.
  const ScreenArea area = capturer.grabber ? capturer.grabber->root_area() : os::virtual_screen_area();
  if (area.width == 0 || area.height == 0) return fail("the screen reported no size");
  if (area == capturer.area && capturer.grabber) return false;
  auto fresh = open_screen_capturer(area);
  if (!fresh) return fail(fresh.error());
  capturer = std::move(*fresh);
  return true;
}

Result<const std::uint8_t*> grab_screen_frame(ScreenCapturer& capturer) {
  if (!capturer.grabber) return fail("could not read the screen");
  return capturer.grabber->grab();
}

Result<std::vector<std::uint8_t>> capture_screen_area(ScreenArea area) {
  if (area.width == 0 || area.height == 0) return fail("the capture area is empty");
  auto capturer = open_screen_capturer(area);
  if (!capturer) return fail(capturer.error());
  auto frame = grab_screen_frame(*capturer);
  if (!frame) return fail(frame.error());
  return std::vector<std::uint8_t>(*frame, *frame + static_cast<std::size_t>(area.width) * area.height * 4);
}

std::vector<std::uint8_t> resize_bgra_box(const std::uint8_t* bgra, std::size_t stride, std::uint32_t width,
                                          std::uint32_t height, std::uint32_t target_width,
                                          std::uint32_t target_height) {
  return os::resample_screen_picture(bgra, stride, width, height, target_width, target_height,
                                     os::capture_worker_count());
}

}  // namespace cvn::os_tools
