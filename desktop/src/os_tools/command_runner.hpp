#pragma once
// One shell command on the person's computer for an agent, turned into one
// text for the model: the exit code and the captured output, or a time-out,
// a cancellation or a failure to start, each in its own words. The command
// races its time limit and the run's stop; the loser's whole process group
// is ended. Output is kept within fixed bounds however much the child
// writes: the first and the last 24000 bytes of each stream.
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "rt/cancel.hpp"

namespace cvn::os_tools {

struct CommandRequest {
  std::string command;
  // Kept for the tool's arguments; every value runs `/bin/sh -c`.
  std::optional<std::string> shell;
  std::optional<std::string> cwd;  // ignored when empty
  std::uint64_t timeout_ms = 60000;
  std::optional<rt::CancelToken> cancel;
};

struct RunnerTimings {
  std::chrono::milliseconds stop_poll{25};
  std::chrono::milliseconds reap_wait{3000};
  std::chrono::milliseconds reader_wait{2000};
};

inline constexpr std::size_t kCaptureHalf = 24000;

// One stream's bytes: the first 24000 whole, the most recent 24000 after
// them, and how many were dropped between.
class OutputCapture {
 public:
  void push(std::string_view piece);
  // Decoded as UTF-8 (invalid bytes as U+FFFD), with a marker where bytes
  // were dropped.
  std::string render() const;
  std::uint64_t dropped() const;

 private:
  mutable std::mutex mutex_;
  std::string head_;
  std::deque<char> tail_;
  std::uint64_t dropped_ = 0;
};

struct CommandOutcome {
  enum class Kind { exited, timed_out, cancelled, spawn_failed };
  Kind kind = Kind::exited;
  int exit_code = 0;                 // exited
  std::uint64_t seconds = 0;         // timed_out
  std::optional<std::int32_t> pid;   // cancelled
  bool killed = false;               // timed_out, cancelled: reaped after the kill
  std::string error;                 // spawn_failed
};

// Both streams within 11700 characters, standard error keeping up to 4680
// of them; "\n--- stderr ---\n" between two non-empty texts.
std::string combine_command_output(std::string_view out, std::string_view err);

// The text the model reads for an outcome and the combined output.
std::string format_command_result(const CommandOutcome& outcome, std::string_view output);

// Runs the command; always a text. Under a task desktop lease the child is
// started through the broker with the lease's scope, and a stop of the
// lease stops it. Abandoning the call ends the child's process group.
boost::asio::awaitable<std::string> run_command(CommandRequest request, RunnerTimings timings = {});

inline constexpr std::string_view kShellNeedsDesktopLease =
    "Refused by Desktop control: a shell command runs only inside a run the person allowed in the Desktop control "
    "dialog on this computer, because a shell can type, click and open programs there. This call has no such "
    "permission, and no other approval gives one. Use the background tools instead (files, search, the browser), "
    "or ask the person to run the command themselves.";
inline constexpr std::string_view kShellOutsideLeaseScope =
    "Refused by Desktop control: the person allowed this run to use the mouse, the keyboard or windows, not a "
    "shell. Ask them before running a command.";

// The agent's form: runs only under a task lease of scope Launch or Shell.
boost::asio::awaitable<std::string> run_shell_command_guarded(CommandRequest request, RunnerTimings timings = {});

}  // namespace cvn::os_tools
