#pragma once
// The one way any caller runs a tool call (agent turns, sub-agents, the
// program's own MCP server, workflow nodes, the adviser, computer use):
// the acting agent is set as the task's trusted permission context, the
// plugin route is asked, and the call takes the governed path (rules,
// gates, cards, the desktop-control stage, the dispatcher). Refusals are
// results, never failures of the call.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "brain/providers/messages.hpp"
#include "brain/settings/permission_policy.hpp"
#include "brain/tools/dispatcher.hpp"
#include "brain/tools/governed_hooks.hpp"
#include "rt/scope.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::tools {

// The trusted permission context of a tool call: the acting agent's id
// (none for the person's own runs). Present only inside execute_tool_call.
using TrustedToolContext = ActingAgent;

// Where a call came from: unset for chats and agent runs, kOriginMcpApp for
// an app connected to the program's own MCP server, kOriginTryRun for a
// Try run of the Plugins page.
struct ToolCallOrigin {
  using value_type = std::uint8_t;
};
template <class T>
boost::asio::awaitable<T> with_call_origin(std::uint8_t origin, boost::asio::awaitable<T> op) {
  auto scope = rt::current_scope()->with<ToolCallOrigin>(origin);
  co_return co_await rt::within(std::move(scope), std::move(op));
}

// Set on a call from the web account that the person already approved at
// its gate: the rules' "ask" is answered by that approval, so no second card
// shows; a deny still refuses.
struct ApprovedByRemoteGate {
  using value_type = bool;
};
template <class T>
boost::asio::awaitable<T> with_remote_gate_approval(boost::asio::awaitable<T> op) {
  auto scope = rt::current_scope()->with<ApprovedByRemoteGate>(true);
  co_return co_await rt::within(std::move(scope), std::move(op));
}

// The twelve tools whose successful run counts as an action of the run.
bool is_acting_tool(std::string_view name);
// Refusal texts of the system gates and the desktop stage.
bool is_system_refusal_text(std::string_view text);

// An address kept when it has a scheme followed by "//" or begins with
// "about:", "chrome:" or "edge:" (any case); any other text gets "https://".
std::string normalize_navigation_url(std::string_view url);
// A site-relative `url` (one leading "/", not "//") resolved against an
// http(s) page; none when it is not site-relative, the page is not http(s),
// or the result leaves the page's origin.
std::optional<std::string> resolve_site_relative(std::string_view url, std::string_view page_url);

// The host of the page the tool acts on; empty when it has none.
boost::asio::awaitable<std::string> browser_action_host(brain::Brain& brain, std::string name,
                                                        boost::json::value args);
// The arguments with a site-relative navigation `url` made absolute.
boost::asio::awaitable<boost::json::value> resolve_relative_navigation(brain::Brain& brain, std::string name,
                                                                       boost::json::value args);
// The label of the element a click, fill or select_option names by index.
std::optional<std::string> indexed_element_label(brain::Brain& brain, const providers::ToolCall& call);

// A note to give the model when the person declines a card of that run
// (handed out once).
void set_run_decline_note(brain::Brain& brain, const std::string& run_id, std::string note);
std::optional<std::string> take_current_run_decline_note(brain::Brain& brain);

boost::asio::awaitable<ToolResult> execute_tool_call(brain::Brain& brain, brain::AgentSelector selector,
                                                     providers::ToolCall call, boost::json::object settings,
                                                     bool post_tool_events);
// What runs a call once the governed path allowed it; empty: the
// desktop-control stage and the dispatcher.
using GovernedBody = std::function<boost::asio::awaitable<common::ToolOutput>(
    brain::Brain&, std::string name, boost::json::value args, boost::json::object settings)>;
// The governed path of one call (after the plugin route).
boost::asio::awaitable<ToolResult> run_governed_tool(brain::Brain& brain, brain::AgentSelector selector,
                                                     providers::ToolCall call, boost::json::object settings,
                                                     bool post_tool_events, GovernedBody body = {});

// The tool definitions of a turn.
std::vector<boost::json::object> collect_agent_tools(brain::Brain& brain, const boost::json::value& settings);
// A tool of a plugin-hub server: "mcp__" and at least 5 characters, hub on.
bool is_hub_mcp_tool(brain::Brain& brain, std::string_view name);
std::vector<boost::json::object> copy_mcp_tool_list(brain::Brain& brain);

}  // namespace cvn::tools
