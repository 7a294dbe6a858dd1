#pragma once
// The paths a careful hand takes with the mouse: an eased, slightly bowed
// glide that aims short on long moves and closes the gap with a correction,
// the straighter path of a drag, and strokes resampled at a fixed spacing.
// Pure functions over screen pixels.
#include <cstdint>
#include <string>
#include <vector>

namespace cvn::os_tools {

struct ScreenPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

// Half away from zero, saturated to 32 bits; NaN gives 0.
std::int32_t round_saturated(double v);

// Steps of 8 ms from `from` to `to`; the last step is exactly `to`.
std::vector<ScreenPoint> plan_glide_path(ScreenPoint from, ScreenPoint to);
std::vector<ScreenPoint> plan_mouse_path(ScreenPoint from, ScreenPoint to);

// Points `spacing` apart along the polyline (8 when not finite and
// positive), from its first point, ending on its last.
std::vector<ScreenPoint> resample_stroke(const std::vector<ScreenPoint>& points, double spacing);

// " The pointer settled at screen (x, y) rather than the target — …" when
// the pointer is more than 1 px off on either axis, else empty.
std::string describe_pointer_drift(ScreenPoint target, ScreenPoint actual);

}  // namespace cvn::os_tools
