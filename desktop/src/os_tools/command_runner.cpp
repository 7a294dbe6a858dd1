#include "os_tools/command_runner.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <memory>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "common/log.hpp"
#include "common/text.hpp"
#include "os_tools/desktop_broker.hpp"
#include "platform/os/process.hpp"
#include "platform/os/process_kill.hpp"
#include "rt/blocking.hpp"
#include "rt/runtime.hpp"
#include "rt/scope.hpp"
#include "rt/spawn.hpp"
#include "rt/time.hpp"

// Asio frees its coroutine frames with the function that matches their
// aligned allocation; GCC 12 cannot see through that pairing and warns falsely.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace cvn::os_tools {

namespace asio = boost::asio;

namespace {

constexpr std::size_t kPipeRead = 8192;
constexpr std::size_t kCombinedBudget = 11700;
constexpr std::size_t kStderrShare = 4680;
constexpr std::size_t kResultLimit = 12000;
constexpr std::string_view kIncompleteNote =
    "\n(output may be incomplete: a background process was still holding the pipe)";

// The started child, owned by the call. Dropping it before the child was
// reaped (the call was abandoned) ends the child's group and reaps it off
// the runtime's threads.
struct RunningChild {
  std::shared_ptr<os::Child> child;
  std::unique_ptr<asio::posix::stream_descriptor> exit_watch;  // a pidfd; none on kernels without one

  RunningChild() = default;
  RunningChild(const RunningChild&) = delete;
  RunningChild& operator=(const RunningChild&) = delete;
  ~RunningChild() {
    if (!child || child->try_wait()) return;
    (void)child->kill_tree(SIGKILL);
    (void)os::kill_process_by_pid(child->pid());
    if (auto* rt = rt::Runtime::primary()) {
      rt->post_blocking([held = child] { (void)held->wait_for(std::chrono::seconds(3)); });
    } else {
      (void)child->wait_for(std::chrono::seconds(3));
    }
  }
};

// The child's exit status once it ends (reaping it).
asio::awaitable<Result<os::ExitStatus>> wait_for_exit(RunningChild* running, std::chrono::milliseconds poll) {
  os::Child& child = *running->child;
  if (auto s = child.try_wait()) co_return *s;
  if (!running->exit_watch) {
    for (;;) {
      co_await rt::sleep(poll);
      if (auto s = child.try_wait()) co_return *s;
    }
  }
  co_await running->exit_watch->async_wait(asio::posix::stream_descriptor::wait_read, asio::use_awaitable);
  if (auto s = child.try_wait()) co_return *s;
  co_return fail(std::string("the command's end could not be read"));
}

// Finishes when the run's token is cancelled or the lease's stop flag is
// set; both are sampled, not waited on.
asio::awaitable<void> watch_for_stop(std::optional<rt::CancelToken> cancel, StopFlag stop,
                                     std::chrono::milliseconds poll) {
  for (;;) {
    if ((cancel && cancel->is_cancelled()) || (stop && stop->load())) co_return;
    co_await rt::sleep(poll);
  }
}

// Reads one pipe into its capture until the pipe closes; `done` fires then.
asio::awaitable<void> pump_command_pipe(int fd, std::shared_ptr<OutputCapture> capture, rt::CancelToken done) {
  struct Fire {
    rt::CancelToken token;
    ~Fire() { token.cancel(); }
  } fire{done};
  if (fd < 0) co_return;
  auto ex = co_await asio::this_coro::executor;
  asio::posix::stream_descriptor pipe(ex, fd);
  std::array<char, kPipeRead> buffer;
  for (;;) {
    boost::system::error_code ec;
    const std::size_t n =
        co_await pipe.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
    if (n > 0) capture->push(std::string_view(buffer.data(), n));
    if (ec || n == 0) co_return;
  }
}

// The group first, then the child; true when the child was reaped in time.
asio::awaitable<bool> terminate_command_tree(RunningChild* running, const RunnerTimings& timings) {
  os::Child& child = *running->child;
  if (!child.try_wait()) {
    (void)child.kill_tree(SIGKILL);
    (void)os::kill_process_by_pid(child.pid());
  }
  auto waiting = wait_for_exit(running, timings.stop_poll);
  auto reaped = co_await rt::with_timeout(timings.reap_wait, std::move(waiting));
  co_return reaped && reaped->has_value();
}

std::string_view outcome_word(CommandOutcome::Kind kind) {
  switch (kind) {
    case CommandOutcome::Kind::exited: return "exited";
    case CommandOutcome::Kind::timed_out: return "timed_out";
    case CommandOutcome::Kind::cancelled: return "cancelled";
    case CommandOutcome::Kind::spawn_failed: return "spawn_failed";
  }
  return "";
}

std::string_view termination_word(const CommandOutcome& o) {
  if (o.kind == CommandOutcome::Kind::spawn_failed) return "n/a";
  if (o.kind == CommandOutcome::Kind::exited) return "yes";
  return o.killed ? "yes" : "unconfirmed";
}

std::size_t char_count(std::string_view text) { return common::decode_utf8(text).size(); }

// A limit far in the future stands for "no limit" without overflowing the timer.
std::chrono::milliseconds timer_limit(std::uint64_t ms) {
  constexpr std::uint64_t kYears = 100ull * 365 * 24 * 3600 * 1000;
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(ms, kYears)));
}

int exit_code_of(const os::ExitStatus& status) {
  if (status.code) return *status.code;
  // Ended by a signal: the number a shell would report.
  return status.signal ? 128 + *status.signal : -1;
}

}  // namespace

void OutputCapture::push(std::string_view piece) {
  std::lock_guard lock(mutex_);
  const std::size_t room = kCaptureHalf - std::min(head_.size(), kCaptureHalf);
  const std::size_t to_head = std::min(room, piece.size());
  head_.append(piece.substr(0, to_head));
  piece.remove_prefix(to_head);
  tail_.insert(tail_.end(), piece.begin(), piece.end());
  if (tail_.size() > kCaptureHalf) {
    const std::size_t over = tail_.size() - kCaptureHalf;
    tail_.erase(tail_.begin(), tail_.begin() + static_cast<std::ptrdiff_t>(over));
    dropped_ += over;
  }
}

std::string OutputCapture::render() const {
  std::lock_guard lock(mutex_);
  const std::string tail(tail_.begin(), tail_.end());
  if (dropped_ == 0) return common::utf8_lossy(head_ + tail);
  return common::utf8_lossy(head_) + "\n…(" + std::to_string(dropped_) + " bytes dropped from the middle)\n" +
         common::utf8_lossy(tail);
}

std::uint64_t OutputCapture::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

std::string combine_command_output(std::string_view out, std::string_view err) {
  std::string o(out), e(err);
  const std::size_t oc = char_count(out), ec = char_count(err);
  if (oc + ec > kCombinedBudget) {
    const std::size_t out_limit = std::min(oc, kCombinedBudget - std::min(ec, kStderrShare));
    const std::size_t err_limit = std::min(ec, kCombinedBudget - out_limit);
    o = common::cut_middle_chars(out, out_limit);
    e = common::cut_middle_chars(err, err_limit);
  }
  if (e.empty()) return o;
  if (o.empty()) return e;
  return o + "\n--- stderr ---\n" + e;
}

std::string format_command_result(const CommandOutcome& outcome, std::string_view output) {
  using Kind = CommandOutcome::Kind;
  const std::string cut = common::cut_middle_chars(output, kResultLimit);
  const std::string tail = cut.empty() ? std::string() : "\nOutput before it ended:\n" + cut;
  switch (outcome.kind) {
    case Kind::exited:
      return "exit code: " + std::to_string(outcome.exit_code) + "\n" + (cut.empty() ? "(no output)" : cut);
    case Kind::timed_out:
      if (outcome.killed)
        return "Command timed out after " + std::to_string(outcome.seconds) + "s; its process tree was terminated." +
               tail + "\n";
      return "Command timed out after " + std::to_string(outcome.seconds) +
             "s, and its process could not be confirmed terminated — it may still be running." + tail + "\n";
    case Kind::cancelled: {
      if (outcome.killed)
        return "Stopped: the user cancelled this command before it finished; its process tree was terminated. Do "
               "not treat it as done." +
               tail + "\n";
      const std::string pid = outcome.pid ? " (pid " + std::to_string(*outcome.pid) + ")" : std::string();
      return "Stopped: the user cancelled this command before it finished, but its process" + pid +
             " could not be confirmed terminated — it may still be running. Do not treat it as done." + tail + "\n";
    }
    case Kind::spawn_failed:
      return "exit code: 1\n" + common::truncate_with_count(outcome.error, kResultLimit);
  }
  return std::string();
}

asio::awaitable<std::string> run_command(CommandRequest request, RunnerTimings timings) {
  using Kind = CommandOutcome::Kind;
  if (request.command.empty()) co_return std::string("No command provided.");

  // No cmd.exe or PowerShell here: the command text is the one argument of
  // `sh -c`, whatever `shell` says.
  os::ProcessOptions options;
  options.argv = {"/bin/sh", "-c", request.command};
  if (request.cwd && !request.cwd->empty()) options.working_folder = *request.cwd;
  options.in = os::Stdio::null;
  options.out = os::Stdio::pipe;
  options.err = os::Stdio::pipe;
  options.own_group = true;
  options.die_with_parent = true;

  const auto lease = rt::scope_value<TaskDesktopLease>();
  // Started on the blocking pool: its threads live as long as the program,
  // and the child's death signal follows the thread that started it.
  auto starting = rt::run_blocking([&options, &lease]() -> Result<os::Child> {
    if (lease) return spawn_with_task_desktop_permission(lease->scope, options);
    return os::spawn(options);
  });
  Result<os::Child> started = co_await std::move(starting);
  if (!started) {
    CommandOutcome failed;
    failed.kind = Kind::spawn_failed;
    failed.error = started.error();
    co_return format_command_result(failed, {});
  }

  auto ex = co_await asio::this_coro::executor;
  RunningChild running;
  running.child = std::make_shared<os::Child>(std::move(*started));
  os::Child& child = *running.child;
  const std::optional<std::int32_t> pid =
      child.pid() > 0 ? std::optional<std::int32_t>(child.pid()) : std::nullopt;
  if (const int fd = static_cast<int>(::syscall(SYS_pidfd_open, child.pid(), 0)); fd >= 0)
    running.exit_watch = std::make_unique<asio::posix::stream_descriptor>(ex, fd);

  auto out_capture = std::make_shared<OutputCapture>();
  auto err_capture = std::make_shared<OutputCapture>();
  rt::CancelToken out_done, err_done;
  const int out_fd = child.stdout_fd() >= 0 ? ::dup(child.stdout_fd()) : -1;
  const int err_fd = child.stderr_fd() >= 0 ? ::dup(child.stderr_fd()) : -1;
  rt::spawn(ex, pump_command_pipe(out_fd, out_capture, out_done), "command-stdout");
  rt::spawn(ex, pump_command_pipe(err_fd, err_capture, err_done), "command-stderr");

  asio::steady_timer timer(ex, timer_limit(request.timeout_ms));
  const StopFlag stop_flag = lease ? lease->stop : StopFlag();
  auto racing = asio::experimental::make_parallel_group(
      asio::co_spawn(ex, wait_for_exit(&running, timings.stop_poll), asio::deferred),
      timer.async_wait(asio::deferred),
      asio::co_spawn(ex, watch_for_stop(request.cancel, stop_flag, timings.stop_poll), asio::deferred));
  auto raced = co_await std::move(racing).async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);

  // The call itself was abandoned: the child's guard ends the group.
  const auto cancellation = co_await asio::this_coro::cancellation_state;
  if (cancellation.cancelled() != asio::cancellation_type::none)
    throw boost::system::system_error(asio::error::operation_aborted);

  CommandOutcome outcome;
  const std::size_t winner = std::get<0>(raced)[0];
  if (winner == 0) {
    const auto& thrown = std::get<1>(raced);
    const auto& status = std::get<2>(raced);
    if (thrown || !status) {
      outcome.kind = Kind::spawn_failed;
      if (!thrown) {
        outcome.error = status.error();
      } else {
        try {
          std::rethrow_exception(thrown);
        } catch (const std::exception& e) {
          outcome.error = e.what();
        }
      }
    } else {
      outcome.kind = Kind::exited;
      outcome.exit_code = exit_code_of(*status);
    }
  } else {
    const bool killed = co_await terminate_command_tree(&running, timings);
    outcome.killed = killed;
    if (winner == 1) {
      outcome.kind = Kind::timed_out;
      outcome.seconds = static_cast<std::uint64_t>(std::llround(static_cast<double>(request.timeout_ms) / 1000.0));
    } else {
      outcome.kind = Kind::cancelled;
      outcome.pid = pid;
    }
  }
  if (outcome.kind != Kind::exited)
    log::write("os", "command.{} terminated={} pid={}", outcome_word(outcome.kind), termination_word(outcome),
               pid ? std::to_string(*pid) : std::string("-"));

  // A background process that inherited a pipe keeps its reader going.
  bool incomplete = false;
  const rt::CancelToken readers[] = {out_done, err_done};
  for (const auto& done : readers) {
    auto reading = rt::with_timeout(timings.reader_wait, done.wait());
    const auto finished = co_await std::move(reading);
    if (!finished) incomplete = true;
  }

  std::string output = combine_command_output(out_capture->render(), err_capture->render());
  if (incomplete) output += kIncompleteNote;
  co_return format_command_result(outcome, output);
}

asio::awaitable<std::string> run_shell_command_guarded(CommandRequest request, RunnerTimings timings) {
  const auto lease = rt::scope_value<TaskDesktopLease>();
  if (!lease) co_return std::string(kShellNeedsDesktopLease);
  if (lease->scope != DesktopScope::Launch && lease->scope != DesktopScope::Shell)
    co_return std::string(kShellOutsideLeaseScope);
  if (auto permitted = check_task_desktop_permission(lease->scope); !permitted)
    co_return "Refused by Desktop control: " + permitted.error();
  auto running = run_command(std::move(request), timings);
  co_return co_await std::move(running);
}

}  // namespace cvn::os_tools
