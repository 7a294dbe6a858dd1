#pragma once
// The cognitive runtime's list items: goals (`cognitiveGoals`), inbox
// observations (`cognitiveInbox`), open loops (`cognitiveOpenLoops`) and
// decisions (`cognitiveDecisions`), with the two tagged records WaitingOn
// (tag key "kind") and DecisionAction (tag key "action").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/json/value.hpp>

#include "brain/cognitive/execution_records.hpp"
#include "brain/cognitive/tagged.hpp"
#include "common/record.hpp"
#include "store/record_ops.hpp"

namespace cvn::cognitive {

// proposed, active, waiting, blocked (open); completed, cancelled, failed
// (closed). One enumeration with the company's goals, objectives and projects.
using GoalStatus = store::GoalStatus;
constexpr bool goal_status_closed(GoalStatus s) {
  return s == GoalStatus::completed || s == GoalStatus::cancelled || s == GoalStatus::failed;
}

enum class GoalSource { user, system, derived };
constexpr auto record_enum(GoalSource) {
  return cvn::enum_names<GoalSource>(
      {{GoalSource::user, "user"}, {GoalSource::system, "system"}, {GoalSource::derived, "derived"}});
}

struct GoalBudget {
  double max_euro = 0;
  double spent_euro = 0;
  std::uint32_t max_actions = 0;
  std::uint32_t actions = 0;

  bool operator==(const GoalBudget&) const = default;
  static constexpr auto record() {
    using R = GoalBudget;
    return cvn::record<R>("GoalBudget", cvn::field("maxEuro", &R::max_euro), cvn::field("spentEuro", &R::spent_euro),
                          cvn::field("maxActions", &R::max_actions), cvn::field("actions", &R::actions));
  }
};

struct ProgressNote {
  std::uint64_t at = 0;
  std::string text;
  std::optional<std::string> evidence;

  bool operator==(const ProgressNote&) const = default;
  static constexpr auto record() {
    using R = ProgressNote;
    return cvn::record<R>("ProgressNote", cvn::field("at", &R::at), cvn::field("text", &R::text),
                          cvn::field("evidence", &R::evidence));
  }
};

struct Goal {
  std::string id;
  std::string title;
  std::string description;
  GoalSource source = GoalSource::user;
  std::uint8_t priority = 0;
  GoalStatus status = GoalStatus::proposed;
  std::optional<std::string> parent_goal_id;
  std::uint64_t created_at = 0;
  std::uint64_t updated_at = 0;
  std::optional<std::uint64_t> deadline;
  std::vector<std::string> success_criteria;
  std::vector<std::string> constraints;
  GoalBudget budget;
  std::vector<std::string> allowed_scope;
  std::vector<ProgressNote> progress;
  std::optional<std::string> blocked_reason;
  std::optional<std::string> conv_id;
  std::optional<std::string> origin_observation_id;
  std::optional<std::string> last_decision_id;
  std::uint32_t consecutive_failures = 0;
  std::uint32_t busy_retries = 0;

  bool operator==(const Goal&) const = default;
  static constexpr auto record() {
    using R = Goal;
    return cvn::record<R>(
        "Goal", cvn::field("id", &R::id), cvn::field("title", &R::title), cvn::field("description", &R::description),
        cvn::field("source", &R::source), cvn::field("priority", &R::priority), cvn::field("status", &R::status),
        cvn::field("parentGoalId", &R::parent_goal_id), cvn::field("createdAt", &R::created_at),
        cvn::field("updatedAt", &R::updated_at), cvn::field("deadline", &R::deadline),
        cvn::field("successCriteria", &R::success_criteria), cvn::field("constraints", &R::constraints),
        cvn::field("budget", &R::budget), cvn::field("allowedScope", &R::allowed_scope),
        cvn::field("progress", &R::progress), cvn::field("blockedReason", &R::blocked_reason),
        cvn::field("convId", &R::conv_id), cvn::field("originObservationId", &R::origin_observation_id),
        cvn::field("lastDecisionId", &R::last_decision_id),
        cvn::field("consecutiveFailures", &R::consecutive_failures), cvn::field("busyRetries", &R::busy_retries));
  }
};

// ---------------------------------------------------------------- observations

enum class ObservationSource {
  system,
  user,
  agent,
  tool,
  workflow,
  long_task,
  schedule,
  webhook,
  cloud,
  browser,
  memory,
  company
};
constexpr auto record_enum(ObservationSource) {
  using E = ObservationSource;
  return cvn::enum_names<E>({{E::system, "system"},
                             {E::user, "user"},
                             {E::agent, "agent"},
                             {E::tool, "tool"},
                             {E::workflow, "workflow"},
                             {E::long_task, "long_task"},
                             {E::schedule, "schedule"},
                             {E::webhook, "webhook"},
                             {E::cloud, "cloud"},
                             {E::browser, "browser"},
                             {E::memory, "memory"},
                             {E::company, "company"}});
}

enum class ObservationKind {
  other,
  user_request,
  run_started,
  run_completed,
  run_failed,
  run_stopped,
  tool_rejected,
  workflow_completed,
  workflow_failed,
  long_task_progress,
  long_task_ended,
  approval_resolved,
  schedule_fired,
  webhook_fired,
  task_changed,
  cloud_work,
  settings_changed,
  mode_changed,
  execution_finished,
  heartbeat,
  company_event
};
constexpr auto record_enum(ObservationKind) {
  using E = ObservationKind;
  return cvn::enum_names<E>({{E::other, "other"},
                             {E::user_request, "user_request"},
                             {E::run_started, "run_started"},
                             {E::run_completed, "run_completed"},
                             {E::run_failed, "run_failed"},
                             {E::run_stopped, "run_stopped"},
                             {E::tool_rejected, "tool_rejected"},
                             {E::workflow_completed, "workflow_completed"},
                             {E::workflow_failed, "workflow_failed"},
                             {E::long_task_progress, "long_task_progress"},
                             {E::long_task_ended, "long_task_ended"},
                             {E::approval_resolved, "approval_resolved"},
                             {E::schedule_fired, "schedule_fired"},
                             {E::webhook_fired, "webhook_fired"},
                             {E::task_changed, "task_changed"},
                             {E::cloud_work, "cloud_work"},
                             {E::settings_changed, "settings_changed"},
                             {E::mode_changed, "mode_changed"},
                             {E::execution_finished, "execution_finished"},
                             {E::heartbeat, "heartbeat"},
                             {E::company_event, "company_event"}});
}

enum class RiskLevel { none, low, medium, high };
constexpr auto record_enum(RiskLevel) {
  return cvn::enum_names<RiskLevel>(
      {{RiskLevel::none, "none"}, {RiskLevel::low, "low"}, {RiskLevel::medium, "medium"}, {RiskLevel::high, "high"}});
}

struct ObservationRef {
  std::optional<std::string> conv_id;
  std::optional<std::string> run_id;
  std::optional<std::string> graph_id;
  std::optional<std::string> execution_id;
  std::optional<std::string> decision_id;
  std::optional<std::string> confirm_id;

  bool operator==(const ObservationRef&) const = default;
  static constexpr auto record() {
    using R = ObservationRef;
    return cvn::record<R>("ObservationRef", cvn::field("convId", &R::conv_id), cvn::field("runId", &R::run_id),
                          cvn::field("graphId", &R::graph_id), cvn::field("executionId", &R::execution_id),
                          cvn::field("decisionId", &R::decision_id), cvn::field("confirmId", &R::confirm_id));
  }
};

struct Observation {
  std::string id;
  ObservationSource source = ObservationSource::system;
  ObservationKind kind = ObservationKind::other;
  std::uint64_t at = 0;
  std::string summary;
  ObservationRef reference;  // never null itself
  double importance = 0;
  std::string dedup_key;
  std::optional<std::string> goal_id;
  RiskLevel risk = RiskLevel::none;
  bool user_explicit = false;
  bool consumed = false;
  std::optional<std::uint64_t> consumed_by_cycle;

  bool operator==(const Observation&) const = default;
  static constexpr auto record() {
    using R = Observation;
    return cvn::record<R>("Observation", cvn::field("id", &R::id), cvn::field("source", &R::source),
                          cvn::field("kind", &R::kind), cvn::field("at", &R::at), cvn::field("summary", &R::summary),
                          cvn::field("reference", &R::reference), cvn::field("importance", &R::importance),
                          cvn::field("dedupKey", &R::dedup_key), cvn::field("goalId", &R::goal_id),
                          cvn::field("risk", &R::risk), cvn::field("userExplicit", &R::user_explicit),
                          cvn::field("consumed", &R::consumed), cvn::field("consumedByCycle", &R::consumed_by_cycle));
  }
};

// ---------------------------------------------------------------- open loops

struct WaitExecution {
  static constexpr std::string_view tag = "execution";
  std::string execution_id;
  bool operator==(const WaitExecution&) const = default;
  static constexpr auto record() {
    return cvn::record<WaitExecution>("WaitExecution",
                                      cvn::field("executionId", &WaitExecution::execution_id, cvn::required));
  }
};
struct WaitApproval {
  static constexpr std::string_view tag = "approval";
  std::string confirm_id;
  bool operator==(const WaitApproval&) const = default;
  static constexpr auto record() {
    return cvn::record<WaitApproval>("WaitApproval", cvn::field("confirmId", &WaitApproval::confirm_id, cvn::required));
  }
};
struct WaitUser {
  static constexpr std::string_view tag = "user";
  std::string question;
  bool operator==(const WaitUser&) const = default;
  static constexpr auto record() {
    return cvn::record<WaitUser>("WaitUser", cvn::field("question", &WaitUser::question, cvn::required));
  }
};
struct WaitEvent {
  static constexpr std::string_view tag = "event";
  std::string dedup_key;
  bool operator==(const WaitEvent&) const = default;
  static constexpr auto record() {
    return cvn::record<WaitEvent>("WaitEvent", cvn::field("dedupKey", &WaitEvent::dedup_key, cvn::required));
  }
};
struct WaitTime {
  static constexpr std::string_view tag = "time";
  std::uint64_t until = 0;
  bool operator==(const WaitTime&) const = default;
  static constexpr auto record() {
    return cvn::record<WaitTime>("WaitTime", cvn::field("until", &WaitTime::until, cvn::required));
  }
};
struct WaitNothing {
  static constexpr std::string_view tag = "nothing";
  bool operator==(const WaitNothing&) const = default;
  static constexpr auto record() { return cvn::record<WaitNothing>("WaitNothing"); }
};

struct WaitingOn {
  std::variant<WaitExecution, WaitApproval, WaitUser, WaitEvent, WaitTime, WaitNothing> value = WaitNothing{};
  bool operator==(const WaitingOn&) const = default;
};

}  // namespace cvn::cognitive

namespace cvn {
template <>
struct RecordValue<cognitive::WaitingOn> {
  static Result<cognitive::WaitingOn> read(const boost::json::value& v);
  static boost::json::value write(const cognitive::WaitingOn& w);
};
}  // namespace cvn

namespace cvn::cognitive {

struct OpenLoop {
  std::string id;
  std::optional<std::string> goal_id;
  std::string title;
  WaitingOn waiting_on;
  std::uint64_t created_at = 0;
  std::uint64_t updated_at = 0;
  bool resolved = false;
  std::optional<std::uint64_t> resolved_at;
  std::optional<std::string> resolution;
  std::optional<std::uint64_t> due_at;

  bool operator==(const OpenLoop&) const = default;
  static constexpr auto record() {
    using R = OpenLoop;
    return cvn::record<R>("OpenLoop", cvn::field("id", &R::id), cvn::field("goalId", &R::goal_id),
                          cvn::field("title", &R::title), cvn::field("waitingOn", &R::waiting_on),
                          cvn::field("createdAt", &R::created_at), cvn::field("updatedAt", &R::updated_at),
                          cvn::field("resolved", &R::resolved), cvn::field("resolvedAt", &R::resolved_at),
                          cvn::field("resolution", &R::resolution), cvn::field("dueAt", &R::due_at));
  }
};

// ---------------------------------------------------------------- decisions

struct DecisionAction;

struct ActNoOp {
  static constexpr std::string_view tag = "no_op";
  bool operator==(const ActNoOp&) const = default;
  static constexpr auto record() { return cvn::record<ActNoOp>("ActNoOp"); }
};
struct ActRespond {
  static constexpr std::string_view tag = "respond";
  std::string text;
  bool operator==(const ActRespond&) const = default;
  static constexpr auto record() {
    return cvn::record<ActRespond>("ActRespond", cvn::field("text", &ActRespond::text, cvn::required));
  }
};
struct ActCreateGoal {
  static constexpr std::string_view tag = "create_goal";
  std::string title;
  std::string description;
  std::vector<std::string> success_criteria;
  std::vector<std::string> constraints;
  std::optional<std::string> parent_goal_id;
  std::optional<std::uint64_t> deadline;
  bool operator==(const ActCreateGoal&) const = default;
  static constexpr auto record() {
    using R = ActCreateGoal;
    return cvn::record<R>("ActCreateGoal", cvn::field("title", &R::title, cvn::required),
                          cvn::field("description", &R::description),
                          cvn::field("successCriteria", &R::success_criteria),
                          cvn::field("constraints", &R::constraints), cvn::field("parentGoalId", &R::parent_goal_id),
                          cvn::field("deadline", &R::deadline));
  }
};
struct ActUpdateGoal {
  static constexpr std::string_view tag = "update_goal";
  std::string goal_id;
  std::optional<GoalStatus> status;
  std::optional<std::string> progress_note;
  std::optional<std::string> blocked_reason;
  bool operator==(const ActUpdateGoal&) const = default;
  static constexpr auto record() {
    using R = ActUpdateGoal;
    return cvn::record<R>("ActUpdateGoal", cvn::field("goalId", &R::goal_id, cvn::required),
                          cvn::field("status", &R::status), cvn::field("progressNote", &R::progress_note),
                          cvn::field("blockedReason", &R::blocked_reason));
  }
};
struct ActDelegateAgent {
  static constexpr std::string_view tag = "delegate_agent";
  std::string goal_id;
  std::string instructions;
  std::optional<std::string> agent;
  std::vector<std::string> success_checks;
  bool operator==(const ActDelegateAgent&) const = default;
  static constexpr auto record() {
    using R = ActDelegateAgent;
    return cvn::record<R>("ActDelegateAgent", cvn::field("goalId", &R::goal_id, cvn::required),
                          cvn::field("instructions", &R::instructions, cvn::required), cvn::field("agent", &R::agent),
                          cvn::field("successChecks", &R::success_checks));
  }
};
struct ActRunWorkflow {
  static constexpr std::string_view tag = "run_workflow";
  std::string goal_id;
  std::string graph_id;
  boost::json::value input;  // any value, null by default
  bool operator==(const ActRunWorkflow&) const = default;
  static constexpr auto record() {
    using R = ActRunWorkflow;
    return cvn::record<R>("ActRunWorkflow", cvn::field("goalId", &R::goal_id, cvn::required),
                          cvn::field("graphId", &R::graph_id, cvn::required), cvn::field("input", &R::input));
  }
};
struct ActStartLongTask {
  static constexpr std::string_view tag = "start_long_task";
  std::string goal_id;
  std::string goal_text;
  std::vector<std::string> constraints;
  bool operator==(const ActStartLongTask&) const = default;
  static constexpr auto record() {
    using R = ActStartLongTask;
    return cvn::record<R>("ActStartLongTask", cvn::field("goalId", &R::goal_id, cvn::required),
                          cvn::field("goalText", &R::goal_text, cvn::required),
                          cvn::field("constraints", &R::constraints));
  }
};
struct ActRequestApproval {
  static constexpr std::string_view tag = "request_approval";
  std::string goal_id;
  std::string summary;
  Boxed<DecisionAction> proposed;
  bool operator==(const ActRequestApproval&) const = default;
  static constexpr auto record() {
    using R = ActRequestApproval;
    return cvn::record<R>("ActRequestApproval", cvn::field("goalId", &R::goal_id, cvn::required),
                          cvn::field("summary", &R::summary, cvn::required),
                          cvn::field("proposed", &R::proposed, cvn::required));
  }
};
struct ActWait {
  static constexpr std::string_view tag = "wait";
  std::optional<std::string> goal_id;
  std::optional<std::uint64_t> until;
  std::string reason;
  bool operator==(const ActWait&) const = default;
  static constexpr auto record() {
    using R = ActWait;
    return cvn::record<R>("ActWait", cvn::field("goalId", &R::goal_id), cvn::field("until", &R::until),
                          cvn::field("reason", &R::reason));
  }
};
struct ActPause {
  static constexpr std::string_view tag = "pause";
  std::string reason;
  bool operator==(const ActPause&) const = default;
  static constexpr auto record() {
    return cvn::record<ActPause>("ActPause", cvn::field("reason", &ActPause::reason, cvn::required));
  }
};

struct DecisionAction {
  std::variant<ActNoOp, ActRespond, ActCreateGoal, ActUpdateGoal, ActDelegateAgent, ActRunWorkflow, ActStartLongTask,
               ActRequestApproval, ActWait, ActPause>
      value;
  bool operator==(const DecisionAction&) const = default;
  // The variant's wire name ("respond", ...).
  std::string_view name() const;
};

}  // namespace cvn::cognitive

namespace cvn {
template <>
struct RecordValue<cognitive::DecisionAction> {
  static Result<cognitive::DecisionAction> read(const boost::json::value& v);
  static boost::json::value write(const cognitive::DecisionAction& a);
};
}  // namespace cvn

namespace cvn::cognitive {

struct Decision {
  std::string id;
  std::uint64_t cycle_id = 0;
  std::uint64_t at = 0;
  std::optional<std::string> goal_id;
  std::optional<std::string> focus_observation_id;
  DecisionAction action;
  std::string reason_summary;
  std::vector<std::string> evidence_refs;
  double confidence = 0;
  std::string expected_outcome;
  std::vector<std::string> success_checks;
  std::optional<double> estimated_cost_euro;
  std::string provider;
  std::string model;
  std::string validation;  // "accepted" or "rejected: " and the reason
  std::optional<ExecutionRecord> execution;
  std::optional<Evaluation> evaluation;
  bool self_initiated = false;

  bool operator==(const Decision&) const = default;
  static constexpr auto record() {
    using R = Decision;
    return cvn::record<R>(
        "Decision", cvn::field("id", &R::id), cvn::field("cycleId", &R::cycle_id), cvn::field("at", &R::at),
        cvn::field("goalId", &R::goal_id), cvn::field("focusObservationId", &R::focus_observation_id),
        cvn::field("action", &R::action), cvn::field("reasonSummary", &R::reason_summary),
        cvn::field("evidenceRefs", &R::evidence_refs), cvn::field("confidence", &R::confidence),
        cvn::field("expectedOutcome", &R::expected_outcome), cvn::field("successChecks", &R::success_checks),
        cvn::field("estimatedCostEuro", &R::estimated_cost_euro), cvn::field("provider", &R::provider),
        cvn::field("model", &R::model), cvn::field("validation", &R::validation),
        cvn::field("execution", &R::execution), cvn::field("evaluation", &R::evaluation),
        cvn::field("selfInitiated", &R::self_initiated));
  }
};

}  // namespace cvn::cognitive
