// The tool calls of one answer: one after the other in the model's order,
// each answered even when a stop skips it, so every call id gets a result.
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "brain/agent/browser_waits.hpp"
#include "brain/agent/fresh_read.hpp"
#include "brain/agent/run_registry.hpp"
#include "brain/agent/step_notes.hpp"
#include "brain/agent/turn_messages.hpp"
#include "brain/agent/turn_state.hpp"
#include "brain/brain.hpp"
#include "brain/chat/failure_hints.hpp"
#include "brain/chat/notices.hpp"
#include "rt/time.hpp"

// Asio frees its coroutine frames with the matching aligned delete; GCC 12
// cannot see through that pairing once it inlines the allocator.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace cvn::agent {

namespace bj = boost::json;

namespace {

constexpr std::string_view kRepeatStop =
    "Stopped: the same action ran {} times without getting anywhere. Auto-switch keeps a task going, but not round "
    "in a loop — say how to proceed, or type \"continue\".";
constexpr std::string_view kStepLimitReached =
    "Reached the step limit ({} actions). Type \"continue\" to keep going, or raise the limit in Settings → "
    "Behavior.";

std::uint64_t ms_between(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return static_cast<std::uint64_t>(
      std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count(), 0));
}

bj::object result_object(const ToolCallResult& r) {
  bj::object o{{"id", r.id}, {"name", r.name}, {"content", r.content}};
  if (r.image) o["image"] = *r.image;
  return o;
}

}  // namespace

boost::asio::awaitable<bool> run_tool_batch(TurnState& turn, std::vector<providers::ToolCall> calls) {
  auto& brain = *turn.brain;
  const auto& clock = turn.call.clock ? *turn.call.clock : rt::system_clock();
  auto hooks = agent_hooks(brain);
  bj::array results;
  std::vector<std::uint64_t> tool_ms;
  std::uint64_t pause_ms = 0;
  bool stopped = false;

  for (std::size_t i = 0; i < calls.size(); ++i) {
    const auto& call = calls[i];
    // Once a stop is seen, every later call is skipped too.
    stopped = stopped || current_run_stop_requested(brain) || turn.stop.is_cancelled();
    if (stopped) {
      results.push_back(bj::object{{"id", call.id}, {"name", call.name}, {"content", kStoppedByUser}});
      tool_ms.push_back(0);
      continue;
    }
    const auto started = clock.mono_now();
    auto op = hooks->execute_tool_call(brain, call, turn.settings);
    auto result = co_await std::move(op);
    tool_ms.push_back(ms_between(started, clock.mono_now()));

    const auto repeat = record_repeat_call(turn.repeats, call.name, call.args, turn.auto_switch);
    if (repeat.ends_as_loop && !turn.repeat_stop) {
      turn.repeat_stop = true;
      turn.repeat_count = repeat.pair.consecutive >= 5 ? repeat.pair.consecutive : repeat.pair.total;
    }
    if (turn.decisions) {
      ReviewedCall reviewed{call, turn.step_index + 1, repeat.pair.consecutive, turn.repeat_stop};
      auto review = review_failed_call(turn.adviser_run(), turn.repeats, std::move(reviewed), std::move(result));
      result = co_await std::move(review);
    }
    result.content = prepend_note(result.content, repeat.note);
    results.push_back(result_object(result));

    if (more_calls_after_page_action(call.name, i, calls.size())) {
      const auto pause_start = clock.mono_now();
      auto pause = humanized_pause(brain, turn.settings);
      co_await std::move(pause);
      pause_ms += ms_between(pause_start, clock.mono_now());
    }
  }

  std::vector<StepToolCall> step_calls;
  for (const auto& c : calls) step_calls.push_back({c.name, c.args});
  std::optional<std::string> agent_key;
  if (turn.agent) agent_key = turn.agent->key;
  auto fresh_op = read_page_after_actions(brain, std::move(agent_key), std::move(step_calls), results);
  const auto fresh = co_await std::move(fresh_op);
  if (fresh.found && fresh.index < tool_ms.size()) tool_ms[fresh.index] += fresh.ms;

  drop_older_pictures(results);
  turn.append_message(tool_results_record(std::move(results), tool_ms, pause_ms));

  if (turn.repeat_stop) {
    chat::post_ui_info(brain, fmt::format(fmt::runtime(kRepeatStop), turn.repeat_count), "warn");
    co_return false;
  }
  if (turn.too_many_switches) {
    chat::post_ui_error(brain, kSwitchLoopError);
    co_return false;
  }
  if (turn.step_limit == static_cast<std::int64_t>(turn.step_index) + 1) {
    turn.step_limit_reached = true;
    chat::post_ui_info(brain, fmt::format(fmt::runtime(kStepLimitReached), turn.step_limit), "warn");
    co_return false;
  }
  co_return true;
}

}  // namespace cvn::agent
