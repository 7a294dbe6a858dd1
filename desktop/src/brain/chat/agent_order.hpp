#pragma once
// Which agent a run uses when none or an unusable one is asked for, the
// order in which the agents are offered to the page, how a reference from a
// tool call or a delegated subtask finds its agent, and which agent a call
// acts as. Works on the registry as build_agent_registry gives it.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "brain/settings/agent_registry.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::chat {

using AgentList = std::span<const brain::AgentDefinition>;

inline constexpr std::string_view kDefaultAgentKey = "build";

// The agent's identifier: its cloud id, else its settings id, else its key.
std::string agent_identifier(const brain::AgentDefinition& agent);

// The agent with the trimmed, lower-cased name as its key, when it may run a
// conversation (not a subagent, not hidden).
const brain::AgentDefinition* find_usable_agent(AgentList agents, std::string_view name);

// The requested agent, else the `config` object's `default_agent` (when
// truthy), else "build", else the first usable agent; none when none is usable.
const brain::AgentDefinition* choose_run_agent(AgentList agents, std::optional<std::string_view> requested,
                                               const boost::json::value& config);

// The agents to list, in order: those that may run a conversation (the
// default agent first, the rest by name), then the subagents by name.
// Hidden agents are left out.
std::vector<const brain::AgentDefinition*> collect_agent_profiles(AgentList agents, std::string_view default_name);

// By key (reference in ASCII lower case), else the first agent whose name,
// identifier, cloud id or settings id equals the reference ignoring ASCII case.
const brain::AgentDefinition* find_agent_by_reference(AgentList agents, std::string_view reference);

// The agent a call names: absent, present without a usable name (none or
// blank), or a name.
struct AgentReference {
  enum class Kind { absent, unnamed, named };
  Kind kind = Kind::absent;
  std::string name;

  static AgentReference absent() { return {}; }
  static AgentReference unnamed() { return {Kind::unnamed, {}}; }
  // A name that is blank after trimming counts as unnamed.
  static AgentReference named(std::string name);
};

struct ActingAgent {
  const brain::AgentDefinition* agent = nullptr;
  std::optional<std::string> reference;  // the name asked for or inherited from the run
};

// The agent a call acts as. A run that acts as one of the person's own
// agents is not switched to a built-in agent by naming one.
ActingAgent resolve_acting_agent(AgentList agents, const AgentReference& asked,
                                 const std::optional<std::string>& run_agent);

// {name, description, color, avatar, native, cloud, id, model, mode}.
boost::json::object agent_list_entry(const brain::AgentDefinition& agent);

// Each subtask's `agent` as text; "" when missing or null.
std::vector<std::string> collect_subtask_agents(const boost::json::array& subtasks);

// The "agents" message's `list` and `active` for the page: the stored
// registry in list order, and the name of the agent the active conversation
// runs ("build" when none is usable).
boost::json::object agent_list_fields(brain::Brain& brain);

}  // namespace cvn::chat
