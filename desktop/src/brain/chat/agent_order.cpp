#include "brain/chat/agent_order.hpp"

#include <algorithm>

#include "brain/brain.hpp"
#include "brain/chat/conversations.hpp"
#include "brain/settings/loose_values.hpp"
#include "common/json_convert.hpp"
#include "common/text.hpp"
#include "store/shortcuts.hpp"

namespace cvn::chat {

namespace bj = boost::json;
using brain::AgentDefinition;
using common::ascii_lower;

namespace {

bool may_run_conversation(const AgentDefinition& agent) { return agent.mode != "subagent" && !agent.hidden; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

bool is_native_builtin_key(std::string_view reference) {
  const std::string key = ascii_lower(reference);
  const auto builtins = brain::builtin_agent_definitions();
  return std::any_of(builtins.begin(), builtins.end(),
                     [&](const AgentDefinition& def) { return def.key == key && def.native; });
}

}  // namespace

std::string agent_identifier(const AgentDefinition& agent) {
  if (agent.cloud_id) return *agent.cloud_id;
  if (agent.settings_id) return *agent.settings_id;
  return agent.key;
}

const AgentDefinition* find_usable_agent(AgentList agents, std::string_view name) {
  const std::string key =
      common::lower_unicode(common::trim_unicode(name, common::InvalidBytes::replace), common::InvalidBytes::replace);
  if (key.empty()) return nullptr;
  const AgentDefinition* found = brain::find_agent_profile(agents, key);
  return found && may_run_conversation(*found) ? found : nullptr;
}

const AgentDefinition* choose_run_agent(AgentList agents, std::optional<std::string_view> requested,
                                        const bj::value& config) {
  if (requested)
    if (const auto* agent = find_usable_agent(agents, *requested)) return agent;
  const auto* cfg = config.if_object();
  if (const auto* fallback = cfg ? cfg->if_contains("default_agent") : nullptr;
      fallback && json_value_is_truthy(*fallback))
    if (const auto* agent = find_usable_agent(agents, brain::json_string_value(*fallback))) return agent;
  if (const auto* agent = find_usable_agent(agents, kDefaultAgentKey)) return agent;
  for (const auto& agent : agents)
    if (may_run_conversation(agent)) return &agent;
  return nullptr;
}

std::vector<const AgentDefinition*> collect_agent_profiles(AgentList agents, std::string_view default_name) {
  const auto by_name = [](const AgentDefinition* a, const AgentDefinition* b) {
    return brain::compare_names_ignoring_case(a->name, b->name) < 0;
  };
  std::vector<const AgentDefinition*> primary;
  std::vector<const AgentDefinition*> subagents;
  for (const auto& agent : agents) {
    if (agent.hidden) continue;
    (agent.mode == "subagent" ? subagents : primary).push_back(&agent);
  }
  std::stable_sort(primary.begin(), primary.end(), [&](const AgentDefinition* a, const AgentDefinition* b) {
    const bool a_first = a->name == default_name;
    const bool b_first = b->name == default_name;
    if (a_first != b_first) return a_first;
    return by_name(a, b);
  });
  std::stable_sort(subagents.begin(), subagents.end(), by_name);
  primary.insert(primary.end(), subagents.begin(), subagents.end());
  return primary;
}

const AgentDefinition* find_agent_by_reference(AgentList agents, std::string_view reference) {
  if (const auto* agent = brain::find_agent_profile(agents, ascii_lower(reference))) return agent;
  for (const auto& agent : agents) {
    if (equals_ignoring_ascii_case(reference, agent.name) ||
        equals_ignoring_ascii_case(reference, agent_identifier(agent)) ||
        (agent.cloud_id && equals_ignoring_ascii_case(reference, *agent.cloud_id)) ||
        (agent.settings_id && equals_ignoring_ascii_case(reference, *agent.settings_id)))
      return &agent;
  }
  return nullptr;
}

AgentReference AgentReference::named(std::string name) {
  std::string trimmed = common::trim_unicode(name, common::InvalidBytes::replace);
  if (trimmed.empty()) return unnamed();
  return {Kind::named, std::move(trimmed)};
}

ActingAgent resolve_acting_agent(AgentList agents, const AgentReference& asked,
                                 const std::optional<std::string>& run_agent) {
  const std::string run_reference =
      run_agent ? common::trim_unicode(*run_agent, common::InvalidBytes::replace) : std::string();
  const AgentDefinition* run_found = run_reference.empty() ? nullptr : find_agent_by_reference(agents, run_reference);

  switch (asked.kind) {
    case AgentReference::Kind::absent:
      if (run_reference.empty()) return {};
      return resolve_acting_agent(agents, AgentReference::named(run_reference), run_agent);
    case AgentReference::Kind::unnamed:
      if (run_found && !run_found->native) return {run_found, run_reference};
      return {};
    case AgentReference::Kind::named:
      break;
  }
  const AgentDefinition* found = find_agent_by_reference(agents, asked.name);
  if (!found) return {nullptr, asked.name};
  if (!found->native || run_reference.empty()) return {found, asked.name};
  // A run acting as one of the person's own agents stays that agent.
  if (run_found && !run_found->native) return {run_found, run_reference};
  if (!run_found && !is_native_builtin_key(run_reference)) return {nullptr, run_reference};
  return {found, asked.name};
}

bj::object agent_list_entry(const AgentDefinition& agent) {
  return bj::object{{"name", agent.name},
                    {"description", agent.description},
                    {"color", agent.color},
                    {"avatar", agent.avatar},
                    {"native", agent.native},
                    {"cloud", agent.cloud_id.has_value()},
                    {"id", agent_identifier(agent)},
                    {"model", agent.model},
                    {"mode", agent.mode}};
}

std::vector<std::string> collect_subtask_agents(const bj::array& subtasks) {
  std::vector<std::string> out;
  out.reserve(subtasks.size());
  for (const auto& task : subtasks) {
    const auto* o = task.if_object();
    const auto* agent = o ? o->if_contains("agent") : nullptr;
    out.push_back(agent ? json_value_to_js_string_or_empty(*agent) : std::string());
  }
  return out;
}

bj::object agent_list_fields(brain::Brain& brain) {
  const auto read = [&](std::string_view key) { return store::read_local_store_value(brain.store(), key); };
  bj::value config = read("config");
  if (!config.is_object()) config = bj::object();
  const auto registry = brain::build_agent_registry(config, read("agents"), read("cloudAgents"));

  const auto* fallback = config.get_object().if_contains("default_agent");
  const std::string default_name = fallback && fallback->is_string() && !fallback->get_string().empty()
                                       ? std::string(fallback->get_string())
                                       : std::string(kDefaultAgentKey);
  bj::array list;
  for (const auto* agent : collect_agent_profiles(registry, default_name)) list.push_back(agent_list_entry(*agent));

  const std::string active_id = read_active_agent_id(brain.store());
  const auto* active = choose_run_agent(
      registry, active_id.empty() ? std::nullopt : std::optional<std::string_view>(active_id), config);
  return bj::object{{"list", std::move(list)}, {"active", active ? active->name : std::string(kDefaultAgentKey)}};
}

}  // namespace cvn::chat
