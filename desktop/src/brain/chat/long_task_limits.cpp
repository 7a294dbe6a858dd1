#include "brain/chat/long_task_limits.hpp"

#include <algorithm>
#include <array>

#include <boost/json/object.hpp>

#include "brain/settings/settings_document.hpp"
#include "common/text.hpp"

namespace cvn::chat {

namespace bj = boost::json;

namespace {

const bj::value* member(const bj::value& settings, std::string_view key) {
  const auto* o = settings.if_object();
  return o ? o->if_contains(key) : nullptr;
}

// Only a JSON integer counts: 5.0 and "12" take the default.
std::uint32_t read_count(const bj::value& settings, std::string_view key, std::int64_t lo, std::int64_t hi,
                         std::uint32_t fallback) {
  const auto* v = member(settings, key);
  if (!v) return fallback;
  std::int64_t n = 0;
  if (v->is_int64()) {
    n = v->get_int64();
  } else if (v->is_uint64()) {
    const auto u = v->get_uint64();
    n = u > static_cast<std::uint64_t>(hi) ? hi : static_cast<std::int64_t>(u);
  } else {
    return fallback;
  }
  return static_cast<std::uint32_t>(std::clamp(n, lo, hi));
}

int effort_rank(std::string_view level) {
  static constexpr std::array<std::string_view, 4> kLevels = {"minimal", "low", "medium", "high"};
  for (std::size_t i = 0; i < kLevels.size(); ++i)
    if (kLevels[i] == level) return static_cast<int>(i);
  return -1;
}

}  // namespace

const RoleInfo& role_info(LongTaskRole role) {
  static const RoleInfo kManager{"longtask-manager", agent::CostComponent::long_task_manager, "longTaskManagerModel",
                                 "longTaskManagerEffort"};
  static const RoleInfo kExecutor{"longtask-executor", agent::CostComponent::long_task_executor,
                                  "longTaskExecutorModel", "longTaskExecutorEffort"};
  static const RoleInfo kAuditor{"longtask-auditor", agent::CostComponent::long_task_auditor, "longTaskAuditorModel",
                                 "longTaskAuditorEffort"};
  switch (role) {
    case LongTaskRole::manager: return kManager;
    case LongTaskRole::executor: return kExecutor;
    case LongTaskRole::auditor: break;
  }
  return kAuditor;
}

LongTaskLimits read_long_task_limits(const bj::value& settings) {
  LongTaskLimits l;
  if (!settings.is_object()) return l;
  if (const auto* b = member(settings, "taskBudgetEuro"); b && b->is_number())
    l.budget_euro = std::max(0.0, b->to_number<double>());
  l.max_rounds = read_count(settings, "longTaskMaxRounds", 1, 30, l.max_rounds);
  l.executor_steps = read_count(settings, "longTaskExecutorSteps", 1, 120, l.executor_steps);
  l.max_retries = read_count(settings, "longTaskMaxRetries", 0, 5, l.max_retries);
  return l;
}

std::uint32_t auditor_default_steps(const LongTaskLimits& limits) {
  return std::clamp<std::uint32_t>(limits.executor_steps, 8, 12);
}

bj::value role_settings(const bj::value& settings, LongTaskRole role) {
  bj::value copy = settings;
  const auto* role_effort = member(settings, role_info(role).effort_key);
  const std::string role_level = role_effort ? brain::parse_optional_effort(*role_effort) : std::string();
  if (role_level.empty()) return copy;
  const auto* global = member(settings, "reasoningEffort");
  const std::string global_level = brain::parse_reasoning_effort(global ? *global : bj::value());
  if (effort_rank(role_level) < effort_rank(global_level)) {
    if (auto* o = copy.if_object()) (*o)["reasoningEffort"] = role_level;
  }
  return copy;
}

brain::AgentDefinition prepare_role_profile(const brain::AgentDefinition* configured, const bj::value& settings,
                                            LongTaskRole role, const LongTaskLimits& limits) {
  const auto& info = role_info(role);
  brain::AgentDefinition p;
  if (configured) {
    p = *configured;
  } else {
    p.key = std::string(info.agent_id);
    p.name = std::string(info.agent_id);
  }
  if (common::trim_unicode(p.model, common::InvalidBytes::keep).empty()) {
    if (const auto* m = member(settings, info.model_key); m && m->is_string()) {
      auto model = common::trim_unicode(m->get_string(), common::InvalidBytes::keep);
      if (!model.empty()) p.model = std::move(model);
    }
  }
  switch (role) {
    case LongTaskRole::executor: p.steps = limits.executor_steps; break;
    case LongTaskRole::auditor:
      if (!p.steps) p.steps = auditor_default_steps(limits);
      break;
    case LongTaskRole::manager: break;
  }
  return p;
}

brain::AgentDefinition restate_auditor_profile(brain::AgentDefinition auditor) {
  auditor.permission = {brain::new_permission_rule("*", "*", brain::PermissionDecision::deny)};
  auditor.steps = 1;
  return auditor;
}

}  // namespace cvn::chat
