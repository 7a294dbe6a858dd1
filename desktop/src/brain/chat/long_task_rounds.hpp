#pragma once
// How a long task learns from its rounds: which step comes next, how a
// finished round changes the record, when a failing subtask is given up,
// when an auditor's pass is not believed, which executor evidence is kept
// and how the roles' model calls are booked.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "brain/agent/cost_records.hpp"
#include "brain/chat/long_task_limits.hpp"
#include "brain/chat/long_task_state.hpp"

namespace cvn::chat {

inline constexpr std::size_t kKeptTaskModelCalls = 200;
inline constexpr std::size_t kKeptEvidenceLines = 6;
inline constexpr std::string_view kNoAuditVerdict = "No audit verdict was produced.";

struct NextStep {
  enum class Kind { plan, retry, budget_spent, round_limit, finished, stopped };
  Kind kind = Kind::plan;
  Subtask retry;  // with Kind::retry
};

NextStep decide_next_step(const LongTaskState& state, const LongTaskLimits& limits);
LongTaskState apply_round(LongTaskState state, RoundRecord record, const LongTaskLimits& limits);
AuditVerdict guard_step_limited_pass(AuditVerdict verdict, bool reached_limit, std::size_t criteria);

// The evidence selection of the cognitive runtime: at most twelve lines for
// the criteria, possibly followed by an omission note.
using SelectEvidenceLines =
    std::function<std::vector<std::string>(const std::vector<std::string>& lines,
                                           const std::vector<std::string>& criteria)>;
// The last six of what `select` keeps; without a selector, the last six lines.
std::vector<std::string> select_executor_evidence(const std::vector<std::string>& lines,
                                                  const std::vector<std::string>& criteria,
                                                  const SelectEvidenceLines& select);

void record_role_model_calls(LongTaskState& state, std::string_view conversation, std::uint32_t round,
                             agent::CostComponent component, const agent::ExecutionCost& cost);

}  // namespace cvn::chat
