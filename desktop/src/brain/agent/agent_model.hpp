#pragma once
// Small operations of a turn's set-up and steps: an agent's own model on the
// turn's settings copy, the sentences about a model switch and an empty
// reply, which agent a conversation belongs to, whether the current run has
// a browser of its own, the Tamsel run of a call, and the thin wrappers
// through which a turn reaches the plugin hub. None of them fails; a
// missing value gives the neutral answer.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "brain/agent/loop_helpers.hpp"

namespace cvn::brain {
class Brain;
struct AgentDefinition;
}  // namespace cvn::brain
namespace cvn::store {
class JsonStore;
}

namespace cvn::agent {

// The settings with the agent's model applied, and whether they changed. A
// "local/…" or "cliagent/…" route is applied as it is; a model another
// provider serves moves the settings there, except off a "custom" provider
// unless the definition's `model_explicit` says so; otherwise the model is
// set for the settings' own provider.
std::pair<boost::json::value, bool> apply_agent_model(const boost::json::value& settings,
                                                      const brain::AgentDefinition& agent);

// "<failed provider> <wording> — continuing on <new provider>."
std::string provider_failure_wording(std::string_view failed_route, std::string_view failure_kind,
                                     std::string_view new_route);
// Why a fallback happened, from the failure text, as a phrase that follows
// the model's name (" (rate-limited)", ...); empty when the text tells nothing.
std::string_view fallback_reason_phrase(std::string_view failure);

// The model's name with its first letter upper-cased, then the advice.
std::string empty_reply_warning(const std::optional<std::string>& route);
// The first character upper-cased by the full Unicode mapping ("ß" gives "SS").
std::string upper_first_letter(std::string_view text);

// The `agent` of the conversation with that id, trimmed, when not empty.
std::optional<std::string> conversation_agent(const store::JsonStore& store, std::string_view conversation);
// conversation_agent, else the stored `activeAgent` text, else "".
std::string conversation_agent_or_active(const store::JsonStore& store, std::string_view conversation);

// The current run has a browser session of its own or may get one.
bool current_run_uses_own_browser(brain::Brain& brain);
// The Tamsel run record of the current task for the call's `_tamselRun`.
std::optional<boost::json::object> tamsel_run_of_current_task(brain::Brain& brain, const boost::json::value& args);

// For each definition, how often its name occurs in the list.
std::vector<std::size_t> count_name_occurrences(std::span<const boost::json::object> tools);

// ---- plugin hub wrappers

// The hub's slate for the turn; empty without a hub or with `pluginHub`
// not the boolean true. A slate with a tool writes its "[plugins]" line.
PluginSlate plugin_slate_for_turn(brain::Brain& brain, const std::string& conversation, const std::string& message);
std::vector<boost::json::object> route_plugin_tools(brain::Brain& brain, const std::vector<boost::json::object>& tools,
                                                    const std::string& query);
// The tool's text, or none when no hub is loaded or no plugin tool handles it.
boost::asio::awaitable<std::optional<std::string>> call_plugin_tool(brain::Brain& brain, boost::json::object call);

// ceil(chars / 3), at most 65535.
std::size_t slate_token_estimate(std::size_t chars);

}  // namespace cvn::agent
