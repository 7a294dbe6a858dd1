#pragma once
// The agent's desktop tools once a call was admitted: click, drag, draw,
// scroll, keys and screenshots, each told back in one sentence, and the
// follow-ups that attach a fresh picture of the screen to the reply. Mouse,
// keyboard and screen work runs on the blocking pool with a copy of the
// task's desktop lease installed on that thread, so input that takes
// seconds never holds up the runtime.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "common/result.hpp"
#include "common/tool_output.hpp"
#include "os_tools/drawing_plan.hpp"
#include "os_tools/pointer_gestures.hpp"
#include "os_tools/screenshots.hpp"
#include "rt/cancel.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::os_tools {

// A body's sentence, or its error sentence.
using ActionOutcome = Result<std::string>;

// ---- texts

// "image (x, y) = screen (x, y)" or "screen (x, y)".
std::string describe_pointer_position(const PointMapping& mapping);
// Empty unless the picture the point was read from is stale.
std::string describe_screenshot_age(const PointMapping& mapping);
// "middle" and "right" exactly; anything else is the left button.
MouseButton parse_button_name(std::string_view name);
std::string_view button_name(MouseButton button);

struct ScrollRequest {
  std::string direction;  // "up", "down", "left" or "right"
  std::int64_t amount = 3;
};
// An unknown direction scrolls down; the amount is kept to 1..30 notches.
ScrollRequest parse_scroll_request(std::string_view direction, std::int64_t amount);

ScreenshotScope parse_screenshot_scope(std::string_view word);

// ---- bodies

boost::asio::awaitable<ActionOutcome> run_system_click(std::optional<double> x, std::optional<double> y,
                                                       std::string button, bool double_click);

// A drag as the planner hands it over.
struct DragPlan {
  DragRequest request;
  PointMapping start;
  PointMapping end;
  std::size_t waypoints = 0;
  bool short_drag = false;
  std::int32_t drag_distance = 0;  // px
  MouseButton button = MouseButton::left;
};
// `run_stop`: the stop signal of the run the call belongs to.
boost::asio::awaitable<ActionOutcome> run_system_drag(DragPlan plan, std::optional<rt::CancelToken> run_stop);
boost::asio::awaitable<ActionOutcome> run_draw_plan(DrawPlan plan, std::optional<rt::CancelToken> run_stop);

boost::asio::awaitable<ActionOutcome> run_system_scroll(std::optional<double> x, std::optional<double> y,
                                                        std::string direction, std::int64_t amount);
boost::asio::awaitable<ActionOutcome> run_system_press_keys(std::optional<std::string> keys);

// {content, image} or the failure sentence as a JSON string.
boost::asio::awaitable<boost::json::value> run_screenshot_desktop(std::string scope,
                                                                  std::optional<ZoomRegion> region);

// ---- follow-ups

// The picture of the screen as it is now, the same view as the last
// screenshot, taken on the blocking pool under the task's lease.
boost::asio::awaitable<Result<ScreenshotResult>> repeat_screenshot_blocking();

// `_noScreenPicture` true-like refuses; else a `visionEnabled` of exactly
// false refuses; else pictures are allowed.
bool screen_pictures_allowed(const boost::json::object& settings);
std::string join_text_and_hint(const ActionOutcome& outcome, std::string_view hint);
boost::json::value settled_view_output(std::string_view action, const std::optional<ScreenshotResult>& capture,
                                       std::string_view hint);

struct FollowUpTimings {
  int settle_passes = 3;
  std::chrono::milliseconds settle_budget{1200};
  std::chrono::milliseconds settle_wait{120};
  std::chrono::milliseconds gesture_wait{150};
};

// After a click, a scroll or keys: only under System control "auto", a
// picture once two in a row come out the same (or the passes run out).
struct SettleContext {
  std::string mode;                        // System control
  boost::json::object settings;            // the call's settings
  std::optional<rt::CancelToken> run_stop;
  FollowUpTimings timings;
};
boost::asio::awaitable<common::ToolOutput> settle_and_recapture(ActionOutcome outcome, std::string hint,
                                                                SettleContext context);
// The same, reading the mode from the settings document and the current
// run's stop signal.
boost::asio::awaitable<common::ToolOutput> settle_and_recapture(brain::Brain& brain, ActionOutcome outcome,
                                                                std::string hint, boost::json::object settings);

// After a drag or a drawing: one picture 150 ms later, whatever the mode.
boost::asio::awaitable<common::ToolOutput> recapture_after_gesture(ActionOutcome outcome, std::string hint,
                                                                   boost::json::object settings,
                                                                   FollowUpTimings timings = {});

}  // namespace cvn::os_tools
