#pragma once
// What the set-up of a turn hands to its step loop, tool batches and end:
// one per turn, owned by the turn's task, dropped when the turn ends.
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "brain/agent/adviser_points.hpp"
#include "brain/agent/agent_turn.hpp"
#include "brain/agent/pricing.hpp"
#include "brain/agent/step_notes.hpp"
#include "brain/providers/messages.hpp"
#include "brain/providers/model_target.hpp"
#include "brain/providers/provider_attempt.hpp"
#include "brain/settings/agent_registry.hpp"
#include "rt/cancel.hpp"

namespace cvn::agent {

inline constexpr std::int64_t kUnlimitedSteps = std::numeric_limits<std::int64_t>::max();
inline constexpr std::uint32_t kAgentStepCeiling = 120;
inline constexpr std::int64_t kDefaultMaxSteps = 40;
inline constexpr double kDefaultTaskBudgetEuro = 2.0;

inline constexpr std::string_view kStopped = "Stopped.";
inline constexpr std::string_view kDailyBudgetSpent =
    "{} has spent its daily budget (€{} of €{}). Raise it in Settings → Agents or wait for tomorrow.";
inline constexpr std::string_view kStoppedByUser = "Stopped by the user.";
inline constexpr std::string_view kSwitchLoopError =
    "Stopped: the connected models kept failing one after another, so Auto-switch ended this task instead of going "
    "round again.";

enum class TurnEnd { finished, stopped, failed, limit };

struct TurnState {
  std::shared_ptr<brain::Brain> brain;
  TurnCallSettings call;
  TurnRequest request;
  std::optional<brain::AgentDefinition> agent;
  boost::json::value settings;  // the turn's own copy, never written back
  bool pinned = false;
  bool auto_switch = false;
  std::string provider;
  std::string conversation_id;
  std::string run_id;
  bool running_posted = false;
  rt::CancelToken stop;
  boost::json::array files;
  std::string route_class;
  std::vector<providers::ModelTarget> chain;
  std::uint32_t chain_length = 1;
  std::uint32_t switches = 0;
  bool too_many_switches = false;
  double budget = 0;
  double spent = 0;
  bool metered = false;
  std::optional<PriceTable> prices;
  boost::json::array messages;
  std::string system_prompt;
  std::string context;
  boost::json::array tools;
  std::int64_t step_limit = kDefaultMaxSteps;
  std::shared_ptr<RavikTurnContext> decisions;  // none: the adviser takes no part
  AdviserCounts adviser_counts;

  // ---- the step loop
  std::uint32_t step_index = 0;
  bool daily_exhausted = false;
  providers::MonoInstant step_start{};
  std::atomic<std::uint64_t> first_token_ms{0};
  std::atomic<bool> text_streamed{false};
  std::atomic<bool> thinking_streamed{false};
  bool fallback_notice_shown = false;
  std::uint32_t finish_checks = 0;
  std::uint32_t tool_calls_at_check = 0;
  bool step_limit_reached = false;

  // ---- tool batches
  RepeatCounter repeats;
  bool repeat_stop = false;
  std::uint32_t repeat_count = 0;

  std::optional<std::string> agent_label() const;
  std::string agent_label_or_empty() const { return agent_label().value_or(""); }
  providers::ModelCallEnv call_env() const;
  std::uint64_t ms_since_step_start() const;
  AdviserRun adviser_run() {
    return AdviserRun{*brain, decisions, decisions ? decisions->counts : adviser_counts, agent ? &*agent : nullptr, settings};
  }
  // Appends and saves; the save posts the conversation's preview.
  void append_message(boost::json::object record);
};

// The loop of model calls and tool batches after the set-up.
boost::asio::awaitable<TurnEnd> run_turn_steps(TurnState& turn);
// The calls of one answer, in order; true when the turn goes on.
boost::asio::awaitable<bool> run_tool_batch(TurnState& turn, std::vector<providers::ToolCall> calls);
// Once per turn that posted `running`.
boost::asio::awaitable<void> finish_turn(TurnState& turn);

}  // namespace cvn::agent
