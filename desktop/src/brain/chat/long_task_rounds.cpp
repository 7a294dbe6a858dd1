#include "brain/chat/long_task_rounds.hpp"

#include <fmt/format.h>

#include "common/text.hpp"

namespace cvn::chat {

NextStep decide_next_step(const LongTaskState& state, const LongTaskLimits& limits) {
  using enum NextStep::Kind;
  switch (state.status) {
    case LongTaskStatus::done: return {finished, {}};
    case LongTaskStatus::failed:
    case LongTaskStatus::cancelled: return {stopped, {}};
    case LongTaskStatus::running:
    case LongTaskStatus::paused: break;
  }
  if (limits.budget_euro > 0 && state.spent_euro >= limits.budget_euro) return {budget_spent, {}};
  if (state.rounds.size() >= limits.max_rounds) return {round_limit, {}};
  if (!state.rounds.empty()) {
    const auto& last = state.rounds.back();
    const bool failed = !last.audit || last.audit->verdict == Verdict::fail;
    if (failed && state.attempts.contains(last.subtask.id)) return {retry, last.subtask};
  }
  return {plan, {}};
}

LongTaskState apply_round(LongTaskState state, RoundRecord record, const LongTaskLimits& limits) {
  state.spent_euro += record.spent_euro;
  const auto& id = record.subtask.id;
  if (record.audit && record.audit->verdict == Verdict::pass) {
    const auto& audit = *record.audit;
    if (audit.verified.empty()) {
      state.verified.push_back({record.round, id, record.subtask.title, clip_trimmed_text(audit.report, 300)});
    } else {
      for (const auto& item : audit.verified) state.verified.push_back({record.round, id, item.summary, item.evidence});
    }
    state.remaining = audit.remaining;
    state.attempts.erase(id);
  } else {
    const std::string report = record.audit ? record.audit->report : std::string(kNoAuditVerdict);
    const std::uint32_t n = ++state.attempts[id];
    if ((n >= 2 && record.executor_cut_off) || n > limits.max_retries) {
      state.attempts.erase(id);
      state.failed_subtasks.push_back(
          {record.subtask, report, record.round, record.executor_cut_off, clip_trimmed_text(record.executor_summary, 600)});
    }
  }
  for (auto& r : state.rounds) r.executor_evidence.clear();
  state.rounds.push_back(std::move(record));
  return state;
}

AuditVerdict guard_step_limited_pass(AuditVerdict verdict, bool reached_limit, std::size_t criteria) {
  if (!reached_limit || verdict.verdict != Verdict::pass) return verdict;
  std::size_t with_evidence = 0;
  for (const auto& item : verdict.verified)
    if (!common::trim_unicode(item.evidence, common::InvalidBytes::keep).empty()) ++with_evidence;
  if (with_evidence < std::max<std::size_t>(criteria, 1)) {
    verdict.verdict = Verdict::fail;
    verdict.report = "Audit hit its step limit without evidence for every criterion; " + verdict.report;
  }
  return verdict;
}

std::vector<std::string> select_executor_evidence(const std::vector<std::string>& lines,
                                                  const std::vector<std::string>& criteria,
                                                  const SelectEvidenceLines& select) {
  std::vector<std::string> chosen = select ? select(lines, criteria) : lines;
  if (chosen.size() > kKeptEvidenceLines)
    chosen.erase(chosen.begin(), chosen.end() - static_cast<std::ptrdiff_t>(kKeptEvidenceLines));
  return chosen;
}

void record_role_model_calls(LongTaskState& state, std::string_view conversation, std::uint32_t round,
                             agent::CostComponent component, const agent::ExecutionCost& cost) {
  if (cost.calls.empty()) return;
  agent::ExecutionCost labelled = cost;
  agent::label_execution_calls(labelled, component, fmt::format("{}:r{}:{}", conversation, round, cost.execution_id));
  for (auto& call : labelled.calls) state.model_calls.push_back(std::move(call));
  if (state.model_calls.size() > kKeptTaskModelCalls) {
    const auto drop = state.model_calls.size() - kKeptTaskModelCalls;
    state.model_calls.erase(state.model_calls.begin(), state.model_calls.begin() + static_cast<std::ptrdiff_t>(drop));
    state.model_calls_truncated += static_cast<std::uint32_t>(drop);
  }
}

}  // namespace cvn::chat
