#pragma once
// The gesture side of the input guard (desk/input_guard.hpp): arming it
// before a mouse gesture, telling it of every move and button the gesture
// sends, testing between steps whether the gesture must stop, and at the
// end one report line and the guard's short cool-down.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace cvn::os_tools {

// Fires when the run or the tool call was stopped.
using StopTest = std::function<bool()>;

// The heartbeat: the guard must keep hearing the gesture's own moves. Lost
// when 25 or more moves went out since the heard count last changed and
// that change lies 1 s or more back.
struct Heartbeat {
  std::uint64_t last_heard = 0;
  std::int64_t changed_at = 0;  // ms of monotonic_ms
  std::uint32_t moves_since = 0;

  void move_sent() {
    if (moves_since < UINT32_MAX) ++moves_since;
  }
  // Feeds the hook's heard count at `now`; true when the hook went deaf.
  bool lost(std::uint64_t heard, std::int64_t now);
};

// One guarded gesture; dropping it finishes the guard.
class GestureGuard {
 public:
  GestureGuard(std::int64_t armed_at, std::uint64_t heard_baseline);
  ~GestureGuard();
  GestureGuard(const GestureGuard&) = delete;
  GestureGuard& operator=(const GestureGuard&) = delete;

  std::int64_t armed_at() const { return armed_at_; }
  std::uint64_t heard_baseline() const { return heard_baseline_; }
  std::uint64_t moves_sent() const { return moves_sent_; }
  Heartbeat& heartbeat() { return heartbeat_; }
  void count_move() {
    ++moves_sent_;
    heartbeat_.move_sent();
  }

 private:
  std::int64_t armed_at_;
  std::uint64_t heard_baseline_;
  std::uint64_t moves_sent_ = 0;
  Heartbeat heartbeat_;
};

// None when the guard could not watch the mouse: the gesture then runs
// unguarded and says so.
std::unique_ptr<GestureGuard> arm_gesture_guard();

inline constexpr const char* kRunStopped = "Stopped: the run was stopped.";

// Nothing while the gesture may go on, else the sentence that stops it.
std::optional<std::string> check_gesture_stop(GestureGuard* guard, const StopTest& stop);

// Before each move the gesture sends.
void record_own_move(GestureGuard* guard, int x, int y);
// Every wait and poll of a guarded gesture: the guard's stall clock restarts.
void note_own_input();
// Before a press, and after the release was seen.
void mark_button_held(int button, int x, int y);
void clear_held_button();

// The report line, or none when this gesture writes none.
std::optional<std::string> gesture_report_line(const GestureGuard& guard, bool traced);
void finish_gesture_guard(GestureGuard& guard);

}  // namespace cvn::os_tools
