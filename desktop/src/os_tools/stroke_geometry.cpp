#include "os_tools/stroke_geometry.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <optional>

#include <fmt/format.h>

#include "common/text.hpp"

namespace cvn::os_tools {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kSame = 1e-9;

StrokePoint operator+(StrokePoint a, StrokePoint b) { return {a.x + b.x, a.y + b.y}; }
StrokePoint operator-(StrokePoint a, StrokePoint b) { return {a.x - b.x, a.y - b.y}; }
StrokePoint operator*(double k, StrokePoint a) { return {k * a.x, k * a.y}; }
double length(StrokePoint a) { return std::hypot(a.x, a.y); }
double distance(StrokePoint a, StrokePoint b) { return length(a - b); }
bool same_point(StrokePoint a, StrokePoint b) { return std::abs(a.x - b.x) <= kSame && std::abs(a.y - b.y) <= kSame; }

// The turning angle at b, from the direction a→b to b→c; 0 going straight on.
double turning_angle(StrokePoint a, StrokePoint b, StrokePoint c) {
  const StrokePoint u = b - a, v = c - b;
  return std::atan2(std::abs(u.x * v.y - u.y * v.x), u.x * v.x + u.y * v.y);
}

Stroke without_repeats(const Stroke& points) {
  Stroke out;
  for (const auto& p : points)
    if (out.empty() || !same_point(out.back(), p)) out.push_back(p);
  return out;
}

int piece_count(double n) {
  if (!std::isfinite(n)) return kMaxPieces;
  return static_cast<int>(std::min<double>(n, kMaxPieces));
}

// ---- path data

bool is_separator(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == ','; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

constexpr std::string_view kCommands = "MLHVCSQTAZmlhvcsqtaz";

struct PathBuilder {
  std::vector<Stroke> strokes;
  Stroke stroke;
  StrokePoint current;
  StrokePoint subpath_start;
  double tolerance = 0.25;
  std::uint64_t point_count = 0;
  std::string_view text;
  std::size_t pos = 0;

  void skip_separators() {
    while (pos < text.size() && is_separator(text[pos])) ++pos;
  }

  std::unexpected<std::string> syntax_error(std::string_view expected, std::size_t at) const {
    if (at >= text.size()) return fail(fmt::format("The path needs {} at its end.", expected));
    const std::string near = common::utf8_lossy(text.substr(at, 12));
    return fail(fmt::format("The path needs {} at character {} (near {}).", expected, at + 1,
                            common::quoted_literal(common::decode_utf8(near), U'"')));
  }

  Result<double> read_number() {
    skip_separators();
    const std::size_t start = pos;
    std::size_t i = pos;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
      ++i;
      while (i < text.size() && is_digit(text[i])) ++i, ++digits;
    }
    if (digits == 0) return syntax_error("a number", start);
    // An exponent only when digits follow it; else the e is read next.
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
      std::size_t j = i + 1;
      if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
      if (j < text.size() && is_digit(text[j])) {
        while (j < text.size() && is_digit(text[j])) ++j;
        i = j;
      }
    }
    std::string_view token = text.substr(start, i - start);
    if (token.starts_with('+')) token.remove_prefix(1);
    double value = 0;
    auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (ec == std::errc::result_out_of_range || (ec == std::errc() && (!std::isfinite(value) || std::abs(value) > 1e6)))
      return syntax_error("a number no larger than a million", start);
    if (ec != std::errc() || end != token.data() + token.size()) return syntax_error("a number", start);
    pos = i;
    return value;
  }

  Result<StrokePoint> read_point(bool relative, StrokePoint origin) {
    auto x = read_number();
    if (!x) return fail(x.error());
    auto y = read_number();
    if (!y) return fail(y.error());
    StrokePoint p{*x, *y};
    return relative ? p + origin : p;
  }

  Result<bool> read_arc_flag() {
    skip_separators();
    if (pos < text.size() && (text[pos] == '0' || text[pos] == '1')) return text[pos++] == '1';
    return syntax_error("an arc flag, 0 or 1", pos);
  }

  void finish_stroke() {
    if (stroke.size() >= 2) strokes.push_back(std::move(stroke));
    stroke.clear();
  }

  Status add_point(StrokePoint p) {
    if (stroke.empty()) stroke.push_back(current);
    stroke.push_back(p);
    current = p;
    if (++point_count > kMaxPathPoints)
      return fail(fmt::format(
          "That drawing is too detailed: more than {} points. Draw it in several calls, or with fewer, larger curves.",
          kMaxPathPoints));
    return ok();
  }

  Status add_pieces(int n, StrokePoint end, auto&& at) {
    if (n >= 2) {
      for (int i = 1; i < n; ++i)
        if (auto s = add_point(at(static_cast<double>(i) / n)); !s) return s;
    }
    return add_point(end);
  }

  Status cubic(StrokePoint p1, StrokePoint p2, StrokePoint p3) {
    const StrokePoint p0 = current;
    const double bend = std::max(length(p0 - 2 * p1 + p2), length(p1 - 2 * p2 + p3));
    const int n = piece_count(std::ceil(std::sqrt(0.75 * bend / tolerance)));
    return add_pieces(n, p3, [&](double t) {
      const double s = 1 - t;
      return (s * s * s) * p0 + (3 * s * s * t) * p1 + (3 * s * t * t) * p2 + (t * t * t) * p3;
    });
  }

  Status quadratic(StrokePoint p1, StrokePoint p2) {
    const StrokePoint p0 = current;
    const int n = piece_count(std::ceil(std::sqrt(length(p0 - 2 * p1 + p2) / (4 * tolerance))));
    return add_pieces(n, p2, [&](double t) {
      const double s = 1 - t;
      return (s * s) * p0 + (2 * s * t) * p1 + (t * t) * p2;
    });
  }

  Status arc(double rx, double ry, double rotation, bool large, bool sweep, StrokePoint end) {
    if (end.x == current.x && end.y == current.y) return ok();
    if (std::abs(rx) < 1e-9 || std::abs(ry) < 1e-9) return add_point(end);
    rx = std::abs(rx);
    ry = std::abs(ry);
    const double phi = rotation * kPi / 180;
    const double cs = std::cos(phi), sn = std::sin(phi);
    const double dx = (current.x - end.x) / 2, dy = (current.y - end.y) / 2;
    const double x1 = cs * dx + sn * dy, y1 = -sn * dx + cs * dy;
    const double lambda = x1 * x1 / (rx * rx) + y1 * y1 / (ry * ry);
    if (lambda > 1) {
      rx *= std::sqrt(lambda);
      ry *= std::sqrt(lambda);
    }
    const double rx2 = rx * rx, ry2 = ry * ry;
    const double den = rx2 * y1 * y1 + ry2 * x1 * x1;
    double factor = den > 0 ? std::sqrt(std::max(0.0, (rx2 * ry2 - rx2 * y1 * y1 - ry2 * x1 * x1) / den)) : 0.0;
    if (large == sweep) factor = -factor;
    const double cxp = factor * rx * y1 / ry, cyp = -factor * ry * x1 / rx;
    const StrokePoint centre{(current.x + end.x) / 2 + cs * cxp - sn * cyp, (current.y + end.y) / 2 + sn * cxp + cs * cyp};
    const double ux = (x1 - cxp) / rx, uy = (y1 - cyp) / ry;
    const double vx = (-x1 - cxp) / rx, vy = (-y1 - cyp) / ry;
    const double start = std::atan2(uy, ux);
    double delta = std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
    if (sweep && delta < 0) delta += 2 * kPi;
    if (!sweep && delta > 0) delta -= 2 * kPi;
    const double r = std::max(rx, ry);
    const double step = r > tolerance ? std::min(2 * std::acos(1 - tolerance / r), kPi / 8) : kPi / 8;
    const int n = piece_count(std::ceil(std::abs(delta) / step));
    return add_pieces(n, end, [&](double t) {
      const double a = start + t * delta;
      const double ex = rx * std::cos(a), ey = ry * std::sin(a);
      return StrokePoint{centre.x + ex * cs - ey * sn, centre.y + ex * sn + ey * cs};
    });
  }
};

}  // namespace

PenProfile pen_profile_for_refresh(double refresh_hz) {
  PenProfile pen;
  const double rate = std::isfinite(refresh_hz) ? std::clamp(refresh_hz, 20.0, 240.0) : 60.0;
  pen.event_rate = rate / 1.25;
  return pen;
}

Result<std::vector<Stroke>> parse_path_data(std::string_view text, double tolerance) {
  if (text.size() > kMaxPathBytes)
    return fail(fmt::format("That path is too long ({} characters; at most {}). Draw it in several calls.", text.size(),
                            kMaxPathBytes));
  PathBuilder b;
  b.text = text;
  b.tolerance = (std::isfinite(tolerance) && tolerance > 0) ? tolerance : 0.25;
  char previous = 0;  // the command last run; 0 before the first
  std::optional<StrokePoint> cubic_control, quad_control;
  while (true) {
    b.skip_separators();
    if (b.pos >= text.size()) break;
    const char c = text[b.pos];
    const std::size_t at = b.pos;
    char command = 0;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      if (previous == 0 && c != 'M' && c != 'm') return fail("A path starts with M (move to), like M 10 10 L 50 50.");
      if (kCommands.find(c) == std::string_view::npos)
        return fail(fmt::format("{} is not a path command; use M, L, H, V, C, S, Q, T, A or Z.", c));
      command = c;
      ++b.pos;
    } else if (is_digit(c) || c == '+' || c == '-' || c == '.') {
      if (previous == 0 || previous == 'Z' || previous == 'z')
        return b.syntax_error("a command letter such as M, L, C or Z", at);
      command = previous == 'M' ? 'L' : previous == 'm' ? 'l' : previous;
    } else {
      return b.syntax_error("a command letter or a number", at);
    }

    const bool rel = command >= 'a';
    const StrokePoint origin = b.current;
    const char upper = rel ? static_cast<char>(command - 'a' + 'A') : command;
    Status done = ok();
    std::optional<StrokePoint> next_cubic, next_quad;
    switch (upper) {
      case 'M': {
        auto p = b.read_point(rel, origin);
        if (!p) return fail(p.error());
        b.finish_stroke();
        b.current = b.subpath_start = *p;
        b.stroke.push_back(*p);
        break;
      }
      case 'L': {
        auto p = b.read_point(rel, origin);
        if (!p) return fail(p.error());
        done = b.add_point(*p);
        break;
      }
      case 'H':
      case 'V': {
        auto v = b.read_number();
        if (!v) return fail(v.error());
        StrokePoint p = origin;
        (upper == 'H' ? p.x : p.y) = *v + (rel ? (upper == 'H' ? origin.x : origin.y) : 0.0);
        done = b.add_point(p);
        break;
      }
      case 'C':
      case 'S': {
        StrokePoint c1 = origin;
        if (upper == 'C') {
          auto p = b.read_point(rel, origin);
          if (!p) return fail(p.error());
          c1 = *p;
        } else if (cubic_control) {
          c1 = 2 * origin - *cubic_control;
        }
        auto c2 = b.read_point(rel, origin);
        if (!c2) return fail(c2.error());
        auto end = b.read_point(rel, origin);
        if (!end) return fail(end.error());
        done = b.cubic(c1, *c2, *end);
        next_cubic = *c2;
        break;
      }
      case 'Q':
      case 'T': {
        StrokePoint ctrl = origin;
        if (upper == 'Q') {
          auto p = b.read_point(rel, origin);
          if (!p) return fail(p.error());
          ctrl = *p;
        } else if (quad_control) {
          ctrl = 2 * origin - *quad_control;
        }
        auto end = b.read_point(rel, origin);
        if (!end) return fail(end.error());
        done = b.quadratic(ctrl, *end);
        next_quad = ctrl;
        break;
      }
      case 'A': {
        double v[3];
        for (double& x : v) {
          auto n = b.read_number();
          if (!n) return fail(n.error());
          x = *n;
        }
        auto large = b.read_arc_flag();
        if (!large) return fail(large.error());
        auto sweep = b.read_arc_flag();
        if (!sweep) return fail(sweep.error());
        auto end = b.read_point(rel, origin);
        if (!end) return fail(end.error());
        done = b.arc(v[0], v[1], v[2], *large, *sweep, *end);
        break;
      }
      case 'Z': {
        if (!b.stroke.empty() && !(b.current == b.subpath_start)) done = b.add_point(b.subpath_start);
        b.finish_stroke();
        b.current = b.subpath_start;
        break;
      }
      default: break;
    }
    if (!done) return fail(done.error());
    cubic_control = next_cubic;
    quad_control = next_quad;
    previous = command;
  }
  b.finish_stroke();
  if (b.strokes.empty()) return fail("The path draws nothing: it needs a line or a curve after its M.");
  if (b.strokes.size() > kMaxPathStrokes)
    return fail(fmt::format("That drawing lifts the pen {} times; at most {} strokes in one call.", b.strokes.size(),
                            kMaxPathStrokes));
  return std::move(b.strokes);
}

namespace {

// The centripetal Catmull-Rom curve from p1 to p2 at u in [0, 1], in the
// Barry-Goldman recursive form.
StrokePoint catmull_rom(StrokePoint p0, StrokePoint p1, StrokePoint p2, StrokePoint p3, double u) {
  const double t0 = 0;
  const double t1 = t0 + std::max(std::sqrt(distance(p0, p1)), 1e-6);
  const double t2 = t1 + std::max(std::sqrt(distance(p1, p2)), 1e-6);
  const double t3 = t2 + std::max(std::sqrt(distance(p2, p3)), 1e-6);
  const double t = t1 + u * (t2 - t1);
  const StrokePoint a1 = ((t1 - t) / (t1 - t0)) * p0 + ((t - t0) / (t1 - t0)) * p1;
  const StrokePoint a2 = ((t2 - t) / (t2 - t1)) * p1 + ((t - t1) / (t2 - t1)) * p2;
  const StrokePoint a3 = ((t3 - t) / (t3 - t2)) * p2 + ((t - t2) / (t3 - t2)) * p3;
  const StrokePoint b1 = ((t2 - t) / (t2 - t0)) * a1 + ((t - t0) / (t2 - t0)) * a2;
  const StrokePoint b2 = ((t3 - t) / (t3 - t1)) * a2 + ((t - t1) / (t3 - t1)) * a3;
  return ((t2 - t) / (t2 - t1)) * b1 + ((t - t1) / (t2 - t1)) * b2;
}

}  // namespace

Stroke smooth_stroke(const Stroke& input, double corner_angle, double spacing) {
  if (!(std::isfinite(spacing) && spacing > 0)) spacing = 2;
  const Stroke pts = without_repeats(input);
  const std::size_t n = pts.size();
  if (n <= 2) return pts;
  const bool closed = n > 3 && same_point(pts.back(), pts.front()) &&
                      turning_angle(pts[n - 2], pts[0], pts[1]) < corner_angle;
  std::vector<std::size_t> cuts{0};
  for (std::size_t i = 1; i + 1 < n; ++i)
    if (turning_angle(pts[i - 1], pts[i], pts[i + 1]) >= corner_angle) cuts.push_back(i);
  cuts.push_back(n - 1);

  Stroke out{pts[0]};
  for (std::size_t r = 0; r + 1 < cuts.size(); ++r) {
    const std::size_t first = cuts[r], last = cuts[r + 1];
    if (last - first == 1) {
      out.push_back(pts[last]);
      continue;
    }
    for (std::size_t k = first; k < last; ++k) {
      const StrokePoint p1 = pts[k], p2 = pts[k + 1];
      StrokePoint p0 = 2 * p1 - p2, p3 = 2 * p2 - p1;
      if (k > first) p0 = pts[k - 1];
      else if (closed && r == 0) p0 = pts[n - 2];
      if (k + 1 < last) p3 = pts[k + 2];
      else if (closed && r + 2 == cuts.size()) p3 = pts[1];
      const int pieces = std::clamp(piece_count(std::ceil(distance(p1, p2) / spacing)), 1, kMaxPieces);
      for (int j = 1; j < pieces; ++j) out.push_back(catmull_rom(p0, p1, p2, p3, static_cast<double>(j) / pieces));
      out.push_back(p2);
    }
  }
  return out;
}

Stroke pace_stroke(const Stroke& input, const PenProfile& pen) {
  constexpr double kSlowest = 15;
  const Stroke pts = without_repeats(input);
  // Densify: at most 1 px between points, remembering where each input point went.
  Stroke dense;
  std::vector<std::size_t> input_index;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    if (i == 0) {
      dense.push_back(pts[0]);
    } else {
      const double d = distance(pts[i - 1], pts[i]);
      const int parts = std::max(1, static_cast<int>(std::ceil(d)));
      for (int k = 1; k < parts; ++k) dense.push_back(pts[i - 1] + (static_cast<double>(k) / parts) * (pts[i] - pts[i - 1]));
      dense.push_back(pts[i]);
    }
    input_index.push_back(dense.size() - 1);
  }
  if (dense.size() <= 1) return dense;
  const std::size_t count = dense.size(), last = count - 1;

  std::vector<double> radius(count);
  for (std::size_t i = 0; i < count; ++i) {
    const StrokePoint a = dense[i >= 5 ? i - 5 : 0], b = dense[i], c = dense[std::min(i + 5, last)];
    const double ab = distance(a, b), bc = distance(b, c), ac = distance(a, c);
    const double cross = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    if (std::abs(cross) < 1e-9)
      radius[i] = ac + 1e-6 < ab + bc ? 0.0 : std::numeric_limits<double>::infinity();
    else
      radius[i] = ac * ab * bc / (2 * std::abs(cross));
  }

  const double k = std::pow(pen.curve_speed / pen.top_speed, 3);
  std::vector<double> speed(count);
  for (std::size_t i = 0; i < count; ++i) {
    double r = std::numeric_limits<double>::infinity();
    for (std::size_t j = i >= 5 ? i - 5 : 0; j <= std::min(i + 5, last); ++j)
      if (!std::isnan(radius[j])) r = std::min(r, radius[j]);
    double v = std::isinf(r) ? pen.top_speed : pen.curve_speed * std::cbrt(r / (k * r + 1));
    const double sampling = std::sqrt(8 * r * pen.chord_tolerance) * pen.event_rate;
    if (!std::isnan(sampling)) v = std::min(v, sampling);
    speed[i] = std::max(std::min(v, pen.top_speed), kSlowest);
  }
  speed[0] = kSlowest;
  speed[last] = kSlowest;

  std::vector<int> pause(count, 0);
  for (std::size_t i = 1; i + 1 < input_index.size(); ++i) {
    const double angle = turning_angle(pts[i - 1], pts[i], pts[i + 1]);
    if (angle < pen.corner_angle) continue;
    const std::size_t at = input_index[i];
    speed[at] = std::min(speed[at], std::max(kSlowest, (std::cos(angle) + 1) * 40));
    pause[at] = static_cast<int>(std::ceil(pen.corner_dwell / pen.event_rate / pen.tick));
  }

  auto limit = [&](std::size_t j, std::size_t from) {
    const double v = std::sqrt(2 * pen.acceleration * distance(dense[j], dense[from]) + speed[from] * speed[from]);
    if (!std::isnan(v)) speed[j] = std::min(speed[j], v);
  };
  for (std::size_t j = 1; j < count; ++j) limit(j, j - 1);
  for (std::size_t j = last; j-- > 0;) limit(j, j + 1);

  Stroke out;
  double t = 0, next = pen.tick;
  for (std::size_t j = 0; j < last; ++j) {
    const double d = distance(dense[j], dense[j + 1]);
    const double dt = 2 * d / (speed[j] + speed[j + 1]);
    const double end = t + dt;
    while (next <= end) {
      const double f = dt > 0 ? (next - t) / dt : 1.0;
      out.push_back(dense[j] + f * (dense[j + 1] - dense[j]));
      next += pen.tick;
    }
    t = end;
    if (pause[j + 1] > 0) {
      for (int p = 0; p < pause[j + 1]; ++p) {
        out.push_back(dense[j + 1]);
        t = next;
        next += pen.tick;
      }
    }
  }
  if (out.empty() || !(out.back() == dense[last])) out.push_back(dense[last]);
  return out;
}

StrokeBounds stroke_bounds(const std::vector<Stroke>& strokes) {
  StrokeBounds b;
  for (const auto& s : strokes) {
    for (const auto& p : s) {
      if (!std::isnan(p.x)) {
        b.min_x = std::min(b.min_x, p.x);
        b.max_x = std::max(b.max_x, p.x);
      }
      if (!std::isnan(p.y)) {
        b.min_y = std::min(b.min_y, p.y);
        b.max_y = std::max(b.max_y, p.y);
      }
    }
  }
  return b;
}

double polyline_length(const Stroke& points) {
  double total = 0;
  for (std::size_t i = 1; i < points.size(); ++i) total += distance(points[i - 1], points[i]);
  return total;
}

}  // namespace cvn::os_tools
