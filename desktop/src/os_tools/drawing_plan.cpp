#include "os_tools/drawing_plan.hpp"

#include <chrono>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "os_tools/pointer_gestures.hpp"
#include "os_tools/pointer_paths.hpp"
#include "os_tools/screenshots.hpp"
#include "platform/os/remote_session.hpp"

namespace cvn::os_tools {

namespace {

ScreenPoint whole(const StrokePoint& p) { return {round_saturated(p.x), round_saturated(p.y)}; }

// The stroke in whole screen pixels, as the estimate reads it.
Stroke whole_stroke(const Stroke& stroke) {
  Stroke out;
  out.reserve(stroke.size());
  for (const auto& p : stroke) {
    const ScreenPoint w = whole(p);
    out.push_back({static_cast<double>(w.x), static_cast<double>(w.y)});
  }
  return out;
}

}  // namespace

Status check_drawing_time(double seconds, std::string_view advice) {
  if (seconds <= kMaxDrawingSeconds) return ok();
  return fail(fmt::format("it would take about {:.0f} seconds at a hand's pace, and one call may take at most {:.0f}. {}",
                          seconds, kMaxDrawingSeconds, advice));
}

double stroke_extra_seconds(bool remote_session) { return remote_session ? 0.45 : 0.1; }

Result<DrawPlan> plan_drawing(const DrawRequest& request) {
  DrawPlan plan;
  plan.smooth = request.smooth;
  plan.button = request.button;
  plan.bounds = stroke_bounds(request.strokes);

  const auto geometry = last_screenshot_geometry();
  plan.from_screenshot = geometry.has_value();
  plan.strokes.reserve(request.strokes.size());
  for (std::size_t s = 0; s < request.strokes.size(); ++s) {
    Stroke mapped;
    mapped.reserve(request.strokes[s].size());
    for (std::size_t i = 0; i < request.strokes[s].size(); ++i) {
      const StrokePoint p = request.strokes[s][i];
      if (!geometry) {
        mapped.push_back(p);
        continue;
      }
      auto screen = screenshot_point_to_screen(*geometry, p.x, p.y);
      if (!screen) return fail(fmt::format("stroke {} point {}: {}", s + 1, i + 1, screen.error()));
      mapped.push_back({screen->first, screen->second});
    }
    plan.strokes.push_back(std::move(mapped));
  }

  double length = 0;
  for (const auto& stroke : plan.strokes) length += polyline_length(stroke);
  if (auto quick = check_drawing_time(0.5 * static_cast<double>(plan.strokes.size()) + length / 360, kDrawingAdvice);
      !quick)
    return fail(quick.error());

  const ScreenPoint first = whole(plan.strokes.front().front());
  ScreenPoint pen = read_cursor_position().value_or(first);
  const PenProfile profile = pen_profile_for_refresh(monitor_refresh_rate(first.x, first.y));
  const double extra = stroke_extra_seconds(os::is_remote_session());
  double seconds = 0;
  for (const auto& stroke : plan.strokes) {
    if (stroke.empty()) continue;
    const Stroke points = whole_stroke(stroke);
    const std::size_t approach = plan_glide_path(pen, whole(points.front())).size();
    const Stroke shaped = plan.smooth ? smooth_stroke(points, std::numbers::pi / 3, 2) : points;
    const Stroke paced = pace_stroke(shaped, profile);
    if (!paced.empty()) pen = whole(paced.back());
    seconds += (static_cast<double>(approach) * 0.008 + 0.15) +
               (static_cast<double>(paced.size()) * 0.008 + 0.14 + 0.07 + 0.3 + extra);
  }
  if (auto full = check_drawing_time(1.1 * seconds, kDrawingAdvice); !full) return fail(full.error());

  std::vector<ScreenPoint> all;
  for (const auto& stroke : plan.strokes)
    for (const auto& p : stroke) all.push_back(whole(p));
  if (auto own = path_hits_own_window(all); !own) return fail(own.error());

  if (geometry) {
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(screenshot_age(*geometry));
    if (age >= STALE_SCREENSHOT_AGE)
      plan.age_note = fmt::format(
          " Note: that screenshot is {} seconds old — take a new one if the screen has changed.", age.count());
  }
  return plan;
}

}  // namespace cvn::os_tools
