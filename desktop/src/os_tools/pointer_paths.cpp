#include "os_tools/pointer_paths.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace cvn::os_tools {
namespace {

double smootherstep(double v) { return v * v * v * (10 - 15 * v + 6 * v * v); }

int step_count(double duration_ms) { return std::max(2, static_cast<int>(std::lround(duration_ms / 8))); }

}  // namespace

std::int32_t round_saturated(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

std::vector<ScreenPoint> plan_glide_path(ScreenPoint from, ScreenPoint to) {
  const double x0 = from.x, y0 = from.y, x1 = to.x, y1 = to.y;
  const double d = std::hypot(x1 - x0, y1 - y0);
  if (d < 1) return {to};
  const double index = std::log2(d / 24 + 1);
  const int n = step_count(std::clamp(50 + 135 * index, 120.0, 950.0));
  const double u = std::clamp((index - 2) / 3, 0.0, 1.0);
  const double ux = (x1 - x0) / d, uy = (y1 - y0) / d;
  // The bow's side depends on the end points only, so a path is repeatable.
  double bow = std::min(0.03 * d, 30.0);
  if (((from.x ^ from.y ^ to.x ^ to.y) & 1) != 0) bow = -bow;
  const double undershoot = index >= 3 ? std::clamp(0.04 * d, 3.0, 40.0) : 0.0;
  const double px = x1 - ux * undershoot, py = y1 - uy * undershoot;
  const double main_share = undershoot > 0 ? 0.75 : 1.0;
  const double correction = main_share - 0.05;
  std::vector<ScreenPoint> out;
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 1; i <= n; ++i) {
    if (i == n) {
      out.push_back(to);
      break;
    }
    const double m = static_cast<double>(i) / n;
    const double t = std::clamp(m / main_share, 0.0, 1.0);
    const double t3 = t * t * t;
    const double e = u * (20 * t3 - 45 * t3 * t + 36 * t3 * t * t - 10 * t3 * t3) +
                     (1 - u) * (10 * t3 - 15 * t3 * t + 6 * t3 * t * t);
    const double o = 4 * bow * e * (1 - e);
    double x = x0 + (px - x0) * e - uy * o;
    double y = y0 + (py - y0) * e + ux * o;
    if (undershoot > 0 && m > correction) {
      const double s = smootherstep(std::clamp((m - correction) / (1 - correction), 0.0, 1.0));
      x += (x1 - px) * s;
      y += (y1 - py) * s;
    }
    out.push_back({round_saturated(x), round_saturated(y)});
  }
  return out;
}

std::vector<ScreenPoint> plan_mouse_path(ScreenPoint from, ScreenPoint to) {
  const double dx = double(to.x) - from.x, dy = double(to.y) - from.y;
  const double d = std::hypot(dx, dy);
  if (d < 1) return {to};
  const int n = step_count(std::clamp(d / 0.8, 250.0, 1200.0));
  std::vector<ScreenPoint> out;
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 1; i < n; ++i) {
    const double s = smootherstep(static_cast<double>(i) / n);
    out.push_back({round_saturated(from.x + dx * s), round_saturated(from.y + dy * s)});
  }
  out.push_back(to);
  return out;
}

std::vector<ScreenPoint> resample_stroke(const std::vector<ScreenPoint>& points, double spacing) {
  if (points.empty()) return {};
  const double s = (std::isfinite(spacing) && spacing > 0) ? spacing : 8.0;
  std::vector<ScreenPoint> out{points.front()};
  double carried = 0;  // walked since the last emitted point
  for (std::size_t i = 1; i < points.size(); ++i) {
    const double ax = points[i - 1].x, ay = points[i - 1].y;
    const double dx = points[i].x - ax, dy = points[i].y - ay;
    const double len = std::hypot(dx, dy);
    double along = s - carried;  // distance into this segment of the next point
    while (along <= len) {
      out.push_back({round_saturated(ax + dx * along / len), round_saturated(ay + dy * along / len)});
      along += s;
    }
    carried = len - (along - s);
  }
  if (!(out.back() == points.back())) out.push_back(points.back());
  return out;
}

std::string describe_pointer_drift(ScreenPoint target, ScreenPoint actual) {
  if (std::abs(std::int64_t(target.x) - actual.x) <= 1 && std::abs(std::int64_t(target.y) - actual.y) <= 1) return {};
  return fmt::format(
      " The pointer settled at screen ({}, {}) rather than the target — something moved it, or that spot is off the "
      "screen.",
      actual.x, actual.y);
}

}  // namespace cvn::os_tools
