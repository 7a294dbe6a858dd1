#pragma once
// A long task's record: everything the task learned, kept per conversation
// under "longtask:<conversation id>", and the index of open tasks
// ("longtaskIndex"). The record is the task's only memory between rounds,
// runs and restarts of the program.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "brain/agent/cost_records.hpp"
#include "common/record.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::chat {

enum class LongTaskStatus { running, paused, done, failed, cancelled };
constexpr auto record_enum(LongTaskStatus) {
  return enum_names<LongTaskStatus>({{LongTaskStatus::running, "running"},
                                     {LongTaskStatus::paused, "paused"},
                                     {LongTaskStatus::done, "done"},
                                     {LongTaskStatus::failed, "failed"},
                                     {LongTaskStatus::cancelled, "cancelled"}});
}
// Running and paused tasks are open: they stay in the index.
inline bool is_open(LongTaskStatus s) { return s == LongTaskStatus::running || s == LongTaskStatus::paused; }
std::string_view status_text(LongTaskStatus s);

enum class Verdict { pass, fail };
constexpr auto record_enum(Verdict) { return enum_names<Verdict>({{Verdict::pass, "pass"}, {Verdict::fail, "fail"}}); }

struct Subtask {
  std::string id;  // "st-r<round the manager issued it in>"
  std::string title;
  std::string instructions;
  std::vector<std::string> acceptance;

  friend bool operator==(const Subtask&, const Subtask&) = default;
  static constexpr auto record() {
    return cvn::record<Subtask>("Subtask", field("id", &Subtask::id), field("title", &Subtask::title),
                                field("instructions", &Subtask::instructions),
                                field("acceptance", &Subtask::acceptance));
  }
};

struct VerifiedItem {
  std::uint32_t round = 0;
  std::string subtask_id;
  std::string summary;
  std::string evidence;

  friend bool operator==(const VerifiedItem&, const VerifiedItem&) = default;
  static constexpr auto record() {
    return cvn::record<VerifiedItem>("VerifiedItem", field("round", &VerifiedItem::round),
                                     field("subtaskId", &VerifiedItem::subtask_id),
                                     field("summary", &VerifiedItem::summary),
                                     field("evidence", &VerifiedItem::evidence));
  }
};

struct AuditVerdict {
  Verdict verdict = Verdict::fail;
  std::string report;
  std::vector<VerifiedItem> verified;
  std::vector<std::string> remaining;

  friend bool operator==(const AuditVerdict&, const AuditVerdict&) = default;
  static constexpr auto record() {
    return cvn::record<AuditVerdict>("AuditVerdict", field("verdict", &AuditVerdict::verdict),
                                     field("report", &AuditVerdict::report),
                                     field("verified", &AuditVerdict::verified),
                                     field("remaining", &AuditVerdict::remaining));
  }
};

struct RoundRecord {
  std::uint32_t round = 0;
  Subtask subtask;
  std::uint32_t attempt = 0;
  std::string executor_summary;
  std::optional<AuditVerdict> audit;
  double spent_euro = 0;
  std::uint64_t started_ms = 0;
  std::uint64_t ended_ms = 0;
  bool executor_cut_off = false;
  std::uint32_t executor_steps_used = 0;
  std::vector<std::string> executor_evidence;
  std::uint64_t manager_ms = 0;
  std::uint64_t executor_ms = 0;
  std::uint64_t auditor_ms = 0;

  friend bool operator==(const RoundRecord&, const RoundRecord&) = default;
  static constexpr auto record() {
    return cvn::record<RoundRecord>(
        "RoundRecord", field("round", &RoundRecord::round), field("subtask", &RoundRecord::subtask),
        field("attempt", &RoundRecord::attempt), field("executorSummary", &RoundRecord::executor_summary),
        field("audit", &RoundRecord::audit), field("spentEuro", &RoundRecord::spent_euro),
        field("startedMs", &RoundRecord::started_ms), field("endedMs", &RoundRecord::ended_ms),
        field("executorCutOff", &RoundRecord::executor_cut_off),
        field("executorStepsUsed", &RoundRecord::executor_steps_used),
        field("executorEvidence", &RoundRecord::executor_evidence), field("managerMs", &RoundRecord::manager_ms),
        field("executorMs", &RoundRecord::executor_ms), field("auditorMs", &RoundRecord::auditor_ms));
  }
};

struct FailedSubtask {
  Subtask subtask;
  std::string report;
  std::uint32_t round = 0;
  bool cut_off = false;
  std::string handoff;

  friend bool operator==(const FailedSubtask&, const FailedSubtask&) = default;
  static constexpr auto record() {
    return cvn::record<FailedSubtask>("FailedSubtask", field("subtask", &FailedSubtask::subtask),
                                      field("report", &FailedSubtask::report), field("round", &FailedSubtask::round),
                                      field("cutOff", &FailedSubtask::cut_off),
                                      field("handoff", &FailedSubtask::handoff));
  }
};

struct LongTaskState {
  std::uint32_t version = 1;
  std::string goal;
  std::vector<std::string> constraints;
  std::vector<VerifiedItem> verified;
  std::vector<std::string> remaining;
  std::vector<RoundRecord> rounds;
  std::map<std::string, std::uint32_t> attempts;
  std::vector<FailedSubtask> failed_subtasks;
  double spent_euro = 0;
  std::vector<agent::ModelCallCost> model_calls;
  std::uint32_t model_calls_truncated = 0;
  LongTaskStatus status = LongTaskStatus::running;
  std::optional<std::string> pause_reason;
  std::uint64_t created_ms = 0;
  std::uint64_t updated_ms = 0;

  friend bool operator==(const LongTaskState&, const LongTaskState&) = default;
  static constexpr auto record() {
    return cvn::record<LongTaskState>(
        "LongTaskState", field("version", &LongTaskState::version), field("goal", &LongTaskState::goal),
        field("constraints", &LongTaskState::constraints), field("verified", &LongTaskState::verified),
        field("remaining", &LongTaskState::remaining), field("rounds", &LongTaskState::rounds),
        field("attempts", &LongTaskState::attempts), field("failedSubtasks", &LongTaskState::failed_subtasks),
        field("spentEuro", &LongTaskState::spent_euro), field("modelCalls", &LongTaskState::model_calls),
        field("modelCallsTruncated", &LongTaskState::model_calls_truncated),
        field("status", &LongTaskState::status), field("pauseReason", &LongTaskState::pause_reason),
        field("createdMs", &LongTaskState::created_ms), field("updatedMs", &LongTaskState::updated_ms));
  }
};

inline constexpr std::string_view kLongTaskKeyPrefix = "longtask:";
inline constexpr std::string_view kLongTaskIndexKey = "longtaskIndex";
inline constexpr std::string_view kLongTaskOfferKeyPrefix = "longtaskOffer:";
inline constexpr std::size_t kStateGoalChars = 200;

// Trimmed, then the first n characters and "…" when longer.
std::string clip_trimmed_text(std::string_view text, std::size_t n);
// A finite number, else null.
boost::json::value finite_or_null(double v);

LongTaskState new_long_task_state(std::string goal, std::vector<std::string> constraints, std::uint64_t now_ms);
// The record's JSON form (`spentEuro` null when not finite).
boost::json::value long_task_to_json(const LongTaskState& state);
// None for anything that is not a whole record of the right types.
std::optional<LongTaskState> long_task_from_json(const boost::json::value& value);

std::optional<LongTaskState> load_long_task(brain::Brain& brain, std::string_view conversation);
// Writes the record and moves the id to the end of the index (open tasks)
// or out of it (closed ones), both keys in one store update.
void save_long_task(brain::Brain& brain, std::string_view conversation, const LongTaskState& state);

// {"type": "longtask", "phase": "state", ...}; none when no task loads.
std::optional<boost::json::object> long_task_state_message(brain::Brain& brain, const std::string& conversation);

}  // namespace cvn::chat
