#include "brain/settings/permission_policy.hpp"

#include <boost/json/value.hpp>

#include "brain/agent/run_registry.hpp"
#include "brain/brain.hpp"
#include "brain/settings/agent_registry.hpp"
#include "brain/settings/loose_values.hpp"
#include "brain/settings/settings_store.hpp"
#include "common/text.hpp"
#include "store/shortcuts.hpp"

namespace cvn::brain {

namespace bj = boost::json;

std::optional<std::string> selected_agent_id(Brain& brain, const AgentSelector& selector) {
  switch (selector.kind) {
    case AgentSelector::Kind::inherit: return agent::current_run_agent_id(brain);
    case AgentSelector::Kind::none: return std::nullopt;
    case AgentSelector::Kind::named: return selector.id;
  }
  return std::nullopt;
}

std::vector<PermissionRule> resolve_permission_policy(Brain& brain, const AgentSelector& selector) {
  auto& store = brain.store();
  const bj::object settings = read_settings_document(store);
  const auto agent = selected_agent_id(brain, selector);

  // A persona run has no permission mode: its page actions are not asked
  // by the mode, only by explicit rules.
  std::string_view mode;
  const auto* mode_value = settings.if_contains("permissionMode");
  if (!agent::is_current_run_orrin(brain) && mode_value && mode_value->is_string()) mode = mode_value->get_string();
  auto rules = default_permission_rules(mode);

  std::optional<std::vector<PermissionRule>> own;
  if (agent && !agent->empty()) {
    const auto registry = build_agent_registry(store::read_local_store_value(store, "config"),
                                               store::read_local_store_value(store, "agents"),
                                               store::read_local_store_value(store, "cloudAgents"));
    if (const auto* profile = find_agent_profile(registry, common::lower_unicode(*agent, common::InvalidBytes::replace))) own = profile->permission;
  }
  if (!own) {
    const auto* global = settings.if_contains("permission");
    own = global ? parse_permission_rules(*global) : std::vector<PermissionRule>{};
  }
  rules.insert(rules.end(), own->begin(), own->end());

  const auto sites = site_permission_rules(store::read_local_store_value(store, "sitePermissions"));
  rules.insert(rules.end(), sites.begin(), sites.end());
  return rules;
}

std::string read_os_automation_mode(const bj::object& settings) {
  const auto* v = settings.if_contains("osAutomation");
  if (!v || !json_truthy(*v)) return "ask";
  if (const auto* s = v->if_string()) return std::string(*s);
  return "auto";
}

std::optional<std::string> ensure_system_control_allowed(Brain& brain) {
  if (read_os_automation_mode(read_settings_document(brain.store())) == "off") return std::string(kSystemControlOff);
  return std::nullopt;
}

}  // namespace cvn::brain
