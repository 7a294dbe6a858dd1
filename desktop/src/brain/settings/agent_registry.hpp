#pragma once
// The agent registry: the ordered list of runnable agent definitions, rebuilt
// on every read of the brain configuration from the built-in definitions, the
// person's custom agents (`agents`), the employees of their cloud account
// (`cloudAgents`) and the per-agent entries of the `config` object. It is a
// plain value and never stored.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

#include "brain/settings/permission_rules.hpp"

namespace cvn::brain {

inline constexpr std::size_t kAgentPromptLimit = 8000;  // characters
inline constexpr std::size_t kAgentAvatarLimit = 16;    // characters
inline constexpr std::string_view kEmployeeDescription = "AI employee on your Corvane account";

struct AgentDefinition {
  std::string key;   // registry key: the name lower-cased; unique in the registry
  std::string name;  // the name as the person wrote it, white space collapsed
  std::string mode;  // "primary", "subagent" or "all"
  std::string description;
  std::string prompt;  // at most kAgentPromptLimit characters
  // Route or override text ("provider/model", "local/...", "cliagent/...");
  // empty means the chat's model.
  std::string model;
  // Set by an employee profile or a per-agent `config` entry: the agent loop
  // applies the model even over the person's own custom endpoint.
  bool model_explicit = false;
  std::optional<double> temperature;
  std::optional<double> top_p;
  std::optional<std::uint32_t> steps;  // 1..120
  std::optional<double> budget_euro;        // > 0, per task
  std::optional<double> daily_budget_euro;  // > 0, per day
  std::string color;
  std::string avatar;  // at most kAgentAvatarLimit characters
  bool hidden = false;
  bool native = false;     // built in
  bool governed = false;   // employee: on unless its `governed` is false
  bool unchecked = false;  // employee: its `governed` is "unchecked"
  std::optional<std::string> settings_id;  // `id` of the custom agent profile
  std::optional<std::string> cloud_id;     // `id` of the employee profile
  std::vector<PermissionRule> permission;  // the last matching rule decides
};

// The nine built-in definitions, in their fixed order.
std::vector<AgentDefinition> builtin_agent_definitions();

// A copy of `def` with one configuration object (a custom agent profile or a
// per-agent `config` entry) applied; a value that is not an object changes
// nothing.
AgentDefinition apply_agent_config(AgentDefinition def, const boost::json::value& cfg);

// The registry for the stored `config`, `agents` and `cloudAgents` values
// (any JSON; malformed entries are skipped). Never fails.
std::vector<AgentDefinition> build_agent_registry(const boost::json::value& config,
                                                  const boost::json::value& agents,
                                                  const boost::json::value& cloud_agents);

// Replaces the definition with the same key in place, else appends it.
void upsert_agent(std::vector<AgentDefinition>& registry, AgentDefinition def);
// Removes every definition with that key.
void remove_agent(std::vector<AgentDefinition>& registry, std::string_view key);
// The first definition whose key equals `key` exactly, or nullptr.
const AgentDefinition* find_agent_profile(std::span<const AgentDefinition> registry, std::string_view key);

}  // namespace cvn::brain
