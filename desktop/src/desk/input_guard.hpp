#pragma once
// The gesture input guard: while an agent moves the person's mouse, a touch
// of the physical mouse stops the gesture. The guard watches the mouse on
// its own thread ("gesture-guard", one per gesture), lets the program's own
// input through, explains away the echoes that remote sessions make of
// synthetic moves and a little jitter near the agent's path, and otherwise
// raises the shared stop flag with the reason. A gesture that makes no
// progress for 4 seconds is stopped and a button it left pressed released.
//
// All guard data is process-wide, in atomics, each word with one writer:
// the guard thread or the gesture code.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace cvn::desk {

enum class GuardState : std::uint8_t { idle = 0, gesture = 1, dragging = 2, settling = 3 };

enum class StopReason : std::uint8_t { finished = 0, hand_on_mouse = 1, click = 2, click_on_app = 3, unguarded = 4 };

// "stopped by a hand on the mouse", "stopped by a click", "stopped by a
// click on this app", "no longer guarded", "finished".
std::string_view stop_reason_text(StopReason reason);

struct GuardTimings {
  int tick_ms = 50;
  int stall_ms = 4000;
  int reply_wait_ms = 500;
};
// For tests; the program keeps the defaults.
void set_guard_timings(GuardTimings timings);

// Milliseconds since a fixed instant of this process; every guard time.
std::int64_t monotonic_millis();

// ---- the gesture code's side (desktop control) ----

// Ends a guard thread still running, raises the generation, resets the
// per-gesture data, starts a new guard and waits for it. True when the
// guard watches the mouse (state 1); false leaves state 0 and no guard.
bool begin_gesture_guard();
// Every synthetic move the gesture sends, before it sends it.
void record_gesture_move(int x, int y);
// A button the gesture presses (state 2, held) or releases (state 1);
// buttons 0 left, 1 middle, 2 right.
void record_gesture_button(int button, bool down, int x, int y);
// Any sign of the gesture's own life (a wait, a poll): the guard's stall
// clock starts again.
void note_own_input();
// Settles the guard. The gesture side writes the report line.
void end_gesture_guard();
// Taking control back lowers the stop flag.
void clear_guard_stop();

// One tagged button event (buttons 0 left, 1 middle, 2 right), moving to
// the point first when it is on the screen.
Status send_tagged_button_event(int button, bool down, int x, int y);

// ---- readers ----

GuardState guard_state();
bool guard_stop_requested();
StopReason guard_stop_reason();
std::uint64_t guard_generation();
// The guard thread of the latest gesture is still running.
bool guard_thread_running();

struct GuardCounters {
  std::uint64_t own_moves = 0;
  std::uint64_t own_releases = 0;
  std::uint64_t echoes = 0;
  std::uint64_t echoes_on_line = 0;
  std::uint64_t echoes_by_cursor_shift = 0;
  // Of this gesture's echoes: 0 until one was seen.
  std::int64_t min_latency = 0;
  std::int64_t max_latency = 0;
  std::int64_t latency = 0;      // the kept echo latency
};
GuardCounters guard_counters();

struct NearestSentMove {
  std::uint32_t distance = 0;  // px, at most 65535
  std::uint32_t age = 0;       // ms
  bool echoed = false;         // that move had already been echoed
};
struct TraceEntry {
  int x = 0;
  int y = 0;
  std::int64_t time = 0;
  std::optional<NearestSentMove> nearest;
  std::optional<double> route_distance;
};
// The last unexplained moves (up to 12), oldest first, and how many there
// were in this gesture.
std::vector<TraceEntry> guard_trace();
std::uint64_t guard_unexplained_moves();

// ---- the hook ----

enum class MouseEventKind : std::uint8_t { move, press, release, wheel, other };

struct GuardMouseEvent {
  MouseEventKind kind = MouseEventKind::move;
  int button = 0;        // X numbering: 1 left, 2 middle, 3 right, 8 and up extra
  bool tagged = false;   // the program's own input
  int x = 0;
  int y = 0;
  bool on_own_window = false;  // presses and other button events
  std::uint64_t cursor = 0;    // 0: not known
  int hot_x = 0;
  int hot_y = 0;
  std::int64_t now = 0;        // monotonic_millis when read
};

// What the guard would do with the event. On X the event reaches its window
// either way (input_guard_x11.hpp); the verdict is what the rules decide.
enum class HookVerdict : std::uint8_t { pass, swallow };

HookVerdict gesture_guard_hook(const GuardMouseEvent& e);

// Notes a cursor's hotspot; a change of cursor whose hotspots differ fills
// the next cursor-shift slot (the echo of a move may come back shifted by it).
void track_cursor_hotspot(std::uint64_t cursor, int hot_x, int hot_y, std::int64_t now);

// Whether echo checking is on (set by begin_gesture_guard in remote sessions).
void set_guard_echo_checking(bool on);

// Tests drive the hook without a guard thread: this sets the state.
void set_guard_state_for_tests(GuardState s);
// Ends the guard thread and clears every guard word.
void reset_gesture_guard();

}  // namespace cvn::desk
