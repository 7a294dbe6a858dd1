#include "os_tools/gesture_guard.hpp"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "common/log.hpp"
#include "desk/input_guard.hpp"
#include "os_tools/input_records.hpp"

namespace cvn::os_tools {
namespace {

constexpr std::uint32_t kDeafMoves = 25;
constexpr std::int64_t kDeafAfterMs = 1000;
constexpr std::int64_t kNothingSentMs = 5000;

std::string stop_sentence(std::string_view reason) { return fmt::format("Stopped: {}.", reason); }

}  // namespace

bool Heartbeat::lost(std::uint64_t heard, std::int64_t now) {
  if (heard != last_heard) {
    last_heard = heard;
    changed_at = now;
    moves_since = 0;
    return false;
  }
  return moves_since >= kDeafMoves && now - changed_at >= kDeafAfterMs;
}

GestureGuard::GestureGuard(std::int64_t armed_at, std::uint64_t heard_baseline)
    : armed_at_(armed_at), heard_baseline_(heard_baseline) {
  heartbeat_.last_heard = heard_baseline;
  heartbeat_.changed_at = armed_at;
}

GestureGuard::~GestureGuard() { finish_gesture_guard(*this); }

std::unique_ptr<GestureGuard> arm_gesture_guard() {
  const std::uint64_t heard = desk::guard_counters().own_moves;
  const std::int64_t now = monotonic_ms();
  if (!desk::begin_gesture_guard()) return nullptr;
  return std::make_unique<GestureGuard>(now, heard);
}

std::optional<std::string> check_gesture_stop(GestureGuard* guard, const StopTest& stop) {
  if (stop && stop()) return std::string(kRunStopped);
  if (!guard) return std::nullopt;
  switch (desk::guard_stop_reason()) {
    case desk::StopReason::hand_on_mouse: return stop_sentence("someone moved the mouse");
    case desk::StopReason::click: return stop_sentence("someone clicked");
    case desk::StopReason::click_on_app: return stop_sentence("this app's window was clicked");
    case desk::StopReason::unguarded: return stop_sentence("the protection against other mouse input stopped working");
    case desk::StopReason::finished: break;
  }
  if (guard->heartbeat().lost(desk::guard_counters().own_moves, monotonic_ms()))
    return stop_sentence("the protection against other mouse input stopped working");
  return std::nullopt;
}

void record_own_move(GestureGuard* guard, int x, int y) {
  if (!guard) return;
  desk::record_gesture_move(x, y);
  guard->count_move();
}

void note_own_input() { desk::note_own_input(); }

void mark_button_held(int button, int x, int y) { desk::record_gesture_button(button, true, x, y); }

void clear_held_button() { desk::record_gesture_button(0, false, 0, 0); }

std::optional<std::string> gesture_report_line(const GestureGuard& guard, bool traced) {
  const desk::StopReason outcome = desk::guard_stop_reason();
  if (!traced && outcome != desk::StopReason::hand_on_mouse && outcome != desk::StopReason::unguarded)
    return std::nullopt;
  const desk::GuardCounters c = desk::guard_counters();
  std::string details = fmt::format("{} moves sent, {} heard, {} echoes swallowed", guard.moves_sent(),
                                    c.own_moves - std::min(c.own_moves, guard.heard_baseline()), c.echoes);
  if (c.echoes > 0)
    details += fmt::format(" ({}-{} ms after their moves, {} on the line between two, {} off it by a cursor change)",
                           c.min_latency, c.max_latency, c.echoes_on_line, c.echoes_by_cursor_shift);
  if (const std::uint64_t unexplained = desk::guard_unexplained_moves(); unexplained > 0) {
    details += fmt::format("; {} moves no echo explained, the last:", unexplained);
    for (const auto& t : desk::guard_trace()) {
      const std::int64_t at = t.time - guard.armed_at();
      if (!t.nearest || t.nearest->age > kNothingSentMs) {
        details += fmt::format(" ({},{}) at {} ms, nothing sent in 5 s;", t.x, t.y, at);
        continue;
      }
      std::string route;
      if (t.route_distance && t.nearest->distance > *t.route_distance + 0.5)
        route = fmt::format(", {:.1f} px from the route", *t.route_distance);
      details += fmt::format(" ({},{}) at {} ms, {} px from a move sent {} ms before{}{};", t.x, t.y, at,
                             t.nearest->distance, t.nearest->age, t.nearest->echoed ? ", already echoed" : "", route);
    }
  } else {
    details += "; no move went unexplained";
  }
  return fmt::format("gesture {}: {}", desk::stop_reason_text(outcome), details);
}

void finish_gesture_guard(GestureGuard& guard) {
  if (auto line = gesture_report_line(guard, std::getenv("CVN_GUARD_TRACE") != nullptr)) log::line("guard", *line);
  desk::end_gesture_guard();
}

}  // namespace cvn::os_tools
