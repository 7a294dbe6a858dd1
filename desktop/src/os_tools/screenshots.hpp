#pragma once
// Screenshots for the model: the chosen area (a monitor, all monitors, the
// front window or a zoomed region of the previous picture), scaled to the
// picture budget, encoded as PNG and described; and the mapping between
// pixels of the latest picture and screen pixels that every pointer tool
// goes through. Synchronous; run on blocking threads.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "platform/os/screen_capture.hpp"

namespace cvn::rt {
class Clock;
}

namespace cvn::os_tools {

using os::ScreenArea;

struct ScreenshotGeometry {
  std::int32_t area_x = 0;
  std::int32_t area_y = 0;
  std::uint32_t area_width = 0;
  std::uint32_t area_height = 0;
  std::uint32_t image_width = 0;
  std::uint32_t image_height = 0;
  std::chrono::steady_clock::time_point taken_at{};
};

inline constexpr std::chrono::seconds STALE_SCREENSHOT_AGE{90};

enum class ScreenshotScope { active_screen, all_screens, active_window };

struct ZoomRegion {
  double x = 0, y = 0, width = 0, height = 0;
};

struct DesktopScreenshot {
  std::string png;
  ScreenshotGeometry geometry;
};

struct ScreenshotResult {
  std::string png;
  std::string text;
};

struct PointMapping {
  enum class Kind { raw, mapped };
  Kind kind = Kind::raw;
  std::int32_t screen_x = 0;
  std::int32_t screen_y = 0;
  std::int32_t image_x = 0;
  std::int32_t image_y = 0;
  std::optional<std::chrono::steady_clock::duration> stale_age;
};

// Time for taken_at and the stale age; null restores the real clock.
void set_screenshot_clock(const rt::Clock* clock);

std::optional<ScreenshotGeometry> last_screenshot_geometry();
void store_screenshot_geometry(const ScreenshotGeometry& geometry);
// For tests: as before the first screenshot.
void forget_screenshot_geometry();
// How long ago that picture was taken, by the screenshot clock.
std::chrono::steady_clock::duration screenshot_age(const ScreenshotGeometry& geometry);

Result<ScreenshotResult> take_desktop_screenshot(ScreenshotScope scope, std::optional<ZoomRegion> region);
Result<DesktopScreenshot> capture_screenshot_area(ScreenArea area);
Result<ScreenshotResult> repeat_last_screenshot();

Result<PointMapping> map_screenshot_point(double x, double y);
Result<std::pair<double, double>> screenshot_point_to_screen(const ScreenshotGeometry& geometry, double x, double y);
std::optional<std::pair<std::uint32_t, std::uint32_t>> screen_point_to_screenshot(const ScreenshotGeometry& geometry,
                                                                                  double screen_x, double screen_y);

// The picture size for an area: the longer side at most 1280, the shorter
// at most 768, never enlarged.
std::pair<std::uint32_t, std::uint32_t> screenshot_picture_size(std::uint32_t width, std::uint32_t height);

// What the area choice reads of the desktop, gathered once per screenshot.
struct DesktopFacts {
  ScreenArea virtual_screen;
  std::vector<ScreenArea> monitors;
  // The front window's frame when it counts (not minimised, rectangle read).
  std::optional<ScreenArea> front_frame;
  // Its frame also when minimised, for choosing its monitor.
  std::optional<ScreenArea> front_any_frame;
  std::string front_title;  // trimmed; empty: no title
  std::optional<std::pair<int, int>> pointer;
};

struct ChosenArea {
  ScreenArea area;
  std::string description;
  std::string notes;
};

// The area and its description for a scope or a zoom region (previous is
// the stored geometry). Pure: errors are the tool's sentences.
Result<ChosenArea> choose_screenshot_area(const DesktopFacts& facts, ScreenshotScope scope,
                                          std::optional<ZoomRegion> region,
                                          const std::optional<ScreenshotGeometry>& previous);
// The monitor rectangle and description for the active screen.
ChosenArea active_screen_area(const DesktopFacts& facts);

}  // namespace cvn::os_tools
