#pragma once
// The company runtime's records as kept in the store: the profile
// (`companyProfile`) and the items of its ten lists. Every key is written in
// declaration order, absent values as null; a missing key reads as its
// default; unknown keys are ignored; a value of the wrong type makes the
// record unreadable. Times are milliseconds since 1970.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "brain/cognitive/cognitive_records.hpp"
#include "brain/cognitive/execution_records.hpp"
#include "common/record.hpp"

namespace cvn::company {

// The status of goals, objectives and projects (the company calls it
// CompanyStatus): the cognitive goals' enumeration and move table.
using GoalStatus = cognitive::GoalStatus;
using CompanyStatus = GoalStatus;
using cognitive::goal_status_closed;
using cognitive::SpendSummary;

enum class CompanyGoalSource { user, imported, derived };
constexpr auto record_enum(CompanyGoalSource) {
  using E = CompanyGoalSource;
  return cvn::enum_names<E>({{E::user, "user"}, {E::imported, "imported"}, {E::derived, "derived"}});
}

enum class WorkItemType {
  task,
  analysis,
  content,
  engineering,
  research,
  sales,
  marketing,
  operations,
  finance,
  support,
  custom
};
constexpr auto record_enum(WorkItemType) {
  using E = WorkItemType;
  return cvn::enum_names<E>({{E::task, "task"},
                             {E::analysis, "analysis"},
                             {E::content, "content"},
                             {E::engineering, "engineering"},
                             {E::research, "research"},
                             {E::sales, "sales"},
                             {E::marketing, "marketing"},
                             {E::operations, "operations"},
                             {E::finance, "finance"},
                             {E::support, "support"},
                             {E::custom, "custom"}});
}

enum class WorkItemStatus { backlog, ready, in_progress, waiting_approval, blocked, completed, failed, cancelled };
constexpr auto record_enum(WorkItemStatus) {
  using E = WorkItemStatus;
  return cvn::enum_names<E>({{E::backlog, "backlog"},
                             {E::ready, "ready"},
                             {E::in_progress, "in_progress"},
                             {E::waiting_approval, "waiting_approval"},
                             {E::blocked, "blocked"},
                             {E::completed, "completed"},
                             {E::failed, "failed"},
                             {E::cancelled, "cancelled"}});
}
constexpr bool work_item_status_closed(WorkItemStatus s) {
  return s == WorkItemStatus::completed || s == WorkItemStatus::failed || s == WorkItemStatus::cancelled;
}

enum class ExecutionKind { none, agent, workflow, long_task, manual };
constexpr auto record_enum(ExecutionKind) {
  using E = ExecutionKind;
  return cvn::enum_names<E>({{E::none, "none"},
                             {E::agent, "agent"},
                             {E::workflow, "workflow"},
                             {E::long_task, "long_task"},
                             {E::manual, "manual"}});
}

enum class KpiDirection { higher_is_better, lower_is_better, target_range, informational };
constexpr auto record_enum(KpiDirection) {
  using E = KpiDirection;
  return cvn::enum_names<E>({{E::higher_is_better, "higher_is_better"},
                             {E::lower_is_better, "lower_is_better"},
                             {E::target_range, "target_range"},
                             {E::informational, "informational"}});
}

enum class KpiStatus { unknown, on_track, off_target, achieved };
constexpr auto record_enum(KpiStatus) {
  using E = KpiStatus;
  return cvn::enum_names<E>(
      {{E::unknown, "unknown"}, {E::on_track, "on_track"}, {E::off_target, "off_target"}, {E::achieved, "achieved"}});
}

enum class KpiSource { manual, tool_outcome, imported, calculated };
constexpr auto record_enum(KpiSource) {
  using E = KpiSource;
  return cvn::enum_names<E>(
      {{E::manual, "manual"}, {E::tool_outcome, "tool_outcome"}, {E::imported, "imported"}, {E::calculated, "calculated"}});
}

enum class DecisionKind {
  approve_external_action,
  project_awaiting_review,
  project_blocked,
  work_blocked,
  goal_unplanned,
  goal_complete,
  goal_stalled,
  objective_needs_judgment,
  kpi_off_target,
  kpi_target_missing,
  budget_exhausted,
  other
};
constexpr auto record_enum(DecisionKind) {
  using E = DecisionKind;
  return cvn::enum_names<E>({{E::approve_external_action, "approve_external_action"},
                             {E::project_awaiting_review, "project_awaiting_review"},
                             {E::project_blocked, "project_blocked"},
                             {E::work_blocked, "work_blocked"},
                             {E::goal_unplanned, "goal_unplanned"},
                             {E::goal_complete, "goal_complete"},
                             {E::goal_stalled, "goal_stalled"},
                             {E::objective_needs_judgment, "objective_needs_judgment"},
                             {E::kpi_off_target, "kpi_off_target"},
                             {E::kpi_target_missing, "kpi_target_missing"},
                             {E::budget_exhausted, "budget_exhausted"},
                             {E::other, "other"}});
}

enum class DecisionStatus { open, resolved, dismissed };
constexpr auto record_enum(DecisionStatus) {
  using E = DecisionStatus;
  return cvn::enum_names<E>({{E::open, "open"}, {E::resolved, "resolved"}, {E::dismissed, "dismissed"}});
}

enum class CompanyEventKind {
  goal_created,
  goal_updated,
  goal_completed,
  objective_created,
  project_created,
  project_started,
  project_blocked,
  project_completed,
  work_created,
  work_assigned,
  work_started,
  work_completed,
  work_failed,
  kpi_updated,
  review_requested,
  plan_generated,
  work_ready,
  work_stopped,
  work_stalled,
  objective_updated,
  objective_completed,
  project_review_ready,
  goal_stalled,
  deadline_approaching,
  period_opened,
  period_closed,
  morning_review,
  eod_review,
  weekly_review,
  focus_changed,
  decision_opened,
  decision_resolved
};
constexpr auto record_enum(CompanyEventKind) {
  using E = CompanyEventKind;
  return cvn::enum_names<E>({{E::goal_created, "goal_created"},
                             {E::goal_updated, "goal_updated"},
                             {E::goal_completed, "goal_completed"},
                             {E::objective_created, "objective_created"},
                             {E::project_created, "project_created"},
                             {E::project_started, "project_started"},
                             {E::project_blocked, "project_blocked"},
                             {E::project_completed, "project_completed"},
                             {E::work_created, "work_created"},
                             {E::work_assigned, "work_assigned"},
                             {E::work_started, "work_started"},
                             {E::work_completed, "work_completed"},
                             {E::work_failed, "work_failed"},
                             {E::kpi_updated, "kpi_updated"},
                             {E::review_requested, "review_requested"},
                             {E::plan_generated, "plan_generated"},
                             {E::work_ready, "work_ready"},
                             {E::work_stopped, "work_stopped"},
                             {E::work_stalled, "work_stalled"},
                             {E::objective_updated, "objective_updated"},
                             {E::objective_completed, "objective_completed"},
                             {E::project_review_ready, "project_review_ready"},
                             {E::goal_stalled, "goal_stalled"},
                             {E::deadline_approaching, "deadline_approaching"},
                             {E::period_opened, "period_opened"},
                             {E::period_closed, "period_closed"},
                             {E::morning_review, "morning_review"},
                             {E::eod_review, "eod_review"},
                             {E::weekly_review, "weekly_review"},
                             {E::focus_changed, "focus_changed"},
                             {E::decision_opened, "decision_opened"},
                             {E::decision_resolved, "decision_resolved"}});
}

// ---------------------------------------------------------------- records

struct CompanyProfile {
  std::uint32_t version = 1;
  std::string id;
  std::string name;
  std::string description;
  std::string mission;
  std::optional<std::string> vision;
  std::vector<std::string> operating_principles;
  std::optional<std::string> primary_market;
  std::string products_services;
  std::optional<std::string> current_stage;
  std::uint64_t created_at = 0;
  std::uint64_t updated_at = 0;
  std::uint64_t id_seq = 0;  // the last number handed out for a record id
  std::optional<std::uint64_t> last_review_at;

  bool operator==(const CompanyProfile&) const = default;
  static constexpr auto record() {
    using R = CompanyProfile;
    return cvn::record<R>(
        "CompanyProfile", cvn::field("version", &R::version), cvn::field("id", &R::id), cvn::field("name", &R::name),
        cvn::field("description", &R::description), cvn::field("mission", &R::mission),
        cvn::field("vision", &R::vision), cvn::field("operatingPrinciples", &R::operating_principles),
        cvn::field("primaryMarket", &R::primary_market), cvn::field("productsServices", &R::products_services),
        cvn::field("currentStage", &R::current_stage), cvn::field("createdAt", &R::created_at),
        cvn::field("updatedAt", &R::updated_at), cvn::field("idSeq", &R::id_seq),
        cvn::field("lastReviewAt", &R::last_review_at));
  }
};

struct CompanyGoal {
  std::string id;
  std::optional<std::string> parent_id;
  std::string title;
  std::string description;
  CompanyGoalSource source = CompanyGoalSource::user;
  std::uint8_t priority = 0;
  GoalStatus status = GoalStatus::proposed;
  std::optional<std::string> owner;
  std::uint64_t created_at = 0;
  std::uint64_t updated_at = 0;
  std::optional<std::uint64_t> target_date;
  std::vector<std::string> success_criteria;
  std::vector<std::string> constraints;
  std::optional<double> budget_euro;
  std::optional<double> progress;
  std::optional<std::string> blocked_reason;
  std::vector<std::string> linked_kpi_ids;
  std::vector<std::string> linked_project_ids;
  std::optional<std::string> cognitive_goal_id;

  bool operator==(const CompanyGoal&) const = default;
  static constexpr auto record() {
    using R = CompanyGoal;
    return cvn::record<R>(
        "CompanyGoal", cvn::field("id", &R::id), cvn::field("parentId", &R::parent_id), cvn::field("title", &R::title),
        cvn::field("description", &R::description), cvn::field("source", &R::source),
        cvn::field("priority", &R::priority), cvn::field("status", &R::status), cvn::field("owner", &R::owner),
        cvn::field("createdAt", &R::created_at), cvn::field("updatedAt", &R::updated_at),
        cvn::field("targetDate", &R::target_date), cvn::field("successCriteria", &R::success_criteria),
        cvn::field("constraints", &R::constraints), cvn::field("budgetEuro", &R::budget_euro),
        cvn::field("progress", &R::progress), cvn::field("blockedReason", &R::blocked_reason),
        cvn::field("linkedKpiIds", &R::linked_kpi_ids), cvn::field("linkedProjectIds", &R::linked_project_ids),
        cvn::field("cognitiveGoalId", &R::cognitive_goal_id));
  }
};

struct CompanyObjective {
  std::string id;
  std::string company_goal_id;
  std::string title;
  std::string description;
  GoalStatus status = GoalStatus::proposed;
  std::uint8_t priority = 0;
  std::vector<std::string> success_criteria;
  std::optional<std::uint64_t> target_date;
  std::optional<double> progress;
  std::vector<std::string> linked_project_ids;
  std::optional<std::string> blocked_reason;
  std::uint64_t created_at = 0;
  std::uint64_t updated_at = 0;

  bool operator==(const CompanyObjective&) const = default;
  static constexpr auto record() {
    using R = CompanyObjective;
    return cvn::record<R>(
        "CompanyObjective", cvn::field("id", &R::id), cvn::field("companyGoalId", &R::company_goal_id),
        cvn::field("title", &R::title), cvn::field("description", &R::description), cvn::field("status", &R::status),
        cvn::field("priority", &R::priority), cvn::field("successCriteria", &R::success_criteria),
        cvn::field("targetDate", &R::target_date), cvn::field("progress", &R::progress),
        cvn::field("linkedProjectIds", &R::linked_project_ids), cvn::field("blockedReason", &R::blocked_reason),
        cvn::field("createdAt", &R::created_at), cvn::field("updatedAt", &R::updated_at));
  }
};

struct CompanyProject {
  std::string id;
  std::optional<std::string> objective_id;
  std::string goal_id;
  std::string title;
  std::string description;
  GoalStatus status = GoalStatus::proposed;
  std::uint8_t priority = 0;
  std::optional<std::string> owner_department_id;
  std::optional<double> budget_euro;
  std::optional<std::uint64_t> started_at;
  std::optional<std::uint64_t> target_date;
  std::optional<std::uint64_t> completed_at;
  std::optional<double> progress;
  std::vector<std::string> success_criteria;
  std::optional<std::string> blocked_reason;
  bool awaiting_review = false;
  std::uint64_t created_at = 0;
  std::uint64_t updated_at = 0;

  bool operator==(const CompanyProject&) const = default;
  static constexpr auto record() {
    using R = CompanyProject;
    return cvn::record<R>(
        "CompanyProject", cvn::field("id", &R::id), cvn::field("objectiveId", &R::objective_id),
        cvn::field("goalId", &R::goal_id), cvn::field("title", &R::title), cvn::field("description", &R::description),
        cvn::field("status", &R::status), cvn::field("priority", &R::priority),
        cvn::field("ownerDepartmentId", &R::owner_department_id), cvn::field("budgetEuro", &R::budget_euro),
        cvn::field("startedAt", &R::started_at), cvn::field("targetDate", &R::target_date),
        cvn::field("completedAt", &R::completed_at), cvn::field("progress", &R::progress),
        cvn::field("successCriteria", &R::success_criteria), cvn::field("blockedReason", &R::blocked_reason),
        cvn::field("awaitingReview", &R::awaiting_review), cvn::field("createdAt", &R::created_at),
        cvn::field("updatedAt", &R::updated_at));
  }
};

struct CompanyWorkItem {
  std::string id;
  std::string project_id;
  std::optional<std::string> parent_id;
  std::string title;
  std::string description;
  WorkItemType type = WorkItemType::task;
  WorkItemStatus status = WorkItemStatus::backlog;
  std::uint8_t priority = 0;
  std::optional<std::string> assigned_department_id;
  std::optional<std::string> assigned_agent_id;
  ExecutionKind execution_kind = ExecutionKind::none;
  std::optional<std::string> execution_id;
  std::vector<std::string> dependencies;
  std::vector<std::string> success_criteria;
  std::uint64_t created_at = 0;
  std::uint64_t updated_at = 0;
  std::optional<std::uint64_t> target_date;
  std::optional<double> estimated_cost_euro;
  std::optional<double> actual_cost_euro;
  SpendSummary spend;
  std::optional<std::string> cognitive_goal_id;  // the cognitive goal running it now
  std::vector<std::string> linked_goal_ids;      // cognitive goals that ran it before
  std::uint32_t completion_seq = 0;
  std::uint32_t completion_event_seq = 0;

  bool operator==(const CompanyWorkItem&) const = default;
  static constexpr auto record() {
    using R = CompanyWorkItem;
    return cvn::record<R>(
        "CompanyWorkItem", cvn::field("id", &R::id), cvn::field("projectId", &R::project_id),
        cvn::field("parentId", &R::parent_id), cvn::field("title", &R::title),
        cvn::field("description", &R::description), cvn::field("type", &R::type), cvn::field("status", &R::status),
        cvn::field("priority", &R::priority), cvn::field("assignedDepartmentId", &R::assigned_department_id),
        cvn::field("assignedAgentId", &R::assigned_agent_id), cvn::field("executionKind", &R::execution_kind),
        cvn::field("executionId", &R::execution_id), cvn::field("dependencies", &R::dependencies),
        cvn::field("successCriteria", &R::success_criteria), cvn::field("createdAt", &R::created_at),
        cvn::field("updatedAt", &R::updated_at), cvn::field("targetDate", &R::target_date),
        cvn::field("estimatedCostEuro", &R::estimated_cost_euro), cvn::field("actualCostEuro", &R::actual_cost_euro),
        cvn::field("spend", &R::spend), cvn::field("cognitiveGoalId", &R::cognitive_goal_id),
        cvn::field("linkedGoalIds", &R::linked_goal_ids), cvn::field("completionSeq", &R::completion_seq),
        cvn::field("completionEventSeq", &R::completion_event_seq));
  }
};

struct KpiObservation {
  double value = 0;
  std::uint64_t at = 0;
  KpiSource source = KpiSource::manual;
  std::optional<std::string> evidence_ref;

  bool operator==(const KpiObservation&) const = default;
  static constexpr auto record() {
    using R = KpiObservation;
    return cvn::record<R>("KpiObservation", cvn::field("value", &R::value), cvn::field("at", &R::at),
                          cvn::field("source", &R::source), cvn::field("evidenceRef", &R::evidence_ref));
  }
};

struct CompanyKpi {
  std::string id;
  std::optional<std::string> goal_id;
  std::optional<std::string> objective_id;
  std::optional<std::string> project_id;
  std::string name;
  std::string description;
  std::string unit;
  KpiDirection direction = KpiDirection::higher_is_better;
  std::optional<double> target;
  std::optional<double> current_value;
  std::optional<double> baseline;
  KpiStatus status = KpiStatus::unknown;
  KpiSource source = KpiSource::manual;
  std::uint64_t updated_at = 0;
  std::vector<std::string> evidence_refs;  // oldest first, at most 20
  std::optional<std::string> metric_key;
  std::vector<KpiObservation> history;  // oldest first, at most 30

  bool operator==(const CompanyKpi&) const = default;
  static constexpr auto record() {
    using R = CompanyKpi;
    return cvn::record<R>(
        "CompanyKpi", cvn::field("id", &R::id), cvn::field("goalId", &R::goal_id),
        cvn::field("objectiveId", &R::objective_id), cvn::field("projectId", &R::project_id),
        cvn::field("name", &R::name), cvn::field("description", &R::description), cvn::field("unit", &R::unit),
        cvn::field("direction", &R::direction), cvn::field("target", &R::target),
        cvn::field("currentValue", &R::current_value), cvn::field("baseline", &R::baseline),
        cvn::field("status", &R::status), cvn::field("source", &R::source), cvn::field("updatedAt", &R::updated_at),
        cvn::field("evidenceRefs", &R::evidence_refs), cvn::field("metricKey", &R::metric_key),
        cvn::field("history", &R::history));
  }
};

struct CompanyDepartment {
  std::string id;
  std::string name;
  std::string purpose;
  std::vector<std::string> responsibilities;
  bool enabled = false;
  std::vector<std::string> default_agent_ids;
  std::vector<std::string> default_scope;

  bool operator==(const CompanyDepartment&) const = default;
  static constexpr auto record() {
    using R = CompanyDepartment;
    return cvn::record<R>("CompanyDepartment", cvn::field("id", &R::id), cvn::field("name", &R::name),
                          cvn::field("purpose", &R::purpose), cvn::field("responsibilities", &R::responsibilities),
                          cvn::field("enabled", &R::enabled), cvn::field("defaultAgentIds", &R::default_agent_ids),
                          cvn::field("defaultScope", &R::default_scope));
  }
};

// A decision that waits for the person.
struct CompanyDecisionItem {
  std::string id;
  DecisionKind kind = DecisionKind::other;
  std::vector<std::string> related_ids;
  std::string title;
  std::string summary;
  std::uint64_t created_at = 0;
  std::uint64_t updated_at = 0;
  DecisionStatus status = DecisionStatus::open;
  std::string dedup_key;
  std::optional<std::uint64_t> resolved_at;
  std::optional<std::string> resolution;
  std::optional<std::string> confirm_id;
  std::optional<std::uint64_t> condition_cleared_at;

  bool operator==(const CompanyDecisionItem&) const = default;
  static constexpr auto record() {
    using R = CompanyDecisionItem;
    return cvn::record<R>(
        "CompanyDecisionItem", cvn::field("id", &R::id), cvn::field("kind", &R::kind),
        cvn::field("relatedIds", &R::related_ids), cvn::field("title", &R::title), cvn::field("summary", &R::summary),
        cvn::field("createdAt", &R::created_at), cvn::field("updatedAt", &R::updated_at),
        cvn::field("status", &R::status), cvn::field("dedupKey", &R::dedup_key),
        cvn::field("resolvedAt", &R::resolved_at), cvn::field("resolution", &R::resolution),
        cvn::field("confirmId", &R::confirm_id), cvn::field("conditionClearedAt", &R::condition_cleared_at));
  }
};

struct CompanyEventRefs {
  std::optional<std::string> goal_id;
  std::optional<std::string> objective_id;
  std::optional<std::string> project_id;
  std::optional<std::string> work_item_id;
  std::optional<std::string> kpi_id;

  bool operator==(const CompanyEventRefs&) const = default;
  static constexpr auto record() {
    using R = CompanyEventRefs;
    return cvn::record<R>("CompanyEventRefs", cvn::field("goalId", &R::goal_id),
                          cvn::field("objectiveId", &R::objective_id), cvn::field("projectId", &R::project_id),
                          cvn::field("workItemId", &R::work_item_id), cvn::field("kpiId", &R::kpi_id));
  }
};

struct CompanyEvent {
  std::string id;
  CompanyEventKind kind = CompanyEventKind::goal_created;
  std::uint64_t at = 0;
  std::string summary;
  CompanyEventRefs refs;
  std::string dedup_key;
  bool woke_cognition = false;

  bool operator==(const CompanyEvent&) const = default;
  static constexpr auto record() {
    using R = CompanyEvent;
    return cvn::record<R>("CompanyEvent", cvn::field("id", &R::id), cvn::field("kind", &R::kind),
                          cvn::field("at", &R::at), cvn::field("summary", &R::summary), cvn::field("refs", &R::refs),
                          cvn::field("dedupKey", &R::dedup_key), cvn::field("wokeCognition", &R::woke_cognition));
  }
};

// One model call booked as the company's overhead. `call` is the shared
// priced model-call record of the cost ledger, kept as its JSON form until
// that record type exists; an absent one reads as an empty object.
struct CompanyOverheadCall {
  boost::json::value call = boost::json::object();
  std::string period_key;
  std::optional<std::string> company_goal_id;
  std::optional<std::string> cognitive_goal_id;

  bool operator==(const CompanyOverheadCall&) const = default;
  // The call's `callId`; empty when it has none.
  std::string call_id() const;
  static constexpr auto record() {
    using R = CompanyOverheadCall;
    return cvn::record<R>("CompanyOverheadCall", cvn::field("call", &R::call), cvn::field("periodKey", &R::period_key),
                          cvn::field("companyGoalId", &R::company_goal_id),
                          cvn::field("cognitiveGoalId", &R::cognitive_goal_id));
  }
};

// A stored profile: none unless an object that reads as a profile (a
// missing or 0 `version` reads as 1).
std::optional<CompanyProfile> parse_company_profile(const boost::json::value& v);

}  // namespace cvn::company
