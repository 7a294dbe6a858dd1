#pragma once
// The workspace's outbox `held.json`: a chat message written to an agent
// employee while its run was working is held until the run can take it, and
// kept on disk meanwhile so that a close of the program does not lose it
// silently. At the next launch the start-up takes the file (removing it
// before it reads the record, so a record is used at most once), tells the
// person in the task's thread that the message did not go out, and lets the
// workspace recover the runs the last launch left running.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>

#include "common/record.hpp"

namespace cvn::brain {

inline constexpr std::string_view kHeldFileName = "held.json";
// Characters of the message kept in the file, and quoted in the notice.
inline constexpr std::size_t kHeldTextLimit = 2000;
inline constexpr std::size_t kHeldQuoteLimit = 300;

struct HeldMessage {
  std::string run_id;      // the run that was working when the message was held
  std::string identifier;  // the workspace's identifier of the task
  std::string employee;    // whom the message was written to
  std::string text;

  static constexpr auto record() {
    return cvn::record<HeldMessage>("HeldMessage", cvn::field("runId", &HeldMessage::run_id, cvn::required),
                                    cvn::field("identifier", &HeldMessage::identifier, cvn::required),
                                    cvn::field("employee", &HeldMessage::employee, cvn::required),
                                    cvn::field("text", &HeldMessage::text, cvn::required));
  }
};

// The workspace's side: writes the file afresh (the text cut to its first
// 2000 characters), or removes it once the message went out or was dropped.
// Failures are logged as "[tamsel]" lines; a missing file is no failure.
void keep_held_message(const std::filesystem::path& workspace_folder, HeldMessage message);
void clear_held_message(const std::filesystem::path& workspace_folder);

// Takes the record out of the folder: reads the file, removes it, parses it.
// Nothing when the file cannot be read or does not parse.
std::optional<HeldMessage> take_held_message(const std::filesystem::path& workspace_folder);

// "The app closed before the message you sent while <employee> was working
// could go out: “<text>”. Send it again if you still need it." (without the
// quote when the collapsed text is empty).
std::string held_message_notice(const HeldMessage& message);

// A system comment waiting to be written to a task's thread.
struct PendingTaskComment {
  std::string task_id;
  std::string body;
  std::uint8_t kind = 3;  // the kind of start-up notices
};

// What the recovery of interrupted runs changed.
struct RecoveryReport {
  std::size_t interrupted_runs = 0;
  boost::json::array activity;  // records for the workspace's activity log
};

// What the start-up needs of the opened workspace (Tamsel implements it).
class StartupWorkspace {
 public:
  virtual ~StartupWorkspace() = default;
  // The workspace's data folder, where `held.json` lives.
  virtual std::filesystem::path folder() const = 0;
  // Under the workspace lock: the task the run works on; nothing when there
  // is no such run or it has no task.
  virtual std::optional<std::string> find_run_task(std::string_view run_id) = 0;
  // Writes the comments to their tasks' threads.
  virtual boost::asio::awaitable<void> post_pending_task_comments(std::vector<PendingTaskComment> comments) = 0;
  // Under the workspace lock: recovers the runs the last launch left running
  // (filling `comments`) and, when that changed something, publishes the
  // workspace changes; the report, or nothing when nothing changed.
  virtual std::optional<RecoveryReport> recover_interrupted_runs_at_start(
      std::uint64_t start_ms, std::vector<PendingTaskComment>& comments) = 0;
  // Appends the report's activity records to the activity log.
  virtual boost::asio::awaitable<void> append_tamsel_activity(const RecoveryReport& report) = 0;
  // Tells the pages that every company changed ("all", no kinds, no ids).
  virtual void emit_tamsel_changed_all() = 0;
  virtual void wake_runner() = 0;
};

// The held message's notice, then the recovery of interrupted runs; run once
// by the start-up task when the workspace could be opened.
boost::asio::awaitable<void> recover_workspace_at_start(StartupWorkspace& workspace);

}  // namespace cvn::brain
