#include "os_tools/pointer_gestures.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>
#include <thread>

#include <fmt/format.h>

#include "desk/input_guard.hpp"
#include "os_tools/desktop_broker.hpp"
#include "os_tools/input_records.hpp"
#include "os_tools/pointer_settings.hpp"
#include "platform/os/input_environment.hpp"
#include "platform/os/remote_session.hpp"
#include "platform/os/synthetic_input.hpp"
#include "platform/os/window_actions.hpp"

namespace cvn::os_tools {

const char* const kPointerUnreachable =
    "Could not reach the mouse pointer. Is a desktop session attached? Without an X display (a closed session, a "
    "display that went away) there is no pointer to move.";

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Gestures never interleave.
std::mutex POINTER_LOCK;

struct LastClick {
  int x = 0;
  int y = 0;
  std::int64_t at = 0;  // monotonic_ms of the press
};
std::mutex g_last_click_mutex;
std::optional<LastClick> LAST_CLICK;

constexpr const char* kStillHeld = "The mouse button may still be held down: releasing it did not go through.";

std::uint64_t desk_own_releases() { return desk::guard_counters().own_releases; }

std::string pointer_unreachable_text() {
  if (auto refusal = os::x11_session_refusal()) return *refusal;
  return kPointerUnreachable;
}

int x_button(MouseButton b) {
  switch (b) {
    case MouseButton::left: return 1;
    case MouseButton::middle: return 2;
    case MouseButton::right: return 3;
  }
  return 1;
}

// Sleeps in short slices, telling a guard the gesture is alive.
void rest(std::int64_t ms, GestureGuard* guard) {
  const auto until = Clock::now() + milliseconds(std::max<std::int64_t>(ms, 0));
  while (true) {
    if (guard) note_own_input();
    const auto now = Clock::now();
    if (now >= until) return;
    std::this_thread::sleep_for(std::min<Clock::duration>(until - now, milliseconds(15)));
  }
}

std::int64_t settle_ms() { return os::is_remote_session() ? 250 : 70; }

Result<ScreenPoint> glide_or_read(const std::optional<ScreenPoint>& target, GestureGuard* guard, const StopTest& stop) {
  if (target) return glide_pointer_to(target->x, target->y, guard, stop);
  return read_pointer_position();
}

bool send_move(int x, int y, bool uncoalesced) {
  return uncoalesced ? send_pointer_move_uncoalesced(x, y) : send_pointer_move(x, y);
}

// Moves to (x + 2, y) and back, so that a drop target sees the pointer
// arrive and settle.
Result<ScreenPoint> nudge_pointer(int x, int y, GestureGuard* guard, const StopTest& stop) {
  if (auto s = wait_with_stop_checks(120, guard, stop); !s) return fail(s.error());
  record_own_move(guard, x + 2, y);
  (void)send_pointer_move_uncoalesced(x + 2, y);
  if (auto s = wait_with_stop_checks(120, guard, stop); !s) return fail(s.error());
  return move_pointer_exactly(x, y, true, guard, stop, true);
}

// The carry of a drag, from the press to the hover at the end.
Result<ScreenPoint> carry_drag(const DragRequest& r, PressedKeys& pressed, GestureGuard* guard, const StopTest& stop) {
  if (auto s = wait_with_stop_checks(r.hold_ms, guard, stop); !s) return fail(s.error());
  const ScreenPoint first = r.waypoints.empty() ? r.end : r.waypoints.front();
  const double dx = double(first.x) - r.start.x, dy = double(first.y) - r.start.y;
  const double distance = std::hypot(dx, dy);
  ScreenPoint from = r.start;
  if (distance >= 1) {
    // Far enough past the drag threshold that the desktop sees a drag.
    const int g = system_drag_distance();
    const double lift = std::min(distance, static_cast<double>(std::max(g < 2 ? 9 : g + 8, 12)));
    std::vector<ScreenPoint> lift_points;
    for (int i = 1; i <= 5; ++i) {
      const double f = i * lift / 5 / distance;
      lift_points.push_back({round_saturated(r.start.x + dx * f), round_saturated(r.start.y + dy * f)});
    }
    if (auto s = play_pointer_path(lift_points, true, guard, stop, true); !s) return fail(s.error());
    from = lift_points.back();
  }
  if (auto s = wait_with_stop_checks(200, guard, stop); !s) return fail(s.error());
  if (r.modifiers_at == DragRequest::ModifiersAt::drag && !r.modifiers.empty()) {
    press_modifier_keys(r.modifiers, pressed);
    if (auto s = wait_with_stop_checks(60, guard, stop); !s) return fail(s.error());
  }
  std::vector<ScreenPoint> targets = r.waypoints;
  targets.push_back(r.end);
  for (const auto& to : targets) {
    if (auto s = play_pointer_path(plan_mouse_path(from, to), true, guard, stop, true); !s) return fail(s.error());
    from = to;
  }
  auto reached = move_pointer_exactly(r.end.x, r.end.y, true, guard, stop, true);
  if (!reached) return reached;
  reached = nudge_pointer(r.end.x, r.end.y, guard, stop);
  if (!reached) return reached;
  if (auto s = wait_with_stop_checks(std::max<std::int64_t>(std::int64_t(r.hover_ms) - 240, 0), guard, stop); !s)
    return fail(s.error());
  return reached;
}

// After a failed carry: back to the start and let go there. The second
// sentence of the answer says where the load ended up.
std::string carry_back(HeldButton& held, ScreenPoint start, PressedKeys& pressed, GestureGuard* guard) {
  const GestureCleanupScope cleanup;
  release_pressed_keys(pressed);
  bool back = false;
  if (auto at = read_pointer_position()) {
    if (play_pointer_path(plan_mouse_path(*at, start), true, guard, {}, false)) {
      auto placed = move_pointer_exactly(start.x, start.y, true, guard, {}, false);
      back = placed && *placed == start;
    }
  }
  const ScreenPoint let_go = read_cursor_position().value_or(start);
  auto released = release_held_button(held, let_go.x, let_go.y);
  restore_swallowed_button(guard);
  if (!released) return released.error();
  if (back && let_go == start)
    return "What was picked up was carried back to where it started and let go there; take a screenshot to check "
           "nothing was dropped.";
  return fmt::format("The button was let go at screen ({}, {}); take a screenshot, because something may have been "
                     "dropped there.",
                     let_go.x, let_go.y);
}

// A stroke as screen points the pen passes, starting on its first point.
std::vector<ScreenPoint> condition_stroke(const Stroke& stroke, bool smoothing, const PenProfile& pen) {
  const Stroke shaped = smoothing ? smooth_stroke(stroke, std::numbers::pi / 3, 2) : stroke;
  std::vector<ScreenPoint> out;
  const ScreenPoint first{round_saturated(stroke.front().x), round_saturated(stroke.front().y)};
  for (const auto& p : pace_stroke(shaped, pen)) out.push_back({round_saturated(p.x), round_saturated(p.y)});
  if (out.empty() || !(out.front() == first)) out.insert(out.begin(), first);
  return out;
}

}  // namespace

// ---- building blocks

std::optional<ScreenPoint> read_cursor_position() {
  auto p = os::pointer_position();
  if (!p) return std::nullopt;
  return ScreenPoint{p->x, p->y};
}

Result<ScreenPoint> read_pointer_position() {
  if (auto refusal = os::x11_session_refusal()) return fail(*refusal);
  if (auto p = read_cursor_position()) return *p;
  return fail(kPointerUnreachable);
}

void wait_for_pointer_at(int x, int y, int tolerance, milliseconds limit, GestureGuard* guard) {
  const auto deadline = Clock::now() + limit;
  auto at = read_cursor_position();
  while (at && (std::abs(at->x - x) > tolerance || std::abs(at->y - y) > tolerance) && Clock::now() < deadline) {
    if (guard) note_own_input();
    std::this_thread::sleep_for(milliseconds(4));
    at = read_cursor_position();
  }
}

Result<ScreenPoint> move_pointer_exactly(int x, int y, bool uncoalesced, GestureGuard* guard, const StopTest& stop,
                                         bool check_stops) {
  const ScreenPoint target{x, y};
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (check_stops)
      if (auto s = check_gesture_stop(guard, stop)) return fail(*s);
    auto at = read_pointer_position();
    if (!at) return at;
    if (!(*at == target)) {
      if (guard) {
        record_own_move(guard, x, y);
        (void)send_move(x, y, uncoalesced);
      } else if (uncoalesced) {
        (void)send_pointer_move_uncoalesced(x, y);
      } else {
        auto placed = permitted_set_cursor_pos(DesktopScope::Mouse, x, y);
        if (!placed || !*placed) return fail(pointer_unreachable_text());
      }
    }
    wait_for_pointer_at(x, y, 0, milliseconds(attempt == 0 ? 1500 : 250), guard);
    rest(30, guard);
    if (read_cursor_position() == target) {
      rest(40, guard);
      if (read_cursor_position() == target) return target;
    }
  }
  return read_pointer_position();
}

Status play_pointer_path(const std::vector<ScreenPoint>& points, bool uncoalesced, GestureGuard* guard,
                         const StopTest& stop, bool check_stops) {
  const auto patience = Clock::now() + milliseconds(3000 + 8 * static_cast<std::int64_t>(points.size()));
  auto next_send = Clock::now();
  std::optional<ScreenPoint> previous;
  for (const auto& p : points) {
    if (check_stops)
      if (auto s = check_gesture_stop(guard, stop)) return fail(*s);
    std::this_thread::sleep_until(next_send);
    next_send = std::max(next_send, Clock::now()) + milliseconds(8);
    if (previous == p) {
      if (guard) note_own_input();
      continue;
    }
    record_own_move(guard, p.x, p.y);
    if (!send_move(p.x, p.y, uncoalesced)) return fail(pointer_unreachable_text());
    previous = p;
    if (Clock::now() < patience) wait_for_pointer_at(p.x, p.y, 2, milliseconds(50), guard);
  }
  return ok();
}

Result<ScreenPoint> glide_pointer_to(int x, int y, GestureGuard* guard, const StopTest& stop) {
  if (auto from = read_cursor_position()) {
    if (auto s = play_pointer_path(plan_glide_path(*from, {x, y}), false, guard, stop, true); !s) return fail(s.error());
  }
  return move_pointer_exactly(x, y, false, guard, stop, true);
}

Status wait_with_stop_checks(std::int64_t ms, GestureGuard* guard, const StopTest& stop) {
  const auto deadline = Clock::now() + milliseconds(std::max<std::int64_t>(ms, 0));
  while (true) {
    if (auto s = check_gesture_stop(guard, stop)) return fail(*s);
    if (guard) note_own_input();
    const auto now = Clock::now();
    if (now >= deadline) return ok();
    std::this_thread::sleep_for(std::min<Clock::duration>(deadline - now, milliseconds(15)));
  }
}

bool send_button_at(MouseButton button, bool down, int x, int y) {
  static constexpr std::uint32_t kDown[] = {os::kMouseLeftDown, os::kMouseMiddleDown, os::kMouseRightDown};
  static constexpr std::uint32_t kUp[] = {os::kMouseLeftUp, os::kMouseMiddleUp, os::kMouseRightUp};
  const auto i = static_cast<std::size_t>(button);
  MouseRecord m{0, 0, 0, down ? kDown[i] : kUp[i], kOwnInputMarker};
  if (auto p = normalize_virtual_desktop_point(x, y)) {
    m.dx = p->x;
    m.dy = p->y;
    m.flags |= os::kMouseMove | os::kMouseVirtualDesk | os::kMouseAbsolute;
  }
  return send_input_batch({InputRecord::of(m)});
}

HeldButton::~HeldButton() {
  if (released_) return;
  const GestureCleanupScope cleanup;
  const ScreenPoint at = read_cursor_position().value_or(ScreenPoint{0, 0});
  (void)release_button_verified(button_, at.x, at.y, guard_);
}

Result<HeldButton> press_mouse_button(MouseButton button, int x, int y, GestureGuard* guard) {
  if (guard) mark_button_held(static_cast<int>(button), x, y);
  if (!send_button_at(button, true, x, y)) {
    if (guard) clear_held_button();
    return fail(pointer_unreachable_text());
  }
  {
    std::lock_guard lock(g_last_click_mutex);
    LAST_CLICK = LastClick{x, y, monotonic_ms()};
  }
  return HeldButton(guard, button);
}

Status release_held_button(HeldButton& held, int x, int y) {
  held.mark_released();
  return release_button_verified(held.button(), x, y, held.guard());
}

Status release_button_verified(MouseButton button, int x, int y, GestureGuard* guard) {
  // Letting go is the clean-up of every press, also once the person's hand
  // stopped the gesture.
  const GestureCleanupScope cleanup;
  const int xb = x_button(button);
  for (int attempt = 0; attempt < 4; ++attempt) {
    const std::uint64_t heard_before = guard ? desk_own_releases() : 0;
    (void)send_button_at(button, false, x, y);
    const auto started = Clock::now();
    bool up = false;
    while (true) {
      if (!os::pointer_button_down(xb)) {
        up = true;
        break;
      }
      milliseconds limit(attempt == 0 ? 250 : 400);
      // The hook heard our release: the desktop is slow, not deaf.
      if (guard && desk_own_releases() > heard_before) limit = milliseconds(attempt == 0 ? 1750 : 1900);
      if (Clock::now() - started >= limit) break;
      if (guard) note_own_input();
      std::this_thread::sleep_for(milliseconds(5));
    }
    if (up) {
      if (guard) clear_held_button();
      return ok();
    }
    if (attempt < 3) {
      (void)send_button_at(button, true, x, y);
      std::this_thread::sleep_for(milliseconds(40));
      if (guard) note_own_input();
    }
  }
  if (guard) clear_held_button();
  return fail(kStillHeld);
}

void restore_swallowed_button(GestureGuard*) {}

Status space_from_previous_click(int x, int y, GestureGuard* guard, const StopTest& stop) {
  std::optional<LastClick> last;
  {
    std::lock_guard lock(g_last_click_mutex);
    last = LAST_CLICK;
  }
  if (!last) return ok();
  const PointerSystemValues v = pointer_system_values();
  if (std::abs(std::int64_t(x) - last->x) > v.double_click_distance ||
      std::abs(std::int64_t(y) - last->y) > v.double_click_distance)
    return ok();
  const std::int64_t elapsed = monotonic_ms() - last->at;
  const std::int64_t needed = std::int64_t(v.double_click_ms) + 50;
  if (elapsed >= needed) return ok();
  return wait_with_stop_checks(needed - elapsed, guard, stop);
}

Status path_hits_own_window(const std::vector<ScreenPoint>& points) {
  std::vector<os::ScreenPixel> pixels;
  pixels.reserve(points.size());
  for (const auto& p : points) pixels.push_back({p.x, p.y});
  if (auto hit = os::first_point_on_own_window(pixels))
    return fail(fmt::format("Screen ({}, {}) is on this app's own window, which would receive the input. Move or "
                            "minimise that window, take a new screenshot, and aim again.",
                            points[*hit].x, points[*hit].y));
  return ok();
}

double monitor_refresh_rate(int x, int y) {
  auto rate = os::monitor_refresh_rate_at(x, y);
  if (rate && std::isfinite(*rate) && *rate > 1) return *rate;
  return 60;
}

void forget_last_click() {
  std::lock_guard lock(g_last_click_mutex);
  LAST_CLICK.reset();
}

// ---- gestures

Result<ScreenPoint> move_mouse(int x, int y) {
  std::lock_guard lock(POINTER_LOCK);
  auto guard = arm_gesture_guard();
  return glide_pointer_to(x, y, guard.get(), {});
}

Result<ScreenPoint> click_mouse(std::optional<ScreenPoint> target, MouseButton button, std::uint32_t count) {
  std::lock_guard lock(POINTER_LOCK);
  auto guard = arm_gesture_guard();
  GestureGuard* g = guard.get();
  auto at = glide_or_read(target, g, {});
  if (!at) return at;
  if (auto s = space_from_previous_click(at->x, at->y, g, {}); !s) return fail(s.error());
  rest(settle_ms(), g);
  const std::uint32_t clicks = std::max<std::uint32_t>(count, 1);
  for (std::uint32_t i = 0; i < clicks; ++i) {
    if (i > 0) {
      rest(75, g);
      if (auto s = check_gesture_stop(g, {})) return fail(*s);
    }
    auto held = press_mouse_button(button, at->x, at->y, g);
    if (!held) return fail(held.error());
    rest(clicks >= 2 ? 85 : 90, g);
    if (auto s = release_held_button(*held, at->x, at->y); !s) return fail(s.error());
  }
  return *at;
}

Result<ScreenPoint> scroll_mouse(std::optional<ScreenPoint> target, std::int32_t horizontal, std::int32_t vertical) {
  std::lock_guard lock(POINTER_LOCK);
  auto guard = arm_gesture_guard();
  GestureGuard* g = guard.get();
  auto at = glide_or_read(target, g, {});
  if (!at) return at;
  bool first = true;
  for (auto [amount, is_vertical] : {std::pair{vertical, true}, std::pair{horizontal, false}}) {
    const double notch = amount > 0 ? 1.0 : -1.0;
    for (std::int64_t i = 0; i < std::abs(std::int64_t(amount)); ++i) {
      rest(first ? 40 : 25, g);
      first = false;
      if (auto s = check_gesture_stop(g, {})) return fail(*s);
      // A refused notch is a failure to say, not a scroll that happened.
      if (!send_wheel_at(is_vertical ? 0.0 : notch, is_vertical ? notch : 0.0, at->x, at->y))
        return fail(pointer_unreachable_text());
    }
  }
  rest(25, g);
  if (auto s = check_gesture_stop(g, {})) return fail(*s);
  return *at;
}

Result<DragOutcome> drag_mouse(const DragRequest& r, const StopTest& stop) {
  std::lock_guard lock(POINTER_LOCK);
  std::vector<ScreenPoint> path{r.start};
  path.insert(path.end(), r.waypoints.begin(), r.waypoints.end());
  path.push_back(r.end);
  if (auto s = path_hits_own_window(resample_stroke(path, 8)); !s) return fail(s.error());

  auto guard = arm_gesture_guard();
  GestureGuard* g = guard.get();
  if (auto at = glide_pointer_to(r.start.x, r.start.y, g, stop); !at) return fail(at.error());
  if (auto s = space_from_previous_click(r.start.x, r.start.y, g, stop); !s) return fail(s.error());
  rest(settle_ms(), g);
  PressedKeys pressed;
  if (r.modifiers_at == DragRequest::ModifiersAt::press) press_modifier_keys(r.modifiers, pressed);
  auto held = press_mouse_button(r.button, r.start.x, r.start.y, g);
  if (!held) {
    const GestureCleanupScope cleanup;
    release_pressed_keys(pressed);
    return fail(held.error());
  }
  auto reached = carry_drag(r, pressed, g, stop);
  if (!reached) return fail(reached.error() + " " + carry_back(*held, r.start, pressed, g));
  auto released = release_held_button(*held, reached->x, reached->y);
  if (!released) {
    const GestureCleanupScope cleanup;
    release_pressed_keys(pressed);
    return fail(released.error());
  }
  rest(250, g);
  release_pressed_keys(pressed);
  return DragOutcome{*reached, g != nullptr};
}

Result<DrawOutcome> draw_strokes(const std::vector<Stroke>& strokes, bool smoothing, MouseButton button,
                                 const StopTest& stop, milliseconds budget) {
  std::lock_guard lock(POINTER_LOCK);
  const auto started = Clock::now();
  const auto first = std::find_if(strokes.begin(), strokes.end(), [](const Stroke& s) { return !s.empty(); });
  if (first == strokes.end()) return fail("There is nothing to draw.");
  const PenProfile pen = pen_profile_for_refresh(
      monitor_refresh_rate(round_saturated(first->front().x), round_saturated(first->front().y)));
  std::vector<std::vector<ScreenPoint>> paths;
  std::vector<ScreenPoint> all;
  for (const auto& s : strokes) {
    if (s.empty()) continue;
    paths.push_back(condition_stroke(s, smoothing, pen));
    all.insert(all.end(), paths.back().begin(), paths.back().end());
  }
  if (auto s = path_hits_own_window(all); !s) return fail(s.error());

  auto guard = arm_gesture_guard();
  GestureGuard* g = guard.get();
  DrawOutcome out;
  out.guarded = g != nullptr;
  const std::size_t total = paths.size();
  for (const auto& path : paths) {
    if (Clock::now() - started > budget)
      return fail(fmt::format("Stopped: the drawing used up its time after {} of {} strokes, all drawn in full. Draw "
                              "the rest in another call.",
                              out.strokes, total));
    std::optional<HeldButton> held;
    bool reached_end = false, lifted = false;
    auto stroke = [&]() -> Status {
      const ScreenPoint start = path.front(), last = path.back();
      if (auto at = glide_pointer_to(start.x, start.y, g, stop); !at) return fail(at.error());
      if (auto s = space_from_previous_click(start.x, start.y, g, stop); !s) return s;
      if (auto s = wait_with_stop_checks(60, g, stop); !s) return s;
      auto pressed = press_mouse_button(button, start.x, start.y, g);
      if (!pressed) return fail(pressed.error());
      held.emplace(std::move(*pressed));
      if (auto s = wait_with_stop_checks(static_cast<std::int64_t>(pen.press_settle * 1000), g, stop); !s) return s;
      if (auto s = play_pointer_path({path.begin() + 1, path.end()}, true, g, stop, true); !s) return s;
      auto at = move_pointer_exactly(last.x, last.y, true, g, stop, true);
      if (!at) return fail(at.error());
      reached_end = true;
      if (auto s = wait_with_stop_checks(static_cast<std::int64_t>(pen.lift_settle * 1000), g, stop); !s) return s;
      if (auto s = release_held_button(*held, at->x, at->y); !s) return s;
      lifted = true;
      return wait_with_stop_checks(40, g, stop);
    };
    if (auto s = stroke(); !s) {
      if (held && !lifted) {
        // Lift the pen where it stopped.
        const GestureCleanupScope cleanup;
        const ScreenPoint at = read_cursor_position().value_or(path.back());
        held->mark_released();
        (void)release_button_verified(button, at.x, at.y, g);
      }
      restore_swallowed_button(g);
      if (reached_end) {
        ++out.strokes;
        return fail(fmt::format("{} {} of {} strokes were drawn in full.", s.error(), out.strokes, total));
      }
      return fail(fmt::format("{} {} of {} strokes were drawn in full; the pen was lifted where it stopped, so an "
                              "unfinished stroke may need an Undo.",
                              s.error(), out.strokes, total));
    }
    ++out.strokes;
    out.points += path.size();
  }
  out.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  return out;
}

}  // namespace cvn::os_tools
