#pragma once
// Reading system_drag and system_draw calls before anything moves: every
// argument checked against its default and limit, points mapped from the
// latest screenshot, the time a hand would take estimated, SVG paths fitted
// into their box, and the approval label of a drawing.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "common/result.hpp"
#include "os_tools/desktop_actions.hpp"
#include "os_tools/drawing_plan.hpp"

namespace cvn::tools {

using os_tools::MouseButton;
using os_tools::Stroke;
using os_tools::StrokePoint;

inline constexpr std::size_t kMaxDragWaypoints = 50;
inline constexpr double kMaxDragSeconds = 20;
inline constexpr std::size_t kMaxDrawStrokes = 500;
inline constexpr std::size_t kMaxDrawPoints = 50000;

// A drag in pixels of the latest screenshot.
struct DragRequest {
  double x = 0, y = 0, to_x = 0, to_y = 0;
  std::vector<StrokePoint> waypoints;
  MouseButton button = MouseButton::left;
  std::vector<std::string> modifiers;  // "ControlLeft", "ShiftLeft", "AltLeft"
  bool modifiers_at_press = false;     // else once the drag has started
  std::uint32_t hold_ms = 250;
  std::uint32_t hover_ms = 400;
};

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
};

Result<MouseButton> parse_mouse_button(const boost::json::value* value);
Result<std::uint32_t> parse_hover_ms(const boost::json::value& args);
std::optional<StrokePoint> parse_point(const boost::json::value& value);
std::optional<Rect> parse_rect(const boost::json::value& value);
// The frame keeps its proportions, scaled by `scale` and centred in the box.
std::vector<Stroke> fit_into_box(std::vector<Stroke> lines, const Rect& frame, const Rect& box, double scale);

Result<DragRequest> parse_drag_request(const boost::json::value& args);

// The estimate of the gesture in seconds, before the 1.1 margin.
struct DragTiming {
  std::size_t approach_points = 0;
  std::vector<std::size_t> leg_points;
  bool remote = false;
};
double estimate_drag_seconds(const DragRequest& request, const DragTiming& timing);

Result<os_tools::DragPlan> plan_drag(const DragRequest& request);

Result<os_tools::DrawRequest> parse_draw_request(const boost::json::value& args);
std::string draw_label(const os_tools::DrawRequest& request);

}  // namespace cvn::tools
