#pragma once
// Delegation to sub-agents: the `spawn_subagents` tool. The subtasks of the
// call run as sub-agent runs inside the current run, in parallel (those
// that may use the screen one at a time) or as a chain that hands each step
// the previous result; the page hears when each starts and ends, and the
// model gets one text with every result.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "brain/agent/sub_agent.hpp"
#include "brain/settings/agent_registry.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::agent {

inline constexpr std::uint32_t kDefaultMaxSubagents = 3;
inline constexpr std::uint32_t kPoolWorkers = 4;
inline constexpr std::size_t kRoutedSubtasks = 6;

inline constexpr std::string_view kNoSubtasks =
    "No sub-agent tasks provided. Each task needs instructions (and a title).";
inline constexpr std::string_view kDelegationNotApproved =
    "The user did not approve delegating this work to sub-agents. Do it yourself, or ask how to proceed.";

// One kept subtask.
struct DelegatedTask {
  std::optional<brain::AgentDefinition> agent;  // none: the default sub-agent
  std::string title;
  std::string instructions;
  std::string asked_for;  // the task's own `agent` when it named no eligible agent
  bool routed = false;
  bool touches_screen = false;
  std::string kind;  // "task" or "chain"
  std::size_t index = 0;
  std::size_t count = 0;
};

// `maxSubagents` as a non-negative whole number, else 3.
std::uint32_t read_max_subagents(const boost::json::value& settings);
// The first `max` subtask objects of the list that have instructions, each
// with its `title` made text ("Subtask N" or "Step N" when empty) and trimmed.
std::vector<boost::json::object> kept_subtasks(const boost::json::value& list, std::uint32_t max, bool chain);
// The agents a subtask may name: every definition whose mode is not "primary".
std::vector<brain::AgentDefinition> eligible_agents(const std::vector<brain::AgentDefinition>& registry);
// The option an adviser answer names: "a" and a decimal n (an optional
// "+") with 1 <= n <= options; its 0-based place.
std::optional<std::size_t> adviser_option_pick(std::string_view answer, std::size_t options);
// The tools that act on a page, and those that act on the desktop.
bool is_browser_tool(std::string_view name);
bool is_desktop_tool(std::string_view name);
// The agent's tools may act on a page or, unless `osAutomation` is "off", on the desktop.
bool task_touches_screen(const brain::AgentDefinition* agent, const boost::json::value& settings);

// The tool's answer for the model; never fails.
boost::asio::awaitable<std::string> delegate_to_sub_agents(std::shared_ptr<brain::Brain> brain,
                                                           boost::json::value args, boost::json::value settings);

// The employee check, then the sub-agent run inside the agent's scope:
// the entry through which other parts run an agent on one task. `history`
// comes before the task (none for a delegated subtask).
boost::asio::awaitable<SubAgentOutcome> verify_employee_for_run(std::shared_ptr<brain::Brain> brain,
                                                                std::optional<brain::AgentDefinition> agent,
                                                                std::string instructions,
                                                                boost::json::value settings,
                                                                std::optional<PriceTable> cloud_prices = std::nullopt,
                                                                boost::json::array history = {});

}  // namespace cvn::agent
