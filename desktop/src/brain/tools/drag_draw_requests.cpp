#include "brain/tools/drag_draw_requests.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <fmt/format.h>

#include "common/text.hpp"
#include "os_tools/pointer_gestures.hpp"
#include "os_tools/pointer_paths.hpp"
#include "os_tools/pointer_settings.hpp"
#include "os_tools/screenshots.hpp"
#include "os_tools/stroke_geometry.hpp"
#include "platform/os/remote_session.hpp"

namespace cvn::tools {

namespace bj = boost::json;
using os_tools::ScreenPoint;

namespace {

const bj::value* member(const bj::value& args, std::string_view key) {
  const auto* o = args.if_object();
  if (!o) return nullptr;
  return o->if_contains(key);
}
bool given(const bj::value* v) { return v && !v->is_null(); }

std::optional<double> finite_number(const bj::value* v) {
  if (!v || !v->is_number()) return std::nullopt;
  const double d = v->to_number<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

// A text between double quotation marks, quotes and backslashes escaped.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string trimmed_lower(std::string_view text) {
  return common::lower_unicode(common::trim_unicode(text, common::InvalidBytes::keep), common::InvalidBytes::keep);
}

Result<std::uint32_t> parse_millis(const bj::value* v, std::uint32_t fallback, std::string_view sentence) {
  if (!given(v)) return fallback;
  auto d = finite_number(v);
  if (!d) return fail(std::string(sentence));
  return static_cast<std::uint32_t>(std::clamp(std::round(*d), 0.0, 5000.0));
}

std::optional<StrokePoint> waypoint(const bj::value& v) {
  if (const auto* a = v.if_array()) {
    if (a->size() != 2) return std::nullopt;
    auto x = finite_number(&(*a)[0]);
    auto y = finite_number(&(*a)[1]);
    if (!x || !y) return std::nullopt;
    return StrokePoint{*x, *y};
  }
  if (v.is_object()) {
    auto x = finite_number(member(v, "x"));
    auto y = finite_number(member(v, "y"));
    if (!x || !y) return std::nullopt;
    return StrokePoint{*x, *y};
  }
  return std::nullopt;
}

constexpr std::string_view kStrokesShape =
    "strokes is a list of strokes, each a list of [x, y] points: [[[10, 10], [60, 10]], [[10, 30], [60, 30]]].";

std::string not_read(std::string_view name) {
  return fmt::format(
      "{} is not read: strokes are already pixels of the latest screenshot_desktop image, and a path is placed with "
      "box (and view).",
      name);
}

struct Bounds {
  double min_x = std::numeric_limits<double>::infinity(), min_y = min_x;
  double max_x = -std::numeric_limits<double>::infinity(), max_y = max_x;
  void add(const StrokePoint& p) {
    min_x = std::min(min_x, p.x);
    min_y = std::min(min_y, p.y);
    max_x = std::max(max_x, p.x);
    max_y = std::max(max_y, p.y);
  }
  Rect rect() const { return {min_x, min_y, max_x - min_x, max_y - min_y}; }
};
Bounds bounds_of(const std::vector<Stroke>& lines) {
  Bounds b;
  for (const auto& s : lines)
    for (const auto& p : s) b.add(p);
  return b;
}

Result<std::vector<Stroke>> flatten_outline(const std::string& path) {
  auto lines = os_tools::parse_path_data(path, 0.5);
  if (!lines && lines.error().find("too detailed") != std::string::npos) lines = os_tools::parse_path_data(path, 50);
  if (!lines) return fail(lines.error());
  const Rect box = bounds_of(*lines).rect();
  const double larger = std::max(box.width, box.height);
  if (larger > 0 && larger < 100) {
    auto finer = os_tools::parse_path_data(path, larger / 200);
    if (!finer) return fail(finer.error());
    return finer;
  }
  return lines;
}

Result<os_tools::DrawRequest> parse_path_request(const bj::value& args, const std::string& path, MouseButton button) {
  const auto* box_arg = member(args, "box");
  auto box = box_arg ? parse_rect(*box_arg) : std::nullopt;
  if (!box)
    return fail(
        "path needs box: {\"x\", \"y\", \"width\", \"height\"} in pixels of the latest screenshot_desktop image, the "
        "area to draw the path into.");
  std::optional<Rect> view;
  if (given(member(args, "view"))) {
    view = parse_rect(*member(args, "view"));
    if (!view) return fail("view is {\"x\", \"y\", \"width\", \"height\"} in the path's own units, like an SVG viewBox.");
  }
  Rect frame;
  if (view) {
    frame = *view;
  } else {
    auto outline = flatten_outline(path);
    if (!outline) return fail(outline.error());
    frame = bounds_of(*outline).rect();
  }
  auto fit_factor = [&](const Rect& f) {
    const bool w = f.width > 1e-9, h = f.height > 1e-9;
    if (w && h) return std::min(box->width / f.width, box->height / f.height);
    if (w) return box->width / f.width;
    if (h) return box->height / f.height;
    return 1.0;
  };
  double screen_factor = 1;
  if (auto g = os_tools::last_screenshot_geometry(); g && g->image_width > 0)
    screen_factor = static_cast<double>(g->area_width) / g->image_width;
  const double tolerance = std::max(0.25 / (screen_factor * fit_factor(frame)), 1e-6);
  auto lines = os_tools::parse_path_data(path, tolerance);
  if (!lines) return fail(lines.error());
  if (!view) frame = bounds_of(*lines).rect();
  os_tools::DrawRequest request;
  request.strokes = fit_into_box(std::move(*lines), frame, *box, fit_factor(frame));
  request.smooth = false;
  request.button = button;
  return request;
}

}  // namespace

Result<MouseButton> parse_mouse_button(const bj::value* value) {
  if (!given(value)) return MouseButton::left;
  if (value->is_string()) {
    const std::string word = trimmed_lower(value->get_string());
    if (word == "left") return MouseButton::left;
    if (word == "middle") return MouseButton::middle;
    if (word == "right") return MouseButton::right;
  }
  return fail(fmt::format("button is \"left\", \"right\" or \"middle\", not {}.", bj::serialize(*value)));
}

Result<std::uint32_t> parse_hover_ms(const bj::value& args) {
  return parse_millis(member(args, "hover_ms"), 400, "hover_ms is a number of milliseconds, from 0 to 5000.");
}

std::optional<StrokePoint> parse_point(const bj::value& value) {
  auto p = waypoint(value);
  if (!p || std::abs(p->x) > 1000000 || std::abs(p->y) > 1000000) return std::nullopt;
  return p;
}

std::optional<Rect> parse_rect(const bj::value& value) {
  if (!value.is_object()) return std::nullopt;
  auto x = finite_number(member(value, "x"));
  auto y = finite_number(member(value, "y"));
  auto w = finite_number(member(value, "width"));
  auto h = finite_number(member(value, "height"));
  if (!x || !y || !w || !h || *w <= 0 || *h <= 0) return std::nullopt;
  return Rect{*x, *y, *w, *h};
}

std::vector<Stroke> fit_into_box(std::vector<Stroke> lines, const Rect& frame, const Rect& box, double s) {
  const double left = box.x + (box.width - frame.width * s) / 2;
  const double top = box.y + (box.height - frame.height * s) / 2;
  for (auto& line : lines)
    for (auto& p : line) p = StrokePoint{left + (p.x - frame.x) * s, top + (p.y - frame.y) * s};
  return lines;
}

Result<DragRequest> parse_drag_request(const bj::value& args) {
  DragRequest r;
  auto x = finite_number(member(args, "x"));
  auto y = finite_number(member(args, "y"));
  auto to_x = finite_number(member(args, "to_x"));
  auto to_y = finite_number(member(args, "to_y"));
  if (!x || !y || !to_x || !to_y)
    return fail(
        "system_drag needs x, y, to_x and to_y as numbers — pixels of the latest screenshot_desktop image, where to "
        "press and where to release.");
  r.x = *x, r.y = *y, r.to_x = *to_x, r.to_y = *to_y;

  if (const auto* path = member(args, "path"); given(path)) {
    if (!path->is_array()) return fail("path is a list of waypoints, like [[400, 300], [420, 500]].");
    const auto& list = path->get_array();
    if (list.size() > kMaxDragWaypoints)
      return fail(fmt::format("path has {} waypoints; at most {}.", list.size(), kMaxDragWaypoints));
    for (std::size_t i = 0; i < list.size(); ++i) {
      auto p = waypoint(list[i]);
      if (!p) return fail(fmt::format("path waypoint {} is not an [x, y] pair of numbers, like [400, 300].", i + 1));
      r.waypoints.push_back(*p);
    }
  }

  auto button = parse_mouse_button(member(args, "button"));
  if (!button) return fail(button.error());
  r.button = *button;

  if (const auto* mods = member(args, "modifiers"); given(mods)) {
    constexpr std::string_view kShape = "modifiers is a list of key names, like [\"ctrl\"].";
    std::vector<std::string> names;
    if (mods->is_string()) {
      std::string_view text = mods->get_string();
      std::size_t start = 0;
      while (start <= text.size()) {
        const auto plus = text.find('+', start);
        const auto piece = text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
        if (!common::trim_unicode(piece, common::InvalidBytes::keep).empty()) names.emplace_back(piece);
        if (plus == std::string_view::npos) break;
        start = plus + 1;
      }
    } else if (mods->is_array()) {
      for (const auto& m : mods->get_array()) {
        if (!m.is_string()) return fail(std::string(kShape));
        names.emplace_back(m.get_string());
      }
    } else {
      return fail(std::string(kShape));
    }
    for (const auto& raw : names) {
      const std::string name = trimmed_lower(raw);
      std::string key;
      if (name == "ctrl" || name == "control") key = "ControlLeft";
      else if (name == "shift") key = "ShiftLeft";
      else if (name == "alt") key = "AltLeft";
      else return fail(fmt::format("modifiers can hold ctrl, shift and alt, not {}.", quoted(name)));
      if (std::find(r.modifiers.begin(), r.modifiers.end(), key) == r.modifiers.end()) r.modifiers.push_back(key);
    }
  }

  if (const auto* at = member(args, "modifiers_at"); at && at->is_string()) {
    const std::string_view word = at->get_string();
    if (word == "press") r.modifiers_at_press = true;
    else if (word != "drag") return fail(fmt::format("modifiers_at is \"drag\" or \"press\", not {}.", quoted(word)));
  }

  auto hold = parse_millis(member(args, "hold_ms"), 250, "hold_ms is a number of milliseconds, from 0 to 5000.");
  if (!hold) return fail(hold.error());
  r.hold_ms = *hold;
  auto hover = parse_hover_ms(args);
  if (!hover) return fail(hover.error());
  r.hover_ms = *hover;
  return r;
}

double estimate_drag_seconds(const DragRequest& r, const DragTiming& t) {
  const double approach = 0.008 * static_cast<double>(t.approach_points) + 0.15 + (t.remote ? 0.25 : 0.07);
  const double press = r.hold_ms / 1000.0 + 0.08 + 0.2 + (r.modifiers.empty() ? 0 : 0.06);
  double travel = 0;
  for (auto n : t.leg_points) travel += 0.008 * static_cast<double>(n);
  const double release = (r.hover_ms > 240 ? r.hover_ms - 240 : 0) / 1000.0 + 0.38 + (t.remote ? 0.7 : 0.35);
  return approach + press + travel + release;
}

Result<os_tools::DragPlan> plan_drag(const DragRequest& r) {
  auto start = os_tools::map_screenshot_point(r.x, r.y);
  if (!start) return fail(start.error());
  auto end = os_tools::map_screenshot_point(r.to_x, r.to_y);
  if (!end) return fail(end.error());
  std::vector<ScreenPoint> route{{start->screen_x, start->screen_y}};
  for (std::size_t i = 0; i < r.waypoints.size(); ++i) {
    auto p = os_tools::map_screenshot_point(r.waypoints[i].x, r.waypoints[i].y);
    if (!p) return fail(fmt::format("waypoint {}: {}", i + 1, p.error()));
    route.push_back({p->screen_x, p->screen_y});
  }
  route.push_back({end->screen_x, end->screen_y});

  DragTiming timing;
  timing.remote = os::is_remote_session();
  const ScreenPoint from = os_tools::read_cursor_position().value_or(route.front());
  timing.approach_points = os_tools::plan_glide_path(from, route.front()).size();
  for (std::size_t i = 0; i + 1 < route.size(); ++i)
    timing.leg_points.push_back(os_tools::plan_mouse_path(route[i], route[i + 1]).size());
  const double seconds = estimate_drag_seconds(r, timing) * 1.1;
  if (seconds > kMaxDragSeconds)
    return fail(fmt::format(
        "it would take about {:.0f} seconds at a hand's pace, and one call may take at most {:.0f}. Use fewer "
        "waypoints, or a shorter hold_ms and hover_ms.",
        seconds, kMaxDragSeconds));

  if (auto clear = os_tools::path_hits_own_window(os_tools::resample_stroke(route, 8)); !clear)
    return fail(clear.error());

  os_tools::DragPlan plan;
  plan.request.start = route.front();
  plan.request.end = route.back();
  plan.request.waypoints.assign(route.begin() + 1, route.end() - 1);
  plan.request.button = r.button;
  plan.request.modifiers = r.modifiers;
  plan.request.modifiers_at =
      r.modifiers_at_press ? os_tools::DragRequest::ModifiersAt::press : os_tools::DragRequest::ModifiersAt::drag;
  plan.request.hold_ms = r.hold_ms;
  plan.request.hover_ms = r.hover_ms;
  plan.start = *start;
  plan.end = *end;
  plan.waypoints = r.waypoints.size();
  plan.drag_distance = std::max(os_tools::system_drag_distance(), 1);
  const ScreenPoint first_move = route[1];
  plan.short_drag = std::abs(first_move.x - route.front().x) <= plan.drag_distance &&
                    std::abs(first_move.y - route.front().y) <= plan.drag_distance;
  plan.button = r.button;
  return plan;
}

Result<os_tools::DrawRequest> parse_draw_request(const bj::value& args) {
  auto button = parse_mouse_button(member(args, "button"));
  if (!button) return fail(button.error());
  for (std::string_view name : {"x", "y", "scale"})
    if (given(member(args, name))) return fail(not_read(name));

  if (const auto* path = member(args, "path"); given(path)) {
    if (given(member(args, "strokes"))) return fail("Give system_draw either strokes or path (with box), not both.");
    if (!path->is_string()) return fail("path is SVG path data as text, like \"M 0 50 C 0 0 100 0 100 50\".");
    return parse_path_request(args, std::string(path->get_string()), *button);
  }

  for (std::string_view name : {"box", "view"})
    if (given(member(args, name))) return fail(not_read(name));
  const auto* strokes = member(args, "strokes");
  if (!strokes || !strokes->is_array() || strokes->get_array().empty()) return fail(std::string(kStrokesShape));
  const auto& list = strokes->get_array();
  std::vector<const bj::value*> raw;
  bj::value single;
  if (parse_point(list.front())) {
    single = *strokes;
    raw.push_back(&single);
  } else {
    if (list.size() > kMaxDrawStrokes)
      return fail(fmt::format("That is {} strokes; at most {} in one call.", list.size(), kMaxDrawStrokes));
    for (const auto& s : list) raw.push_back(&s);
  }
  os_tools::DrawRequest request;
  std::size_t points = 0;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (!raw[i]->is_array()) return fail(std::string(kStrokesShape));
    Stroke stroke;
    const auto& pts = raw[i]->get_array();
    for (std::size_t j = 0; j < pts.size(); ++j) {
      auto p = parse_point(pts[j]);
      if (!p) return fail(fmt::format("Stroke {} point {} is not an [x, y] pair of numbers. {}", i + 1, j + 1, kStrokesShape));
      stroke.push_back(*p);
    }
    points += stroke.size();
    if (points > kMaxDrawPoints)
      return fail(fmt::format("That drawing has more than {} points. Draw it in several calls.", kMaxDrawPoints));
    if (stroke.size() == 1) stroke.push_back(stroke.front());
    if (!stroke.empty()) request.strokes.push_back(std::move(stroke));
  }
  if (request.strokes.empty()) return fail(fmt::format("There is nothing to draw. {}", kStrokesShape));
  const auto* smooth = member(args, "smooth");
  request.smooth = !(smooth && smooth->is_bool() && !smooth->get_bool());
  request.button = *button;
  return request;
}

std::string draw_label(const os_tools::DrawRequest& request) {
  const Bounds b = bounds_of(request.strokes);
  const std::size_t n = request.strokes.size();
  const char* with = request.button == MouseButton::middle  ? " with the middle button"
                     : request.button == MouseButton::right ? " with the right button"
                                                            : "";
  auto whole = [](double v) { return static_cast<long long>(std::llround(v)); };
  return fmt::format("Draw {} stroke{}{} in ({},{})-({},{})", n, n == 1 ? "" : "s", with, whole(b.min_x),
                     whole(b.min_y), whole(b.max_x), whole(b.max_y));
}

}  // namespace cvn::tools
