#include "os_tools/desktop_actions.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

#include <boost/json/array.hpp>
#include <fmt/format.h>

#include "brain/agent/run_registry.hpp"
#include "brain/brain.hpp"
#include "brain/settings/permission_policy.hpp"
#include "brain/settings/settings_store.hpp"
#include "common/base64.hpp"
#include "common/text.hpp"
#include "os_tools/desktop_broker.hpp"
#include "os_tools/key_chords.hpp"
#include "os_tools/keyboard_input.hpp"
#include "os_tools/pointer_paths.hpp"
#include "rt/blocking.hpp"
#include "rt/scope.hpp"
#include "rt/time.hpp"

// Asio frees its coroutine frames with the function that matches their
// aligned allocation; GCC 12 cannot see through that pairing and warns falsely.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace cvn::os_tools {

namespace asio = boost::asio;
namespace bj = boost::json;

namespace {

constexpr std::string_view kSettledNote =
    " Same view after the screen settled. If nothing changed yet, the app may still be working; take a screenshot "
    "before repeating anything; never repeat a send or submit on this picture alone.";
constexpr std::string_view kGestureNote =
    " Compare it with what this step was meant to produce. If it is wrong, undo it now (ctrl+z in most apps, once "
    "per wrong action), look again, and change the plan before retrying.";

std::string failure_text(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return std::string("the desktop work failed: ") + ex.what();
  } catch (...) {
    return "the desktop work failed";
  }
}

// Runs `fn` on the blocking pool with a copy of the task's desktop lease
// installed on that thread. What escapes `fn` becomes a failure sentence.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> run_desktop_work(F fn) {
  using R = std::invoke_result_t<F&>;
  auto lease = rt::scope_value<TaskDesktopLease>();
  auto work = rt::run_blocking([lease = std::move(lease), fn = std::move(fn)]() mutable -> R {
    ThreadLeaseGuard guard = lease ? install_thread_lease(*lease) : ThreadLeaseGuard(current_thread_lease());
    try {
      return fn();
    } catch (...) {
      return fail(failure_text(std::current_exception()));
    }
  });
  co_return co_await std::move(work);
}

// Raised when the body stops waiting for its gesture, also when the body is
// dropped while it waits, so the gesture stops at its next check.
struct AbandonOnExit {
  std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(false);
  ~AbandonOnExit() { flag->store(true); }
};

StopTest gesture_stop_test(const std::optional<DesktopLease>& lease, std::shared_ptr<std::atomic<bool>> abandon,
                           std::optional<rt::CancelToken> run_stop) {
  return [stop = lease ? lease->stop : StopFlag(), has_lease = lease.has_value(), abandon = std::move(abandon),
          run_stop = std::move(run_stop)] {
    return !has_lease || (stop && stop->load()) || abandon->load() || (run_stop && run_stop->is_cancelled());
  };
}

bj::value picture_value(const std::string& png) {
  return bj::object{{"mediaType", "image/png"}, {"data", common::base64_encode(png)}};
}

bool true_like(const bj::value& v) {
  switch (v.kind()) {
    case bj::kind::bool_: return v.get_bool();
    case bj::kind::int64: return v.get_int64() != 0;
    case bj::kind::uint64: return v.get_uint64() != 0;
    case bj::kind::double_: return v.get_double() != 0;
    case bj::kind::string: return !v.get_string().empty();
    case bj::kind::array:
    case bj::kind::object: return true;
    case bj::kind::null: return false;
  }
  return false;
}

}  // namespace

// ---- texts

std::string describe_pointer_position(const PointMapping& m) {
  if (m.kind == PointMapping::Kind::mapped)
    return fmt::format("image ({}, {}) = screen ({}, {})", m.image_x, m.image_y, m.screen_x, m.screen_y);
  return fmt::format("screen ({}, {})", m.screen_x, m.screen_y);
}

std::string describe_screenshot_age(const PointMapping& m) {
  if (!m.stale_age) return {};
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*m.stale_age).count();
  const std::string age =
      seconds < 120 ? fmt::format("{} seconds", seconds) : fmt::format("{} minutes", seconds / 60);
  return fmt::format(" Note: that screenshot is {} old — take a new one if the screen has changed.", age);
}

MouseButton parse_button_name(std::string_view name) {
  if (name == "middle") return MouseButton::middle;
  if (name == "right") return MouseButton::right;
  return MouseButton::left;
}

std::string_view button_name(MouseButton button) {
  switch (button) {
    case MouseButton::middle: return "middle";
    case MouseButton::right: return "right";
    case MouseButton::left: break;
  }
  return "left";
}

ScrollRequest parse_scroll_request(std::string_view direction, std::int64_t amount) {
  ScrollRequest r;
  r.direction = direction == "up" || direction == "left" || direction == "right" ? std::string(direction) : "down";
  r.amount = std::clamp<std::int64_t>(amount, 1, 30);
  return r;
}

ScreenshotScope parse_screenshot_scope(std::string_view word) {
  const std::string w = common::ascii_lower(common::trim_unicode(word, common::InvalidBytes::keep));
  if (w == "all" || w == "desktop" || w == "everything" || w == "all-screens" || w == "all_screens")
    return ScreenshotScope::all_screens;
  if (w == "window" || w == "front-window" || w == "active-window" || w == "active_window")
    return ScreenshotScope::active_window;
  return ScreenshotScope::active_screen;
}

// ---- bodies

asio::awaitable<ActionOutcome> run_system_click(std::optional<double> x, std::optional<double> y, std::string button,
                                                bool double_click) {
  std::optional<PointMapping> mapping;
  if (x && y) {
    auto mapped = map_screenshot_point(*x, *y);
    if (!mapped) co_return fail("Could not click: " + mapped.error());
    mapping = *mapped;
  }
  const MouseButton which = parse_button_name(button);
  const std::uint32_t count = double_click ? 2 : 1;
  std::optional<ScreenPoint> target;
  if (mapping) target = ScreenPoint{mapping->screen_x, mapping->screen_y};
  auto clicking = run_desktop_work([target, which, count] { return click_mouse(target, which, count); });
  const Result<ScreenPoint> at = co_await std::move(clicking);
  if (!at) co_return fail("Could not click: " + at.error());

  std::string place, notes;
  if (!mapping) {
    place = fmt::format(" at screen ({}, {})", at->x, at->y);
  } else {
    place = " at " + describe_pointer_position(*mapping);
    notes = describe_pointer_drift(ScreenPoint{mapping->screen_x, mapping->screen_y}, *at) +
            describe_screenshot_age(*mapping);
  }
  co_return fmt::format("{}licked the {} button{}.{}", double_click ? "Double-c" : "C", button_name(which), place,
                        notes);
}

asio::awaitable<ActionOutcome> run_system_drag(DragPlan plan, std::optional<rt::CancelToken> run_stop) {
  AbandonOnExit abandon;
  const StopTest stop = gesture_stop_test(rt::scope_value<TaskDesktopLease>(), abandon.flag, std::move(run_stop));
  auto dragging = run_desktop_work([request = plan.request, stop] { return drag_mouse(request, stop); });
  const Result<DragOutcome> done = co_await std::move(dragging);
  if (!done) co_return fail("Could not drag: " + done.error());

  std::string notes;
  if (plan.waypoints > 0)
    notes += fmt::format(" It passed through {} waypoint{}.", plan.waypoints, plan.waypoints == 1 ? "" : "s");
  if (plan.short_drag)
    notes += fmt::format(
        " That drag is no longer than the system's drag distance ({} px), so the app may have taken it as a click.",
        plan.drag_distance);
  if (plan.button == MouseButton::right)
    notes += " A right-button drag in a file manager ends with a menu at the drop point: take a screenshot and choose "
             "from it.";
  if (!done->guarded) notes += " Other mouse input could not be held off during this drag.";
  co_return fmt::format("Dragged with the {} button from {} to {}.{}{}{}", button_name(plan.button),
                        describe_pointer_position(plan.start), describe_pointer_position(plan.end), notes,
                        describe_pointer_drift(ScreenPoint{plan.end.screen_x, plan.end.screen_y}, done->end),
                        describe_screenshot_age(plan.end));
}

asio::awaitable<ActionOutcome> run_draw_plan(DrawPlan plan, std::optional<rt::CancelToken> run_stop) {
  AbandonOnExit abandon;
  const StopTest stop = gesture_stop_test(rt::scope_value<TaskDesktopLease>(), abandon.flag, std::move(run_stop));
  auto drawing = run_desktop_work([strokes = plan.strokes, smooth = plan.smooth, button = plan.button, stop] {
    return draw_strokes(strokes, smooth, button, stop, std::chrono::seconds(25));
  });
  const Result<DrawOutcome> done = co_await std::move(drawing);
  if (!done) co_return fail("Could not finish the drawing: " + done.error());

  std::string notes;
  if (!plan.from_screenshot)
    notes += " No screenshot had been taken, so those numbers were used as screen pixels; take one and aim with it.";
  if (!done->guarded) notes += " Other mouse input could not be held off while it drew.";
  notes += plan.age_note;
  const auto& b = plan.bounds;
  co_return fmt::format("Drew {} stroke{} with the {} button in {} ({:.0f}, {:.0f})-({:.0f}, {:.0f}), in {:.1f} s.{}",
                        done->strokes, done->strokes == 1 ? "" : "s", button_name(plan.button),
                        plan.from_screenshot ? "image" : "screen", b.min_x, b.min_y, b.max_x, b.max_y, done->seconds,
                        notes);
}

asio::awaitable<ActionOutcome> run_system_scroll(std::optional<double> x, std::optional<double> y,
                                                 std::string direction, std::int64_t amount) {
  std::optional<PointMapping> mapping;
  if (x && y) {
    auto mapped = map_screenshot_point(*x, *y);
    if (!mapped) co_return fail("Could not scroll: " + mapped.error());
    mapping = *mapped;
  }
  const ScrollRequest r = parse_scroll_request(direction, amount);
  const auto notches = static_cast<std::int32_t>(r.amount);
  std::int32_t horizontal = 0, vertical = 0;
  if (r.direction == "up") vertical = notches;
  else if (r.direction == "down") vertical = -notches;
  else if (r.direction == "right") horizontal = notches;
  else horizontal = -notches;
  std::optional<ScreenPoint> target;
  if (mapping) target = ScreenPoint{mapping->screen_x, mapping->screen_y};
  auto scrolling = run_desktop_work([target, horizontal, vertical] { return scroll_mouse(target, horizontal, vertical); });
  const Result<ScreenPoint> at = co_await std::move(scrolling);
  if (!at) co_return fail("Could not scroll: " + at.error());
  const std::string place = mapping ? "at " + describe_pointer_position(*mapping) : std::string("under the pointer");
  co_return fmt::format("Scrolled {} {} notch{} {}.{}", r.direction, r.amount, r.amount == 1 ? "" : "es", place,
                        mapping ? describe_screenshot_age(*mapping) : std::string());
}

asio::awaitable<ActionOutcome> run_system_press_keys(std::optional<std::string> keys) {
  if (!keys) co_return fail("No keys provided.");
  auto steps = parse_key_chord(*keys);
  if (!steps) {
    // The sequence parser's own refusal means neither syntax could read
    // the text; anything else is the chord's complaint about a key.
    auto sequence = parse_key_sequence(*keys);
    if (!sequence && sequence.error() == steps.error())
      co_return fail(fmt::format(
          "Could not send keys: could not read {}. Use a chord like \"ctrl+s\" or a named key like {{ENTER}}.",
          steps.error()));
    co_return fail(fmt::format("Could not send keys: {}.", steps.error()));
  }
  auto sending = run_desktop_work([steps = std::move(*steps)] { return send_key_steps(steps); });
  const Status sent = co_await std::move(sending);
  if (!sent) co_return fail("Could not send keys: " + sent.error());
  co_return "Sent keys: " + *keys;
}

asio::awaitable<bj::value> run_screenshot_desktop(std::string scope, std::optional<ZoomRegion> region) {
  const ScreenshotScope which = parse_screenshot_scope(scope);
  auto taking = run_desktop_work([which, region] { return take_desktop_screenshot(which, region); });
  const Result<ScreenshotResult> shot = co_await std::move(taking);
  if (!shot) co_return bj::value(bj::string("Could not capture the screen: " + shot.error()));
  co_return bj::value(bj::object{{"content", shot->text}, {"image", picture_value(shot->png)}});
}

// ---- follow-ups

asio::awaitable<Result<ScreenshotResult>> repeat_screenshot_blocking() {
  auto taking = run_desktop_work([] { return repeat_last_screenshot(); });
  co_return co_await std::move(taking);
}

bool screen_pictures_allowed(const bj::object& settings) {
  if (const auto* no = settings.if_contains("_noScreenPicture"); no && true_like(*no)) return false;
  const auto* vision = settings.if_contains("visionEnabled");
  return !(vision && vision->is_bool() && !vision->get_bool());
}

std::string join_text_and_hint(const ActionOutcome& outcome, std::string_view hint) {
  if (!outcome) return outcome.error();
  if (hint.empty()) return *outcome;
  return *outcome + " " + std::string(hint);
}

bj::value settled_view_output(std::string_view action, const std::optional<ScreenshotResult>& capture,
                              std::string_view hint) {
  if (!capture) return bj::string(join_text_and_hint(std::string(action), hint));
  return bj::object{{"content", std::string(action) + " " + capture->text + std::string(kSettledNote)},
                    {"image", picture_value(capture->png)}};
}

asio::awaitable<common::ToolOutput> settle_and_recapture(ActionOutcome outcome, std::string hint,
                                                         SettleContext cx) {
  if (cx.mode != "auto" || !screen_pictures_allowed(cx.settings))
    co_return common::text_tool_result(join_text_and_hint(outcome, hint));
  if (!outcome) co_return common::text_tool_result(outcome.error());
  if (!last_screenshot_geometry()) co_return common::text_tool_result(join_text_and_hint(outcome, hint));

  const auto started = std::chrono::steady_clock::now();
  std::optional<ScreenshotResult> latest;
  for (int pass = 0; pass < cx.timings.settle_passes; ++pass) {
    if (std::chrono::steady_clock::now() - started >= cx.timings.settle_budget) break;
    if (cx.run_stop) {
      auto waiting = rt::sleep(cx.timings.settle_wait, *cx.run_stop);
      const bool waited = co_await std::move(waiting);
      if (!waited) break;
    } else {
      auto waiting = rt::sleep(cx.timings.settle_wait);
      co_await std::move(waiting);
    }
    auto capturing = repeat_screenshot_blocking();
    Result<ScreenshotResult> capture = co_await std::move(capturing);
    if (!capture) break;
    if (latest && latest->png == capture->png) break;
    latest = std::move(*capture);
  }
  co_return common::tool_result_from_value(settled_view_output(*outcome, latest, hint));
}

asio::awaitable<common::ToolOutput> settle_and_recapture(brain::Brain& brain, ActionOutcome outcome, std::string hint,
                                                         bj::object settings) {
  SettleContext cx;
  cx.mode = brain::read_os_automation_mode(brain::read_settings_document(brain.store()));
  cx.settings = std::move(settings);
  cx.run_stop = agent::current_run_stop_signal(brain);
  auto settling = settle_and_recapture(std::move(outcome), std::move(hint), std::move(cx));
  co_return co_await std::move(settling);
}

asio::awaitable<common::ToolOutput> recapture_after_gesture(ActionOutcome outcome, std::string hint,
                                                            bj::object settings, FollowUpTimings timings) {
  if (!screen_pictures_allowed(settings)) co_return common::text_tool_result(join_text_and_hint(outcome, hint));
  if (!outcome) co_return common::text_tool_result(outcome.error());
  auto waiting = rt::sleep(timings.gesture_wait);
  co_await std::move(waiting);
  auto capturing = repeat_screenshot_blocking();
  const Result<ScreenshotResult> capture = co_await std::move(capturing);
  if (!capture) co_return common::text_tool_result(*outcome + " " + hint);
  co_return common::tool_result_from_value(
      bj::object{{"content", *outcome + " " + capture->text + std::string(kGestureNote)},
                 {"image", picture_value(capture->png)}});
}

}  // namespace cvn::os_tools
