#pragma once
// Ravik inside agent turns: the first-tool decision, the observation of a
// failed tool result, delegation routing, and the slots of the agent turn
// they fill.
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include "brain/agent/agent_hooks.hpp"
#include "brain/agent/run_context.hpp"
#include "cvn-types/decision.hpp"

namespace cvn::ravik {

using agent::RavikTurnContext;

// The tools that may be prepared as a first tool, and whose failures count as read-only.
std::span<const std::string_view> read_only_tool_names();

// Assisted: the tool Ravik chose and may be prepared; shadow: asked in the
// background, none at once.
boost::asio::awaitable<std::optional<agent::PreparedCall>> decide_first_tool(
    brain::Brain& brain, std::shared_ptr<RavikTurnContext> context, std::string task,
    std::vector<boost::json::object> tools, std::size_t messages);

// The observation of a failed call the turn found due for review.
boost::asio::awaitable<agent::AdviserReview> observe_tool_result(brain::Brain& brain,
                                                                 std::shared_ptr<RavikTurnContext> context,
                                                                 agent::ReviewRequest review);

// One subject "t{i+1}" per index: title, a line break, instructions; redacted
// to the smaller of `limit` and 2000.
std::vector<types::DecisionSubject> build_task_subjects(std::span<const boost::json::object> tasks,
                                                        std::span<const std::size_t> indices, std::size_t limit);

// Which agent option ("a1", ...) Ravik picks for each task; assisted only
// answers, shadow logs.
boost::asio::awaitable<std::vector<std::optional<std::string>>> route_subtasks(brain::Brain& brain,
                                                                             std::string conversation,
                                                                             std::vector<std::string> tasks,
                                                                             std::vector<std::string> options,
                                                                             bool assisted);

// Fills the adviser slots of the agent turn.
void fill_adviser_hooks(agent::AgentHooks& hooks);

}  // namespace cvn::ravik
