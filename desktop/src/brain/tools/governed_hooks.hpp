#pragma once
// The gates and lookups of other modules that the governed tool path, the
// confirmation cards and the tool offer ask: MCP servers, site
// connections, the plugin hub, employee device grants, Orrin's step rules
// and guard, browser automation's element labels, Tamsel's card listing,
// the live workspace, the desktop-control stage and the tool groups other
// modules offer. Each owner fills its lines in tool_wiring.cpp. An empty
// line adds nothing (allows, knows no tool, offers no tool, keeps the
// output as it is); that is safe only because what they judge arrives with
// their owners.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "brain/chat/notices.hpp"
#include "brain/providers/messages.hpp"
#include "brain/settings/permission_policy.hpp"
#include "common/not_built.hpp"
#include "common/tool_output.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::tools {

// What one tool call answers the model: the refusal flag (`blocked`: the
// call did not run or its result is a refusal) and the failure flag
// (`is_error`: the tool ran and failed) are apart.
struct ToolResult {
  std::string id;
  std::string name;
  std::string text;
  std::optional<boost::json::value> image;  // {mediaType, data}
  bool blocked = false;
  bool is_error = false;
};

// A gate's word on a call: its level and, with deny, maybe why.
struct GateWord {
  brain::PermissionDecision level = brain::PermissionDecision::allow;
  std::optional<std::string> reason;
};

// The plugin hub's entry of one of its tools, as a card needs it.
struct HubEntry {
  bool card_has_limit = false;  // asks with a time-limited card
  std::uint32_t seconds = 0;
  std::string plugin;
  std::string plugin_class;
};
// The hub's gate replaces the level.
struct HubGateWord {
  brain::PermissionDecision level = brain::PermissionDecision::allow;
  std::optional<HubEntry> entry;
  std::optional<std::string> reason;
};

// What the plugin route makes of a call: nothing (an ordinary call), the
// call of a plugin tool in its place, or a final result.
using PluginRoute = std::variant<std::monostate, providers::ToolCall, ToolResult>;

// Orrin's guard of a step that went through a card.
struct OrrinStepGuard {
  std::optional<std::string> refusal;
  std::optional<boost::json::value> args;  // what the tool receives instead (with `expect`)
  bool claimed = false;                    // release_orrin_step after the run
};

template <class T>
using Task = boost::asio::awaitable<T>;
using Definitions = std::vector<boost::json::object>;

// Tools with a desktop scope while no desktop-control stage is built get
// "Desktop control is unavailable: its emergency controls could not be
// initialized."; every other tool goes to the dispatcher.
Task<common::ToolOutput> desktop_stage_absent(brain::Brain& brain, std::string name, boost::json::value args,
                                              boost::json::object settings);
// The wrap line while nobody wraps: the output unchanged.
Task<common::ToolOutput> output_unwrapped(brain::Brain& brain, common::ToolOutput output);

struct GovernedHooks {
  // ---- plugin hub; the route is asked only while `pluginHub` is on, for
  // plugin_run and names beginning "mcp__"
  std::function<Task<PluginRoute>(brain::Brain&, providers::ToolCall call, brain::AgentSelector selector)>
      route_plugin_call = common::not_built("route_plugin_call", "The plugin hub");
  std::function<bool(brain::Brain&, std::string_view name)> is_hub_tool =
      common::not_built("is_hub_tool", "The plugin hub");
  // The first mark of the tool in the hub's tool table; none: not there.
  std::function<std::optional<std::uint8_t>(brain::Brain&, std::string_view name)> hub_tool_first_mark =
      common::not_built("hub_tool_first_mark", "The plugin hub");
  std::function<HubGateWord(brain::Brain&, std::string_view name, brain::PermissionDecision level)> hub_tool_gate =
      common::not_built("hub_tool_gate", "The plugin hub");
  std::function<void(brain::Brain&, std::string_view name, bool always)> remember_hub_tool_approval =
      common::not_built("remember_hub_tool_approval", "The plugin hub");

  // ---- MCP servers: the tool's own level, none for a tool it does not know
  std::function<std::optional<GateWord>(brain::Brain&, std::string_view name)> resolve_mcp_tool =
      common::not_built("resolve_mcp_tool", "The plugin hub");
  std::function<Definitions(brain::Brain&)> mcp_tool_list = common::not_built("mcp_tool_list", "The MCP client");

  // ---- site connections ("site__" tools)
  std::function<GateWord(brain::Brain&, std::string_view name, const boost::json::value& args)> site_tool_gate =
      common::not_built("site_tool_gate", "Site connections");
  std::function<void(brain::Brain&, std::string_view name, const boost::json::value& args)>
      record_site_tool_approval = common::not_built("record_site_tool_approval", "Site connections");

  // ---- employee device grants, for the acting agent
  std::function<GateWord(brain::Brain&, const std::optional<std::string>& agent, std::string_view name,
                         const boost::json::value& args)>
      device_grant_gate = common::not_built("device_grant_gate", "Employee device grants");

  // ---- Orrin: the card switch, the gate, the question, the step guard
  std::function<bool(brain::Brain&, std::string_view name, brain::PermissionDecision level,
                     const std::vector<brain::PermissionRule>& rules)>
      orrin_step_needs_card = common::not_built("orrin_step_needs_card", "Orrin");
  std::function<GateWord(brain::Brain&, std::string_view name, const boost::json::value& args)> orrin_tool_gate =
      common::not_built("orrin_tool_gate", "Orrin");
  std::function<Task<chat::ConfirmAnswer>(brain::Brain&, boost::json::object action, std::string host,
                                          bool needs_card)>
      ask_orrin_approval = common::not_built("ask_orrin_approval", "Orrin");
  std::function<Task<OrrinStepGuard>(brain::Brain&, providers::ToolCall call)> guard_orrin_step =
      common::not_built("guard_orrin_step", "Orrin");
  std::function<void(brain::Brain&, const providers::ToolCall& call)> release_orrin_step =
      common::not_built("release_orrin_step", "Orrin");
  std::function<Task<common::ToolOutput>(brain::Brain&, common::ToolOutput output)> wrap_untrusted_output =
      common::not_built("wrap_untrusted_output", "Orrin", output_unwrapped);

  // ---- browser automation: the label of the element of the last page read
  std::function<std::optional<std::string>(brain::Brain&, std::int64_t index)> element_label =
      common::not_built("element_label", "Browser automation");

  // ---- Tamsel: a card of an employee's run listed with the workspace
  // while it waits (`open` false once it is settled)
  std::function<void(brain::Brain&, const std::string& run_key, const boost::json::value& card, bool open)>
      tamsel_card_listing = common::not_built("tamsel_card_listing", "The Tamsel workspace");

  // ---- the desktop-control stage: obtains desktop control where the tool
  // needs it and runs the dispatcher
  std::function<Task<common::ToolOutput>(brain::Brain&, std::string name, boost::json::value args,
                                         boost::json::object settings)>
      desktop_control_permission =
          common::not_built("desktop_control_permission", "Desktop control", desktop_stage_absent);

  // ---- the tool groups other modules offer a turn
  std::function<std::optional<boost::json::object>(brain::Brain&, const boost::json::value& settings)>
      ravik_browse_tool = common::not_built("ravik_browse_tool", "The decision adviser's browsing");
  std::function<Definitions(brain::Brain&)> studio_tool_definitions =
      common::not_built("studio_tool_definitions", "The studio");
  std::function<Definitions(brain::Brain&)> ide_tool_definitions =
      common::not_built("ide_tool_definitions", "The code workspace");
  std::function<Definitions(brain::Brain&)> tamsel_chat_tool_definitions =
      common::not_built("tamsel_chat_tool_definitions", "The Tamsel workspace");
};

GovernedHooks module_governed_hooks();
GovernedHooks initial_hooks(std::type_identity<GovernedHooks>);

std::shared_ptr<const GovernedHooks> governed_hooks(brain::Brain& brain);
void update_governed_hooks(brain::Brain& brain, const std::function<void(GovernedHooks&)>& change);

}  // namespace cvn::tools
