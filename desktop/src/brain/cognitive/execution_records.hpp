#pragma once
// What the cognitive runtime carried out and how it judged it: the execution
// of a decision, the execution in flight, summed spend, the models it
// decided with, and the evaluation of an outcome with its one verification.
// Every key is written, in declaration order, absent values as null; a
// missing key reads as its default; unknown keys are ignored.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/json/value.hpp>

#include "brain/cognitive/tagged.hpp"
#include "common/record.hpp"

namespace cvn::cognitive {

enum class ExecutionStatus { queued, started, finished, failed, interrupted, refused, denied, stopped };
constexpr auto record_enum(ExecutionStatus) {
  using E = ExecutionStatus;
  return cvn::enum_names<E>({{E::queued, "queued"},
                             {E::started, "started"},
                             {E::finished, "finished"},
                             {E::failed, "failed"},
                             {E::interrupted, "interrupted"},
                             {E::refused, "refused"},
                             {E::denied, "denied"},
                             {E::stopped, "stopped"}});
}
// Queued and started executions are still under way.
constexpr bool execution_in_flight(ExecutionStatus s) {
  return s == ExecutionStatus::queued || s == ExecutionStatus::started;
}

// One execution of one decision. `cost` is the shared execution cost record
// of the cost ledger, kept as its JSON form until that record type exists.
struct ExecutionRecord {
  std::string execution_id;
  std::string route;  // "agent", "workflow", "longtask" or "respond"
  ExecutionStatus status = ExecutionStatus::queued;
  std::optional<std::uint64_t> started_at;
  std::optional<std::uint64_t> ended_at;
  std::optional<std::string> run_ref;
  double spent_euro = 0;
  std::string summary;
  std::vector<std::string> evidence;
  std::optional<boost::json::value> cost;

  bool operator==(const ExecutionRecord&) const = default;
  static constexpr auto record() {
    using R = ExecutionRecord;
    return cvn::record<R>("ExecutionRecord", cvn::field("executionId", &R::execution_id),
                          cvn::field("route", &R::route), cvn::field("status", &R::status),
                          cvn::field("startedAt", &R::started_at), cvn::field("endedAt", &R::ended_at),
                          cvn::field("runRef", &R::run_ref), cvn::field("spentEuro", &R::spent_euro),
                          cvn::field("summary", &R::summary), cvn::field("evidence", &R::evidence),
                          cvn::field("cost", &R::cost));
  }
};

// The execution the runtime is waiting for now.
struct InFlight {
  std::string decision_id;
  std::string execution_id;
  std::string route;
  std::uint64_t started_at = 0;
  std::optional<std::string> run_ref;

  bool operator==(const InFlight&) const = default;
  static constexpr auto record() {
    using R = InFlight;
    return cvn::record<R>("InFlight", cvn::field("decisionId", &R::decision_id),
                          cvn::field("executionId", &R::execution_id), cvn::field("route", &R::route),
                          cvn::field("startedAt", &R::started_at), cvn::field("runRef", &R::run_ref));
  }
};

// Summed costs of many executions.
struct SpendSummary {
  double actual_eur = 0;
  double estimated_eur = 0;
  std::uint32_t unknown_count = 0;
  std::uint32_t executions = 0;

  bool operator==(const SpendSummary&) const = default;
  static constexpr auto record() {
    using R = SpendSummary;
    return cvn::record<R>("SpendSummary", cvn::field("actualEur", &R::actual_eur),
                          cvn::field("estimatedEur", &R::estimated_eur),
                          cvn::field("unknownCount", &R::unknown_count), cvn::field("executions", &R::executions));
  }
};

// One provider and model the runtime decided with.
struct BrainUse {
  std::string provider;
  std::string model;
  std::uint64_t since = 0;
  std::uint64_t last_used = 0;
  std::uint32_t calls = 0;

  bool operator==(const BrainUse&) const = default;
  static constexpr auto record() {
    using R = BrainUse;
    return cvn::record<R>("BrainUse", cvn::field("provider", &R::provider), cvn::field("model", &R::model),
                          cvn::field("since", &R::since), cvn::field("lastUsed", &R::last_used),
                          cvn::field("calls", &R::calls));
  }
};

enum class Verdict { unknown, met, not_met, needs_verification };
constexpr auto record_enum(Verdict) {
  return cvn::enum_names<Verdict>({{Verdict::unknown, "unknown"},
                                   {Verdict::met, "met"},
                                   {Verdict::not_met, "not_met"},
                                   {Verdict::needs_verification, "needs_verification"}});
}
// "not met", "needs verification": the form of diagnostic lines.
std::string_view verdict_display(Verdict v);

// The judgement of one success check; `passed` none: not judged.
struct CheckResult {
  std::string check;
  std::optional<bool> passed;
  std::optional<std::string> evidence;

  bool operator==(const CheckResult&) const = default;
  static constexpr auto record() {
    using R = CheckResult;
    return cvn::record<R>("CheckResult", cvn::field("check", &R::check), cvn::field("passed", &R::passed),
                          cvn::field("evidence", &R::evidence));
  }
};

// A procedure the evaluator saw work.
struct SkillNote {
  std::string name;
  std::string when;
  std::string how;

  bool operator==(const SkillNote&) const = default;
  static constexpr auto record() {
    using R = SkillNote;
    return cvn::record<R>("SkillNote", cvn::field("name", &R::name), cvn::field("when", &R::when),
                          cvn::field("how", &R::how));
  }
};

enum class VerificationKind {
  file_exists,
  read_file,
  exact_text,
  numeric_value,
  command_exit_status,
  tool_read,
  artifact_inspection,
  custom_read_only
};
constexpr auto record_enum(VerificationKind) {
  using E = VerificationKind;
  return cvn::enum_names<E>({{E::file_exists, "file_exists"},
                             {E::read_file, "read_file"},
                             {E::exact_text, "exact_text"},
                             {E::numeric_value, "numeric_value"},
                             {E::command_exit_status, "command_exit_status"},
                             {E::tool_read, "tool_read"},
                             {E::artifact_inspection, "artifact_inspection"},
                             {E::custom_read_only, "custom_read_only"}});
}

enum class VerificationStatus { proposed, rejected, answered, inconclusive };
constexpr auto record_enum(VerificationStatus) {
  using E = VerificationStatus;
  return cvn::enum_names<E>({{E::proposed, "proposed"},
                             {E::rejected, "rejected"},
                             {E::answered, "answered"},
                             {E::inconclusive, "inconclusive"}});
}

// The only reads a verification may perform (tag key "do").
struct ReadPath {
  static constexpr std::string_view tag = "readPath";
  std::string path;  // absolute
  std::optional<std::string> needle;

  bool operator==(const ReadPath&) const = default;
  static constexpr auto record() {
    return cvn::record<ReadPath>("ReadPath", cvn::field("path", &ReadPath::path, cvn::required),
                                 cvn::field("needle", &ReadPath::needle));
  }
};
struct ReadRecordedEvidence {
  static constexpr std::string_view tag = "readRecordedEvidence";
  bool operator==(const ReadRecordedEvidence&) const = default;
  static constexpr auto record() { return cvn::record<ReadRecordedEvidence>("ReadRecordedEvidence"); }
};
struct VerificationAction {
  std::variant<ReadPath, ReadRecordedEvidence> value = ReadRecordedEvidence{};
  bool operator==(const VerificationAction&) const = default;
};
}  // namespace cvn::cognitive

namespace cvn {
template <>
struct RecordValue<cognitive::VerificationAction> {
  static Result<cognitive::VerificationAction> read(const boost::json::value& v);
  static boost::json::value write(const cognitive::VerificationAction& a);
};
}  // namespace cvn

namespace cvn::cognitive {

struct VerificationRequest {
  std::string id;
  std::string goal_id;
  std::string decision_id;
  std::string execution_id;
  std::string question;
  VerificationKind kind = VerificationKind::artifact_inspection;
  std::string evidence_needed;
  VerificationAction allowed_action;
  std::uint64_t created_at = 0;
  VerificationStatus status = VerificationStatus::proposed;
  std::string note;
  std::string finding;

  bool operator==(const VerificationRequest&) const = default;
  static constexpr auto record() {
    using R = VerificationRequest;
    return cvn::record<R>("VerificationRequest", cvn::field("id", &R::id), cvn::field("goalId", &R::goal_id),
                          cvn::field("decisionId", &R::decision_id), cvn::field("executionId", &R::execution_id),
                          cvn::field("question", &R::question), cvn::field("kind", &R::kind),
                          cvn::field("evidenceNeeded", &R::evidence_needed),
                          cvn::field("allowedAction", &R::allowed_action), cvn::field("createdAt", &R::created_at),
                          cvn::field("status", &R::status), cvn::field("note", &R::note),
                          cvn::field("finding", &R::finding));
  }
};

struct Evaluation {
  std::uint64_t at = 0;
  Verdict verdict = Verdict::unknown;
  std::vector<CheckResult> checks;
  bool goal_complete = false;
  bool next_action_justified = false;
  std::optional<std::string> blocked_reason;
  std::optional<SkillNote> learned_skill;
  bool record_episode = false;
  bool world_stale = false;
  std::string notes;
  std::optional<VerificationRequest> verification;
  std::uint32_t verification_rounds = 0;

  bool operator==(const Evaluation&) const = default;
  static constexpr auto record() {
    using R = Evaluation;
    return cvn::record<R>("Evaluation", cvn::field("at", &R::at), cvn::field("verdict", &R::verdict),
                          cvn::field("checks", &R::checks), cvn::field("goalComplete", &R::goal_complete),
                          cvn::field("nextActionJustified", &R::next_action_justified),
                          cvn::field("blockedReason", &R::blocked_reason),
                          cvn::field("learnedSkill", &R::learned_skill),
                          cvn::field("recordEpisode", &R::record_episode), cvn::field("worldStale", &R::world_stale),
                          cvn::field("notes", &R::notes), cvn::field("verification", &R::verification),
                          cvn::field("verificationRounds", &R::verification_rounds));
  }
};

}  // namespace cvn::cognitive
