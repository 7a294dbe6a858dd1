#pragma once
// The permission policy of one call: the rules of the permission mode, the
// acting agent's own rules (or the person's `permission` setting when the
// agent has no profile) and the per-site choices, in that order, so the
// last matching rule decides and a site choice wins. Also the readers of the
// system-control switch.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

#include "brain/settings/permission_rules.hpp"

namespace cvn::brain {

class Brain;

// Whose rules a call follows: the agent of the current run, no agent, or a
// named agent.
struct AgentSelector {
  enum class Kind { inherit, none, named };
  Kind kind = Kind::inherit;
  std::string id;  // named

  static AgentSelector inherit() { return {}; }
  static AgentSelector none() { return {Kind::none, {}}; }
  static AgentSelector named(std::string id) { return {Kind::named, std::move(id)}; }
};

// The agent id the selector stands for (inherit: the current run's agent).
std::optional<std::string> selected_agent_id(Brain& brain, const AgentSelector& selector);

std::vector<PermissionRule> resolve_permission_policy(Brain& brain, const AgentSelector& selector);

inline constexpr std::string_view kSystemControlOff =
    "System control is turned off. Enable it in Settings → Behavior → System control to allow this.";

// `osAutomation`: "ask" when not truthy, a text as it is, "auto" for any
// other truthy value.
std::string read_os_automation_mode(const boost::json::object& settings);
// The refusal sentence while system control is "off".
std::optional<std::string> ensure_system_control_allowed(Brain& brain);

}  // namespace cvn::brain
