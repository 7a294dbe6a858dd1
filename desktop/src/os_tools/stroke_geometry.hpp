#pragma once
// The geometry and timing of freehand drawing with the real mouse: SVG-style
// path data flattened into strokes, strokes smoothed into curves that stay
// sharp at corners, and the positions of a pen that moves along a stroke one
// tick at a time, slowing on curves and at corners. Pure functions; every
// subdivision is bounded, so hostile input cannot make the work unbounded.
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace cvn::os_tools {

struct StrokePoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const StrokePoint&, const StrokePoint&) = default;
};
using Stroke = std::vector<StrokePoint>;

inline constexpr std::size_t kMaxPathBytes = 20000;
inline constexpr std::uint64_t kMaxPathPoints = 50000;
inline constexpr std::size_t kMaxPathStrokes = 500;
inline constexpr int kMaxPieces = 1000;

// The constants of the pen.
struct PenProfile {
  double tick = 0.008;             // s between two pen positions
  double top_speed = 360;          // px/s
  double curve_speed = 70;         // speed scale on curves
  double acceleration = 2500;      // px/s², speeding up and braking
  double event_rate = 60 / 1.25;   // positions per second the screen can show
  double chord_tolerance = 0.5;    // px
  double corner_angle = 1.0471975511965976;  // π/3
  double corner_dwell = 2.2;       // intervals of event_rate
  double press_settle = 0.08;      // s
  double lift_settle = 0.3;        // s
};
// The profile for a monitor's refresh rate in Hz (clamped to 20..240, 60
// when not a finite number).
PenProfile pen_profile_for_refresh(double refresh_hz);

// Strokes (each of at least 2 points) from path data in its own units, or
// the sentence that says what is wrong. A tolerance that is not a positive
// finite number means 0.25.
Result<std::vector<Stroke>> parse_path_data(std::string_view text, double tolerance);

// A curve through the points, sharp at turns of `corner_angle` or more, in
// pieces of about `spacing` (2 when not a positive finite number).
Stroke smooth_stroke(const Stroke& points, double corner_angle, double spacing);

// The pen's positions along the stroke, one per tick.
Stroke pace_stroke(const Stroke& points, const PenProfile& pen);

struct StrokeBounds {
  double min_x = std::numeric_limits<double>::infinity();
  double min_y = std::numeric_limits<double>::infinity();
  double max_x = -std::numeric_limits<double>::infinity();
  double max_y = -std::numeric_limits<double>::infinity();
};
StrokeBounds stroke_bounds(const std::vector<Stroke>& strokes);

// The summed lengths of the segments.
double polyline_length(const Stroke& points);

}  // namespace cvn::os_tools
