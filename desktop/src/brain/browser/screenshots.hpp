#pragma once
// Pictures of the active tab for the model: captured from Chromium over
// DevTools or from the app's tab web view, scaled so one image pixel is one
// CSS pixel, and, for screenshot_elements, each numbered element outlined
// and tagged with its number.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/json.hpp>

#include "common/tool_output.hpp"
#include "platform/os/picture.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::browser {

struct PageMetrics {
  double dpr = 1;
  double vw = 0;
  double vh = 0;
};

// Paints the mark colour at 95 % over the rectangle, clipped to the picture.
void blend_rect(os::RgbPicture& picture, std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height);

// The box's 2-pixel frame and its number tag, kept inside the picture.
void mark_element_box(os::RgbPicture& picture, const boost::json::value& box);

struct AnnotatedScreenshot {
  std::string caption;
  boost::json::value image;  // {mediaType, data}
};
// None when the picture cannot be decoded, scaled or encoded again.
std::optional<AnnotatedScreenshot> annotate_screenshot(std::string_view capture, const PageMetrics& metrics,
                                                       const boost::json::array& boxes, bool elements);

// Shortened by tests.
struct ScreenshotSettings {
  std::chrono::milliseconds chrome_limit{10'000};
  std::chrono::milliseconds app_tab_limit{15'000};
};
void set_screenshot_settings(ScreenshotSettings settings);

// Never flagged as an error: the caption tells the model what happened.
boost::asio::awaitable<common::ToolOutput> take_screenshot(boost::json::object settings, brain::Brain& brain, bool elements);

}  // namespace cvn::browser
