#pragma once
// The company's daily and weekly operating periods (`companyPeriods`) and the
// records the rhythm keeps with them: the morning plan, the closing review
// with the period's facts, and the model-written syntheses. Same rules as the
// other company records.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "brain/company/company_records.hpp"
#include "common/record.hpp"

namespace cvn::company {

enum class PeriodKind { daily, weekly };
constexpr auto record_enum(PeriodKind) {
  return cvn::enum_names<PeriodKind>({{PeriodKind::daily, "daily"}, {PeriodKind::weekly, "weekly"}});
}

enum class PeriodStatus { planned, open, reviewing, closed, cancelled };
constexpr auto record_enum(PeriodStatus) {
  using E = PeriodStatus;
  return cvn::enum_names<E>({{E::planned, "planned"},
                             {E::open, "open"},
                             {E::reviewing, "reviewing"},
                             {E::closed, "closed"},
                             {E::cancelled, "cancelled"}});
}

struct ProgressMark {
  std::string id;
  std::string kind;  // "goal" or "project"
  std::optional<double> progress;

  bool operator==(const ProgressMark&) const = default;
  static constexpr auto record() {
    using R = ProgressMark;
    return cvn::record<R>("ProgressMark", cvn::field("id", &R::id), cvn::field("kind", &R::kind),
                          cvn::field("progress", &R::progress));
  }
};

struct SynthesisLine {
  std::string key;
  std::string text;

  bool operator==(const SynthesisLine&) const = default;
  static constexpr auto record() {
    return cvn::record<SynthesisLine>("SynthesisLine", cvn::field("key", &SynthesisLine::key),
                                      cvn::field("text", &SynthesisLine::text));
  }
};

struct RhythmSynthesis {
  std::string headline;
  std::vector<SynthesisLine> lines;
  std::vector<std::string> ranked_work_ids;
  std::uint64_t dropped_uncited = 0;
  std::string provider;
  std::string model;

  bool operator==(const RhythmSynthesis&) const = default;
  static constexpr auto record() {
    using R = RhythmSynthesis;
    return cvn::record<R>("RhythmSynthesis", cvn::field("headline", &R::headline), cvn::field("lines", &R::lines),
                          cvn::field("rankedWorkIds", &R::ranked_work_ids),
                          cvn::field("droppedUncited", &R::dropped_uncited), cvn::field("provider", &R::provider),
                          cvn::field("model", &R::model));
  }
};

struct MorningPlan {
  std::string date;
  std::uint64_t generated_at = 0;
  std::vector<std::string> top_priorities;
  std::vector<std::string> proposed_work_ids;
  std::vector<std::string> carry_over_work_ids;
  std::vector<std::string> blockers;
  std::vector<std::string> decisions_needed;
  std::optional<std::string> budget_warning;
  std::string concise_summary;
  std::optional<RhythmSynthesis> synthesis;

  bool operator==(const MorningPlan&) const = default;
  static constexpr auto record() {
    using R = MorningPlan;
    return cvn::record<R>("MorningPlan", cvn::field("date", &R::date), cvn::field("generatedAt", &R::generated_at),
                          cvn::field("topPriorities", &R::top_priorities),
                          cvn::field("proposedWorkIds", &R::proposed_work_ids),
                          cvn::field("carryOverWorkIds", &R::carry_over_work_ids), cvn::field("blockers", &R::blockers),
                          cvn::field("decisionsNeeded", &R::decisions_needed),
                          cvn::field("budgetWarning", &R::budget_warning),
                          cvn::field("conciseSummary", &R::concise_summary), cvn::field("synthesis", &R::synthesis));
  }
};

struct WorkRef {
  std::string id;
  std::string title;
  std::string status;  // the wire status of the record referred to

  bool operator==(const WorkRef&) const = default;
  static constexpr auto record() {
    return cvn::record<WorkRef>("WorkRef", cvn::field("id", &WorkRef::id), cvn::field("title", &WorkRef::title),
                                cvn::field("status", &WorkRef::status));
  }
};

struct ProgressDelta {
  std::string id;
  std::string kind;
  std::string title;
  std::optional<double> at_start;
  std::optional<double> at_end;

  bool operator==(const ProgressDelta&) const = default;
  static constexpr auto record() {
    using R = ProgressDelta;
    return cvn::record<R>("ProgressDelta", cvn::field("id", &R::id), cvn::field("kind", &R::kind),
                          cvn::field("title", &R::title), cvn::field("atStart", &R::at_start),
                          cvn::field("atEnd", &R::at_end));
  }
};

struct KpiChange {
  std::string id;
  std::string name;
  std::string unit;
  std::optional<double> target;
  std::string status;
  std::optional<double> current_value;
  std::optional<double> from;
  std::optional<double> to;
  std::uint32_t samples = 0;
  std::optional<std::string> trend;
  std::optional<std::string> note;

  bool operator==(const KpiChange&) const = default;
  static constexpr auto record() {
    using R = KpiChange;
    return cvn::record<R>("KpiChange", cvn::field("id", &R::id), cvn::field("name", &R::name),
                          cvn::field("unit", &R::unit), cvn::field("target", &R::target),
                          cvn::field("status", &R::status), cvn::field("currentValue", &R::current_value),
                          cvn::field("from", &R::from), cvn::field("to", &R::to), cvn::field("samples", &R::samples),
                          cvn::field("trend", &R::trend), cvn::field("note", &R::note));
  }
};

struct GoalPeriodSummary {
  std::string id;
  std::string title;
  std::string status;
  std::optional<double> progress_start;
  std::optional<double> progress_end;
  bool completed_in_period = false;
  bool blocked = false;
  bool at_risk = false;
  std::optional<std::string> at_risk_reason;
  std::optional<double> budget_euro;
  SpendSummary spend;

  bool operator==(const GoalPeriodSummary&) const = default;
  static constexpr auto record() {
    using R = GoalPeriodSummary;
    return cvn::record<R>("GoalPeriodSummary", cvn::field("id", &R::id), cvn::field("title", &R::title),
                          cvn::field("status", &R::status), cvn::field("progressStart", &R::progress_start),
                          cvn::field("progressEnd", &R::progress_end),
                          cvn::field("completedInPeriod", &R::completed_in_period), cvn::field("blocked", &R::blocked),
                          cvn::field("atRisk", &R::at_risk), cvn::field("atRiskReason", &R::at_risk_reason),
                          cvn::field("budgetEuro", &R::budget_euro), cvn::field("spend", &R::spend));
  }
};

struct ProjectPeriodSummary {
  std::string id;
  std::string goal_id;
  std::string title;
  std::string status;
  std::optional<double> progress;
  bool completed_in_period = false;
  std::optional<std::string> blocked_reason;
  bool overdue = false;
  bool awaiting_review = false;

  bool operator==(const ProjectPeriodSummary&) const = default;
  static constexpr auto record() {
    using R = ProjectPeriodSummary;
    return cvn::record<R>("ProjectPeriodSummary", cvn::field("id", &R::id), cvn::field("goalId", &R::goal_id),
                          cvn::field("title", &R::title), cvn::field("status", &R::status),
                          cvn::field("progress", &R::progress),
                          cvn::field("completedInPeriod", &R::completed_in_period),
                          cvn::field("blockedReason", &R::blocked_reason), cvn::field("overdue", &R::overdue),
                          cvn::field("awaitingReview", &R::awaiting_review));
  }
};

struct ExecutionCounts {
  std::uint32_t finished = 0;
  std::uint32_t failed = 0;
  std::uint32_t stopped = 0;
  std::uint32_t denied = 0;
  std::uint32_t refused = 0;
  std::uint32_t interrupted = 0;

  bool operator==(const ExecutionCounts&) const = default;
  static constexpr auto record() {
    using R = ExecutionCounts;
    return cvn::record<R>("ExecutionCounts", cvn::field("finished", &R::finished), cvn::field("failed", &R::failed),
                          cvn::field("stopped", &R::stopped), cvn::field("denied", &R::denied),
                          cvn::field("refused", &R::refused), cvn::field("interrupted", &R::interrupted));
  }
};

struct PeriodFacts {
  PeriodKind kind = PeriodKind::daily;
  std::uint64_t start_at = 0;
  std::uint64_t end_at = 0;
  std::uint64_t generated_at = 0;
  std::vector<WorkRef> completed_work;
  std::vector<WorkRef> failed_work;
  std::vector<WorkRef> stopped_work;
  std::vector<WorkRef> unfinished_focus;
  std::vector<GoalPeriodSummary> goals;
  std::vector<ProjectPeriodSummary> projects;
  std::vector<ProgressDelta> progress;
  std::vector<KpiChange> kpis;
  ExecutionCounts executions;
  std::uint32_t approvals_pending = 0;
  std::uint32_t approval_bottleneck = 0;
  std::vector<WorkRef> decisions_open;
  std::vector<WorkRef> blocked;
  std::vector<std::string> blockers;
  SpendSummary spend;
  SpendSummary overhead;
  std::vector<std::string> budget_status;
  std::vector<std::string> notes;

  bool operator==(const PeriodFacts&) const = default;
  static constexpr auto record() {
    using R = PeriodFacts;
    return cvn::record<R>(
        "PeriodFacts", cvn::field("kind", &R::kind), cvn::field("startAt", &R::start_at),
        cvn::field("endAt", &R::end_at), cvn::field("generatedAt", &R::generated_at),
        cvn::field("completedWork", &R::completed_work), cvn::field("failedWork", &R::failed_work),
        cvn::field("stoppedWork", &R::stopped_work), cvn::field("unfinishedFocus", &R::unfinished_focus),
        cvn::field("goals", &R::goals), cvn::field("projects", &R::projects), cvn::field("progress", &R::progress),
        cvn::field("kpis", &R::kpis), cvn::field("executions", &R::executions),
        cvn::field("approvalsPending", &R::approvals_pending),
        cvn::field("approvalBottleneck", &R::approval_bottleneck), cvn::field("decisionsOpen", &R::decisions_open),
        cvn::field("blocked", &R::blocked), cvn::field("blockers", &R::blockers), cvn::field("spend", &R::spend),
        cvn::field("overhead", &R::overhead), cvn::field("budgetStatus", &R::budget_status),
        cvn::field("notes", &R::notes));
  }
};

struct PeriodReview {
  std::uint64_t generated_at = 0;
  PeriodFacts facts;
  std::optional<RhythmSynthesis> synthesis;

  bool operator==(const PeriodReview&) const = default;
  static constexpr auto record() {
    using R = PeriodReview;
    return cvn::record<R>("PeriodReview", cvn::field("generatedAt", &R::generated_at), cvn::field("facts", &R::facts),
                          cvn::field("synthesis", &R::synthesis));
  }
};

struct OperatingPeriod {
  std::string id;
  PeriodKind kind = PeriodKind::daily;
  std::string key;  // "2026-03-05" for a day, "2026-W07" for a week
  std::uint64_t start_at = 0;
  std::uint64_t end_at = 0;
  PeriodStatus status = PeriodStatus::planned;
  std::optional<std::uint64_t> opened_at;
  std::optional<std::uint64_t> closed_at;
  bool paused = false;
  std::vector<std::string> focus_goal_ids;
  std::vector<std::string> priority_work_ids;
  std::vector<std::string> completed_work_ids;
  std::vector<std::string> blocked_work_ids;
  std::vector<std::string> decisions_required;
  SpendSummary cost_summary;
  std::optional<std::string> review_snapshot_id;
  std::vector<ProgressMark> progress_at_open;
  std::optional<MorningPlan> morning_plan;
  std::optional<PeriodReview> closing_review;
  std::uint64_t created_at = 0;
  std::uint64_t updated_at = 0;

  bool operator==(const OperatingPeriod&) const = default;
  static constexpr auto record() {
    using R = OperatingPeriod;
    return cvn::record<R>(
        "OperatingPeriod", cvn::field("id", &R::id), cvn::field("kind", &R::kind), cvn::field("key", &R::key),
        cvn::field("startAt", &R::start_at), cvn::field("endAt", &R::end_at), cvn::field("status", &R::status),
        cvn::field("openedAt", &R::opened_at), cvn::field("closedAt", &R::closed_at), cvn::field("paused", &R::paused),
        cvn::field("focusGoalIds", &R::focus_goal_ids), cvn::field("priorityWorkIds", &R::priority_work_ids),
        cvn::field("completedWorkIds", &R::completed_work_ids), cvn::field("blockedWorkIds", &R::blocked_work_ids),
        cvn::field("decisionsRequired", &R::decisions_required), cvn::field("costSummary", &R::cost_summary),
        cvn::field("reviewSnapshotId", &R::review_snapshot_id), cvn::field("progressAtOpen", &R::progress_at_open),
        cvn::field("morningPlan", &R::morning_plan), cvn::field("closingReview", &R::closing_review),
        cvn::field("createdAt", &R::created_at), cvn::field("updatedAt", &R::updated_at));
  }
};

}  // namespace cvn::company
