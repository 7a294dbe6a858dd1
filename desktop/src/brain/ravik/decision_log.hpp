#pragma once
// The decision log: one entry per question asked, one outcome per decision
// whose effect shows later, the ring of the last 200 values written to the
// store key `ravikDecisionLog`, the pending decisions of a turn, and the
// triage of a finished turn's events.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "brain/agent/run_context.hpp"
#include "brain/providers/messages.hpp"
#include "brain/ravik/client.hpp"

namespace cvn::ravik {

using agent::RavikTurnContext;

inline constexpr std::size_t kDecisionRingSize = 200;
inline constexpr std::uint32_t kDecisionsPerContext = 12;

std::string_view ravik_mode_name(RavikMode mode);

struct DecisionEntryInput {
  std::string id;
  std::string purpose;
  RavikMode mode = RavikMode::off;
  std::string conv;
  std::string turn;
  std::optional<boost::json::object> extra;
  std::uint64_t options = 0;
  const RavikDecideOutcome* outcome = nullptr;     // required
  const types::DecisionAnswer* answer = nullptr;   // the matched answer, read only
  std::optional<types::AnswerVerdict> verdict;
  std::optional<std::string> selected;             // the flow's name for the chosen option
  std::string action;                              // "advice", "prepared", "noted", ...
};
boost::json::object build_ravik_decision_entry(const DecisionEntryInput& in);

boost::json::object build_ravik_decision_outcome(std::string_view conv, std::string_view id, std::string_view outcome,
                                                 const std::optional<std::string>& actual);

// Builds the outcome, pushes a copy into the ring and returns it (posts nothing).
boost::json::object record_ravik_outcome(brain::Brain& brain, std::string_view conv, std::string_view id,
                                         std::string_view outcome, const std::optional<std::string>& actual = {});

void push_ravik_decision_log(brain::Brain& brain, boost::json::value value);
// Writes the ring to the store when something was pushed since the last flush.
void flush_ravik_decision_log(brain::Brain& brain);
// A copy of the ring, oldest first.
boost::json::array ravik_decision_log_snapshot(brain::Brain& brain);

void register_pending_ravik_decision(RavikTurnContext& context, std::string id, std::optional<std::string> expected);
// Settles every pending decision from the tool calls of the model's reply.
void settle_pending_ravik_decisions(brain::Brain& brain, RavikTurnContext& context,
                                    std::span<const providers::ToolCall> calls);
// Ends every pending decision ("ended") and flushes the log.
void end_pending_ravik_decisions(brain::Brain& brain, RavikTurnContext& context);

// The triage of a finished turn, in the background; none: the turn was cancelled.
void spawn_ravik_log_triage(std::shared_ptr<brain::Brain> brain, std::shared_ptr<RavikTurnContext> context,
                            std::optional<std::string> events);
boost::asio::awaitable<void> run_ravik_log_triage(std::shared_ptr<brain::Brain> brain,
                                                  std::shared_ptr<RavikTurnContext> context,
                                                  std::optional<std::string> events);

}  // namespace cvn::ravik
