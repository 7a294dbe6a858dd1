#include "brain/outbox.hpp"

#include <system_error>
#include <utility>

#include "common/files.hpp"
#include "common/ids.hpp"
#include "common/json.hpp"
#include "common/log.hpp"
#include "common/text.hpp"

namespace cvn::brain {

namespace fs = std::filesystem;

namespace {

bool is_blank(std::string_view text) {
  return common::collapse_whitespace(text).empty();
}

void remove_held_file(const fs::path& file) {
  std::error_code ec;
  fs::remove(file, ec);
  if (ec) log::write("tamsel", "could not clear {}: {}", kHeldFileName, ec.message());
}

}  // namespace

void keep_held_message(const fs::path& workspace_folder, HeldMessage message) {
  message.text = common::take_chars(message.text, kHeldTextLimit);
  const std::string bytes = cvn::json::dump(cvn::write_record(message));
  if (auto st = common::write_file_atomic(workspace_folder / kHeldFileName, bytes); !st)
    log::write("tamsel", "the held message could not be kept on disk: {}", st.error());
}

void clear_held_message(const fs::path& workspace_folder) { remove_held_file(workspace_folder / kHeldFileName); }

std::optional<HeldMessage> take_held_message(const fs::path& workspace_folder) {
  const fs::path file = workspace_folder / kHeldFileName;
  auto bytes = common::read_file(file);
  if (!bytes) return std::nullopt;
  remove_held_file(file);
  auto record = cvn::read_record_text<HeldMessage>(*bytes);
  if (!record) return std::nullopt;
  return std::move(*record);
}

std::string held_message_notice(const HeldMessage& message) {
  const std::string employee = is_blank(message.employee) ? std::string("an employee") : message.employee;
  const std::string quoted = common::collapse_whitespace(message.text, kHeldQuoteLimit);
  std::string notice = "The app closed before the message you sent while " + employee + " was working could go out";
  if (!quoted.empty()) notice += ": \u201C" + quoted + "\u201D";
  notice += ". Send it again if you still need it.";
  return notice;
}

boost::asio::awaitable<void> recover_workspace_at_start(StartupWorkspace& workspace) {
  const std::uint64_t start_ms = common::now_unix_millis();
  std::vector<PendingTaskComment> comments;

  if (auto held = take_held_message(workspace.folder())) {
    if (auto task = workspace.find_run_task(held->run_id)) {
      std::vector<PendingTaskComment> notice;
      notice.push_back(PendingTaskComment{std::move(*task), held_message_notice(*held), 3});
      co_await workspace.post_pending_task_comments(std::move(notice));
    } else {
      log::line("tamsel", "a held chat message did not go out before the app closed");
    }
  }

  auto report = workspace.recover_interrupted_runs_at_start(start_ms, comments);
  if (!report) co_return;
  co_await workspace.append_tamsel_activity(*report);
  co_await workspace.post_pending_task_comments(std::move(comments));
  if (report->interrupted_runs >= 1)
    log::write("tamsel", "{} run(s) the last launch left running were interrupted", report->interrupted_runs);
  workspace.emit_tamsel_changed_all();
  workspace.wake_runner();
}

}  // namespace cvn::brain
