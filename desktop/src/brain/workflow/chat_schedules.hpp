#pragma once
// Orrin's schedules made from the chat: when one is next due, adding one from
// the chat's running turn, and the due pass that starts or skips the runs of
// due schedules. All three run inside Orrin's state job (exclusive access to
// its state); the records they return are added and published by its runner.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brain/orrin/schedule_records.hpp"
#include "common/result.hpp"

namespace cvn::workflow {

inline constexpr std::size_t kMaxOpenSchedules = 50;
inline constexpr std::size_t kScheduleRunsKept = 20;

struct OrrinTurnFacts {
  std::string session;  // "chat" for the chat's turns
  std::string status;   // queued, running, succeeded, waiting, failed, cancelled
};

// What the schedule jobs use of Orrin's state.
struct ChatScheduleState {
  std::vector<orrin::Schedule>& schedules;
  std::function<std::optional<OrrinTurnFacts>(std::string_view turn_id)> find_turn;
  // Whether the errand exists and is not yet done, stopped or failed.
  std::function<bool(std::string_view errand_id)> errand_open;
};

// A new errand record of origin "chat" for the runner to add and publish.
struct ChatErrandRecord {
  std::string origin = "chat";
  std::optional<std::string> title;
  std::optional<std::string> code;
  std::optional<std::string> subject;  // the schedule's id
  std::int64_t at = 0;
};

// An errand the runner starts for a schedule run.
struct ScheduleErrandStart {
  std::string errand_id;  // "er_" + UUID, named by the run record
  std::string schedule_id;
  std::string run_id;
  std::string name;
  std::string instruction;
  std::string folder;
  std::int64_t at = 0;
};

struct ChatScheduleRequest {
  std::string name;
  std::string instruction;
  std::string kind;  // "once" or "recurring"
  std::optional<std::int64_t> at;
  std::optional<std::string> cron;
  std::string deliver;
  std::vector<std::string> words;  // watch words, if any
};

struct AddedChatSchedule {
  std::string id;
  ChatErrandRecord announcement;
};

struct DueSchedulePass {
  std::vector<std::string> changed;  // schedule ids
  std::vector<ChatErrandRecord> records;
  std::vector<ScheduleErrandStart> errands;
};

// The next due time strictly after `after_ms`, or none.
std::optional<std::int64_t> schedule_next_run(const orrin::Schedule& schedule, std::int64_t after_ms);

Result<AddedChatSchedule> add_chat_schedule(ChatScheduleState& state, std::string_view turn_id,
                                            ChatScheduleRequest request, const std::filesystem::path& data_folder,
                                            std::int64_t now_ms);

// `hold`: every due run counts as held. Never fails.
DueSchedulePass run_due_schedules(ChatScheduleState& state, std::int64_t now_ms, bool hold,
                                  const std::filesystem::path& data_folder);

}  // namespace cvn::workflow
