#pragma once
// A sub-agent run: one delegated subtask worked on by its own small loop of
// model calls and tool calls, inside the current run (its stop, its spend,
// its browser). It talks to the page only through model-switch notices and
// hands one outcome back to its caller: the report, what it cost, a short
// trail of what it did and why it stopped early.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "brain/agent/agent_turn.hpp"
#include "brain/agent/cost_records.hpp"
#include "brain/agent/pricing.hpp"
#include "brain/providers/messages.hpp"
#include "brain/settings/agent_registry.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::agent {

inline constexpr std::uint32_t kSubAgentDepthLimit = 2;
inline constexpr std::uint32_t kSubAgentDefaultSteps = 8;
inline constexpr std::size_t kTrailLines = 12;
inline constexpr std::size_t kTrailLineChars = 300;
inline constexpr std::size_t kSubAgentInstructionChars = 8000;

struct SubAgentRequest {
  std::shared_ptr<brain::Brain> brain;
  boost::json::array seed_messages;  // before the subtask
  std::string subtask;
  boost::json::value parent_settings;  // with its hidden keys; the run works on a copy
  boost::json::value permission_source;  // its `permission` is read when no agent is given
  std::optional<brain::AgentDefinition> agent;  // none: the default sub-agent
  std::optional<PriceTable> cloud_prices;
  TurnCallSettings call;  // where the model calls go
};

struct SubAgentOutcome {
  std::string text;  // the report for the parent, with its notes
  ExecutionCost cost;
  std::vector<std::string> trail;  // oldest first, at most 12
  std::optional<std::string> stop_reason;
  std::optional<boost::json::value> cli_session;
  double cost_euro = 0;
  std::uint32_t steps = 0;
  bool stopped_at_limit = false;
  bool forced_final = false;
  // The final reply without the notes, and whether the model produced one.
  std::string reply;
  bool replied = false;
};

// Runs to the end unless the current run is stopped.
boost::asio::awaitable<SubAgentOutcome> run_sub_agent(SubAgentRequest request);

// `maxSteps` when 1 to 7, else 8; an agent's own cap above 0 replaces it, at most 120.
std::uint32_t sub_agent_step_limit(const boost::json::value& settings, const brain::AgentDefinition* agent);
// The depth the run takes: the parent's `_subDepth` plus 1 (1 when absent or not a whole number).
std::uint32_t sub_agent_depth(const boost::json::value& parent_settings);
// The paragraphs after the base prompt: the depth's role, the step budget, the agent.
std::string sub_agent_prompt_tail(std::uint32_t depth, std::uint32_t step_limit, const brain::AgentDefinition* agent);

// {title, agent} of one task object for listing: the title collapsed and cut
// to 80 characters, the agent trimmed or "default sub-agent".
boost::json::object summarize_delegated_task(const boost::json::value& task);

// The pricing of one sub-agent answer: provider and model from its serving
// model when that parses, else the given ones; `pricing` unless the call went
// through the ChatGPT sign-in of OpenAI, then `chatgpt_pricing`.
ModelCallPricing subagent_call_cost(const providers::ModelReply& answer, const std::string& provider,
                                    const std::string& model, const boost::json::value& settings,
                                    const PricingSettings& pricing, const PricingSettings& chatgpt_pricing,
                                    const PriceTable* cloud_prices);

}  // namespace cvn::agent
