#pragma once
// A long task's limits, read from the settings, and what each of its three
// roles (manager, executor, auditor) runs with: its agent profile, its step
// cap and its copy of the settings.
#include <cstdint>
#include <optional>
#include <string_view>

#include <boost/json/value.hpp>

#include "brain/agent/cost_records.hpp"
#include "brain/settings/agent_registry.hpp"

namespace cvn::chat {

struct LongTaskLimits {
  double budget_euro = 2.0;  // 0: no budget
  std::uint32_t max_rounds = 10;
  std::uint32_t executor_steps = 20;
  std::uint32_t max_retries = 2;
  friend bool operator==(const LongTaskLimits&, const LongTaskLimits&) = default;
};

enum class LongTaskRole { manager, executor, auditor };

struct RoleInfo {
  std::string_view agent_id;
  agent::CostComponent component;
  std::string_view model_key;
  std::string_view effort_key;
};
const RoleInfo& role_info(LongTaskRole role);

LongTaskLimits read_long_task_limits(const boost::json::value& settings);
// The auditor's own step budget when its profile sets none.
std::uint32_t auditor_default_steps(const LongTaskLimits& limits);
// A copy of the settings whose `reasoningEffort` the role's effort setting
// may lower, never raise.
boost::json::value role_settings(const boost::json::value& settings, LongTaskRole role);
brain::AgentDefinition prepare_role_profile(const brain::AgentDefinition* configured, const boost::json::value& settings,
                                            LongTaskRole role, const LongTaskLimits& limits);
// No tool may run, one step: the auditor restating its own reply.
brain::AgentDefinition restate_auditor_profile(brain::AgentDefinition auditor);

}  // namespace cvn::chat
