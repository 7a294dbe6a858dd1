#pragma once
// The agent's hand on the person's real mouse: moving, clicking, scrolling,
// dragging and drawing the way a careful person would. The pointer glides
// along eased paths one step per 8 ms, waits to arrive, respects the
// desktop's double-click time and drag threshold, checks that buttons
// really went up and never aims at this program's own windows. A guard
// (gesture_guard.hpp) watches for the person's own hand meanwhile; a
// gesture stops at its next step when the person moves or clicks.
//
// Gestures are synchronous and run on blocking threads that hold a desktop
// lease; every event goes through the broker.
#include <chrono>
#include <cstdint>
#include <utility>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "os_tools/gesture_guard.hpp"
#include "os_tools/held_inputs.hpp"
#include "os_tools/pointer_paths.hpp"
#include "os_tools/stroke_geometry.hpp"
#include "os_tools/synthetic_events.hpp"

namespace cvn::os_tools {

// The pointer cannot be read or placed.
extern const char* const kPointerUnreachable;

// ---- gestures

Result<ScreenPoint> move_mouse(int x, int y);
Result<ScreenPoint> click_mouse(std::optional<ScreenPoint> target, MouseButton button, std::uint32_t count);
Result<ScreenPoint> scroll_mouse(std::optional<ScreenPoint> target, std::int32_t horizontal, std::int32_t vertical);

struct DragRequest {
  ScreenPoint start;
  std::vector<ScreenPoint> waypoints;
  ScreenPoint end;
  MouseButton button = MouseButton::left;
  std::vector<std::string> modifiers;  // key code names
  enum class ModifiersAt : std::uint8_t { press, drag };
  ModifiersAt modifiers_at = ModifiersAt::press;
  std::uint32_t hold_ms = 0;
  std::uint32_t hover_ms = 0;
};
struct DragOutcome {
  ScreenPoint end;
  bool guarded = false;
};
Result<DragOutcome> drag_mouse(const DragRequest& request, const StopTest& stop);

struct DrawOutcome {
  std::size_t strokes = 0;
  std::size_t points = 0;
  double seconds = 0;
  bool guarded = false;
};
Result<DrawOutcome> draw_strokes(const std::vector<Stroke>& strokes, bool smoothing, MouseButton button,
                                 const StopTest& stop, std::chrono::milliseconds budget);

// ---- building blocks

Result<ScreenPoint> read_pointer_position();
std::optional<ScreenPoint> read_cursor_position();
Result<ScreenPoint> glide_pointer_to(int x, int y, GestureGuard* guard, const StopTest& stop);
Result<ScreenPoint> move_pointer_exactly(int x, int y, bool uncoalesced, GestureGuard* guard, const StopTest& stop,
                                         bool check_stops);
Status play_pointer_path(const std::vector<ScreenPoint>& points, bool uncoalesced, GestureGuard* guard,
                         const StopTest& stop, bool check_stops);
Status wait_with_stop_checks(std::int64_t ms, GestureGuard* guard, const StopTest& stop);
void wait_for_pointer_at(int x, int y, int tolerance, std::chrono::milliseconds limit, GestureGuard* guard);

// One button event at a point, with the own-input marker (buttons 0 left,
// 1 middle, 2 right); whether it went out.
bool send_button_at(MouseButton button, bool down, int x, int y);

// A pressed button; dropping it unreleased lets go where the pointer is.
class HeldButton {
 public:
  HeldButton(GestureGuard* guard, MouseButton button) : guard_(guard), button_(button) {}
  HeldButton(HeldButton&& o) noexcept : guard_(o.guard_), button_(o.button_), released_(std::exchange(o.released_, true)) {}
  HeldButton& operator=(HeldButton&&) = delete;
  ~HeldButton();
  MouseButton button() const { return button_; }
  GestureGuard* guard() const { return guard_; }
  void mark_released() { released_ = true; }

 private:
  GestureGuard* guard_;
  MouseButton button_;
  bool released_ = false;
};
Result<HeldButton> press_mouse_button(MouseButton button, int x, int y, GestureGuard* guard);
Status release_held_button(HeldButton& held, int x, int y);
Status release_button_verified(MouseButton button, int x, int y, GestureGuard* guard);
// On X the guard only watches: the person's click already reached its
// window, so there is nothing to give back.
void restore_swallowed_button(GestureGuard* guard);

Status space_from_previous_click(int x, int y, GestureGuard* guard, const StopTest& stop);
// Refuses a path that crosses this program's own windows.
Status path_hits_own_window(const std::vector<ScreenPoint>& points);
// Hz of the monitor nearest the point; 60 when it cannot be read.
double monitor_refresh_rate(int x, int y);

// For tests: forget the last click.
void forget_last_click();

}  // namespace cvn::os_tools
