#pragma once
// Getting a freehand drawing ready for the real mouse: its points mapped
// from the latest screenshot to the screen, the time a careful hand would
// take estimated (and refused past 20 seconds), and points on this
// program's own windows refused, all before anything moves.
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "os_tools/held_inputs.hpp"
#include "os_tools/stroke_geometry.hpp"

namespace cvn::os_tools {

inline constexpr double kMaxDrawingSeconds = 20;
inline constexpr std::string_view kDrawingAdvice =
    "Draw it in several system_draw calls, a few strokes each; for a path, give every call the same view and box so "
    "the parts line up.";

// At least one stroke, the first with at least one point; in pixels of the
// latest screenshot when there is one, else screen pixels.
struct DrawRequest {
  std::vector<Stroke> strokes;
  bool smooth = true;
  MouseButton button = MouseButton::left;
};

struct DrawPlan {
  std::vector<Stroke> strokes;  // screen pixels
  std::string age_note;
  StrokeBounds bounds;          // in the request's own coordinates
  bool smooth = true;
  bool from_screenshot = false;
  MouseButton button = MouseButton::left;
};

// Nothing when the seconds are at most 20; else the sentence, with the advice.
Status check_drawing_time(double seconds, std::string_view advice);

// Per stroke, the fixed extra seconds of the pen: more over a remote session.
double stroke_extra_seconds(bool remote_session);

Result<DrawPlan> plan_drawing(const DrawRequest& request);

}  // namespace cvn::os_tools
