#pragma once
// The cognitive runtime's root documents: its state (`cognitiveState`) with
// counters and summaries, and its picture of the world (`cognitiveWorld`).
// Every key is written in declaration order, absent values as null; a missing
// key reads as its default; unknown keys are ignored.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brain/cognitive/execution_records.hpp"
#include "common/record.hpp"

namespace cvn::cognitive {

enum class CognitiveStatus {
  disabled,
  idle,
  observing,
  thinking,
  waiting_for_execution,
  waiting_for_approval,
  executing,
  evaluating,
  paused,
  error
};
constexpr auto record_enum(CognitiveStatus) {
  using E = CognitiveStatus;
  return cvn::enum_names<E>({{E::disabled, "disabled"},
                             {E::idle, "idle"},
                             {E::observing, "observing"},
                             {E::thinking, "thinking"},
                             {E::waiting_for_execution, "waiting_for_execution"},
                             {E::waiting_for_approval, "waiting_for_approval"},
                             {E::executing, "executing"},
                             {E::evaluating, "evaluating"},
                             {E::paused, "paused"},
                             {E::error, "error"}});
}

struct Counters {
  std::uint32_t cycles_this_wake = 0;
  std::uint32_t model_calls_this_cycle = 0;
  std::uint32_t actions_this_cycle = 0;
  double cost_this_cycle_euro = 0;
  double session_spent_euro = 0;
  std::uint32_t failed_decisions = 0;
  std::uint32_t consecutive_retries = 0;

  bool operator==(const Counters&) const = default;
  static constexpr auto record() {
    using R = Counters;
    return cvn::record<R>("Counters", cvn::field("cyclesThisWake", &R::cycles_this_wake),
                          cvn::field("modelCallsThisCycle", &R::model_calls_this_cycle),
                          cvn::field("actionsThisCycle", &R::actions_this_cycle),
                          cvn::field("costThisCycleEuro", &R::cost_this_cycle_euro),
                          cvn::field("sessionSpentEuro", &R::session_spent_euro),
                          cvn::field("failedDecisions", &R::failed_decisions),
                          cvn::field("consecutiveRetries", &R::consecutive_retries));
  }
};

// What the latest observe step chose to attend to.
struct Focus {
  std::optional<std::string> observation_id;
  std::optional<std::string> goal_id;
  double score = 0;
  std::string reason;
  std::uint64_t at = 0;

  bool operator==(const Focus&) const = default;
  static constexpr auto record() {
    using R = Focus;
    return cvn::record<R>("Focus", cvn::field("observationId", &R::observation_id),
                          cvn::field("goalId", &R::goal_id), cvn::field("score", &R::score),
                          cvn::field("reason", &R::reason), cvn::field("at", &R::at));
  }
};

struct DecisionSummary {
  std::string decision_id;
  std::string action;  // the action's wire name, e.g. "respond"
  std::string reason_summary;
  std::uint64_t at = 0;

  bool operator==(const DecisionSummary&) const = default;
  static constexpr auto record() {
    using R = DecisionSummary;
    return cvn::record<R>("DecisionSummary", cvn::field("decisionId", &R::decision_id),
                          cvn::field("action", &R::action), cvn::field("reasonSummary", &R::reason_summary),
                          cvn::field("at", &R::at));
  }
};

struct OutcomeSummary {
  std::string decision_id;
  Verdict verdict = Verdict::unknown;
  std::string summary;
  std::uint64_t at = 0;

  bool operator==(const OutcomeSummary&) const = default;
  static constexpr auto record() {
    using R = OutcomeSummary;
    return cvn::record<R>("OutcomeSummary", cvn::field("decisionId", &R::decision_id),
                          cvn::field("verdict", &R::verdict), cvn::field("summary", &R::summary),
                          cvn::field("at", &R::at));
  }
};

struct CognitiveState {
  std::uint32_t version = 1;
  CognitiveStatus status = CognitiveStatus::disabled;
  std::uint64_t cycle_id = 0;
  std::optional<std::uint64_t> started_at;
  std::optional<std::uint64_t> last_cycle_at;
  std::optional<std::string> last_wake_reason;
  std::optional<std::string> active_goal_id;
  std::optional<Focus> current_focus;
  std::optional<DecisionSummary> last_decision;
  std::optional<OutcomeSummary> last_outcome;
  std::optional<InFlight> in_flight;
  std::optional<std::string> paused_reason;
  std::optional<std::string> last_error;
  Counters counters;
  std::optional<std::string> last_provider;
  std::optional<std::string> last_model;
  std::vector<BrainUse> brain_history;
  std::optional<std::uint64_t> cycle_started_at;
  std::uint64_t id_seq = 0;
  std::uint64_t updated_at = 0;

  bool operator==(const CognitiveState&) const = default;
  static constexpr auto record() {
    using R = CognitiveState;
    return cvn::record<R>(
        "CognitiveState", cvn::field("version", &R::version), cvn::field("status", &R::status),
        cvn::field("cycleId", &R::cycle_id), cvn::field("startedAt", &R::started_at),
        cvn::field("lastCycleAt", &R::last_cycle_at), cvn::field("lastWakeReason", &R::last_wake_reason),
        cvn::field("activeGoalId", &R::active_goal_id), cvn::field("currentFocus", &R::current_focus),
        cvn::field("lastDecision", &R::last_decision), cvn::field("lastOutcome", &R::last_outcome),
        cvn::field("inFlight", &R::in_flight), cvn::field("pausedReason", &R::paused_reason),
        cvn::field("lastError", &R::last_error), cvn::field("counters", &R::counters),
        cvn::field("lastProvider", &R::last_provider), cvn::field("lastModel", &R::last_model),
        cvn::field("brainHistory", &R::brain_history), cvn::field("cycleStartedAt", &R::cycle_started_at),
        cvn::field("idSeq", &R::id_seq), cvn::field("updatedAt", &R::updated_at));
  }
};

// A blank state: every default, `updatedAt` the given time.
CognitiveState blank_cognitive_state(std::uint64_t now_ms);

// Raises `idSeq` (wrapping) and gives prefix, "_" and the new value in base
// 36 (0-9, a-z): with idSeq 35 and prefix "g", "g_10". The caller saves.
std::string next_cognitive_id(CognitiveState& state, std::string_view prefix);

enum class Provenance { observed, inferred, user_provided };
constexpr auto record_enum(Provenance) {
  return cvn::enum_names<Provenance>({{Provenance::observed, "observed"},
                                      {Provenance::inferred, "inferred"},
                                      {Provenance::user_provided, "user_provided"}});
}

// Read leniently: a text it does not know reads as `unknown`.
enum class FactKind { fact, inference, preference, lesson, unknown };
constexpr auto record_enum(FactKind) {
  return cvn::enum_names<FactKind>({{FactKind::fact, "fact"},
                                    {FactKind::inference, "inference"},
                                    {FactKind::preference, "preference"},
                                    {FactKind::lesson, "lesson"},
                                    {FactKind::unknown, "unknown"}});
}

}  // namespace cvn::cognitive

namespace cvn {
template <>
struct RecordValue<cognitive::FactKind> {
  static Result<cognitive::FactKind> read(const boost::json::value& v);
  static boost::json::value write(cognitive::FactKind k);
};
}  // namespace cvn

namespace cvn::cognitive {

struct WorldFact {
  std::string key;
  std::string value;
  Provenance provenance = Provenance::observed;
  FactKind kind = FactKind::fact;
  double confidence = 0;
  std::optional<std::string> source_id;
  std::uint64_t updated_at = 0;
  std::optional<std::uint64_t> expires_at;

  bool operator==(const WorldFact&) const = default;
  static constexpr auto record() {
    using R = WorldFact;
    return cvn::record<R>("WorldFact", cvn::field("key", &R::key), cvn::field("value", &R::value),
                          cvn::field("provenance", &R::provenance), cvn::field("kind", &R::kind),
                          cvn::field("confidence", &R::confidence), cvn::field("sourceId", &R::source_id),
                          cvn::field("updatedAt", &R::updated_at), cvn::field("expiresAt", &R::expires_at));
  }
};

struct RunningWork {
  std::string kind;
  std::optional<std::string> reference;
  std::uint64_t since = 0;

  bool operator==(const RunningWork&) const = default;
  static constexpr auto record() {
    using R = RunningWork;
    return cvn::record<R>("RunningWork", cvn::field("kind", &R::kind), cvn::field("reference", &R::reference),
                          cvn::field("since", &R::since));
  }
};

struct PendingApproval {
  std::string confirm_id;
  std::string action;
  std::string host;
  std::uint64_t since = 0;

  bool operator==(const PendingApproval&) const = default;
  static constexpr auto record() {
    using R = PendingApproval;
    return cvn::record<R>("PendingApproval", cvn::field("confirmId", &R::confirm_id),
                          cvn::field("action", &R::action), cvn::field("host", &R::host),
                          cvn::field("since", &R::since));
  }
};

struct OutcomeRef {
  std::string decision_id;
  std::uint64_t at = 0;
  bool ok = false;
  std::string summary;

  bool operator==(const OutcomeRef&) const = default;
  static constexpr auto record() {
    using R = OutcomeRef;
    return cvn::record<R>("OutcomeRef", cvn::field("decisionId", &R::decision_id), cvn::field("at", &R::at),
                          cvn::field("ok", &R::ok), cvn::field("summary", &R::summary));
  }
};

// The blank world is WorldModel{}: version 1, everything else empty.
struct WorldModel {
  std::uint32_t version = 1;
  std::vector<WorldFact> facts;
  std::optional<std::string> active_conv_id;
  std::optional<std::string> current_user_request;
  std::optional<RunningWork> running;
  std::vector<PendingApproval> pending_approvals;
  std::vector<std::string> recent_events;
  std::vector<std::string> blockers;
  std::vector<OutcomeRef> last_outcomes;
  std::uint64_t updated_at = 0;

  bool operator==(const WorldModel&) const = default;
  static constexpr auto record() {
    using R = WorldModel;
    return cvn::record<R>("WorldModel", cvn::field("version", &R::version), cvn::field("facts", &R::facts),
                          cvn::field("activeConvId", &R::active_conv_id),
                          cvn::field("currentUserRequest", &R::current_user_request),
                          cvn::field("running", &R::running), cvn::field("pendingApprovals", &R::pending_approvals),
                          cvn::field("recentEvents", &R::recent_events), cvn::field("blockers", &R::blockers),
                          cvn::field("lastOutcomes", &R::last_outcomes), cvn::field("updatedAt", &R::updated_at));
  }
};

}  // namespace cvn::cognitive
