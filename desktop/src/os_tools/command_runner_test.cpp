// Real `sh` children: results, output bounds, time limits, stops from the
// run and from the lease, and the desktop-lease guard.
#include "os_tools/command_runner.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <sstream>
#include <future>
#include <string>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include "common/text.hpp"
#include "os_tools/desktop_broker.hpp"
#include "rt/runtime.hpp"
#include "rt/scope.hpp"
#include "support/eventually.hpp"
#include "support/run_sync.hpp"
#include "support/temp_dir.hpp"

namespace cvn::os_tools {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kIncomplete =
    "\n(output may be incomplete: a background process was still holding the pipe)";

// No live process of the group is left (zombies waiting for their reaper
// do not count); the kill is asynchronous, so this waits for it.
bool group_gone(pid_t group) {
  const auto live_members = [group] {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      const std::string stat = test::read_file(entry.path() / "stat");
      const auto close = stat.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream fields(stat.substr(close + 2));
      char state = 0;
      pid_t parent = 0, pgrp = 0;
      fields >> state >> parent >> pgrp;
      if (pgrp == group && state != 'Z') return true;
    }
    return false;
  };
  return test::eventually([&] { return !live_members(); });
}

class Runner : public ::testing::Test {
 protected:
  void SetUp() override { reset_desktop_broker(); }
  void TearDown() override {
    release_desktop_control(std::nullopt, false);
    reset_desktop_broker();
  }

  std::string run(CommandRequest request, RunnerTimings timings = {}) {
    return test::run_sync(rt_, run_command(std::move(request), timings));
  }
  // The guarded form inside a task that holds `lease`, if any.
  std::string run_guarded(CommandRequest request, std::optional<DesktopLease> lease) {
    auto scope = rt::current_scope();
    if (lease) scope = scope->with<TaskDesktopLease>(*lease);
    return test::run_sync(rt_, rt::within(scope, run_shell_command_guarded(std::move(request))));
  }
  DesktopLease grant(DesktopScope scope) {
    auto approval = acquire_desktop_control("run-1", "runner test", scope);
    EXPECT_TRUE(approval) << approval.error();
    auto lease = redeem_desktop_approval(*approval, false);
    EXPECT_TRUE(lease) << lease.error();
    return *lease;
  }

  rt::Runtime rt_{rt::RuntimeSettings{.io_threads = 2, .blocking_threads = 4}};
};

CommandRequest command(std::string text, std::uint64_t timeout_ms = 20000) {
  CommandRequest r;
  r.command = std::move(text);
  r.timeout_ms = timeout_ms;
  return r;
}

std::string repeated(char c, std::size_t n) { return std::string(n, c); }

TEST_F(Runner, ResultsOfCommandsThatEnd) {
  const std::string a20k = repeated('a', 20000), b20k = repeated('b', 20000);
  const struct {
    const char* name;
    std::string command;
    std::string result;
  } cases[] = {
      {"empty", "", "No command provided."},
      {"blanks are run", "   ", "exit code: 0\n(no output)"},
      {"exit code and nothing printed", "exit 3", "exit code: 3\n(no output)"},
      {"standard output", "echo out", "exit code: 0\nout\n"},
      {"standard error alone has no separator", "echo err >&2", "exit code: 0\nerr\n"},
      {"both streams", "echo out; echo err >&2", "exit code: 0\nout\n\n--- stderr ---\nerr\n"},
      {"a signal gives the shell's number", "kill -9 $$", "exit code: 137\n(no output)"},
      {"20000 and 100 characters", "head -c 20000 /dev/zero | tr '\\0' a; head -c 100 /dev/zero | tr '\\0' b >&2",
       "exit code: 0\n" + common::cut_middle_chars(a20k, 11600) + "\n--- stderr ---\n" + repeated('b', 100)},
      {"20000 characters on each", "head -c 20000 /dev/zero | tr '\\0' a; head -c 20000 /dev/zero | tr '\\0' b >&2",
       "exit code: 0\n" + common::cut_middle_chars(a20k, 7020) + "\n--- stderr ---\n" +
           common::cut_middle_chars(b20k, 4680)},
  };
  for (const auto& c : cases) EXPECT_EQ(run(command(c.command)), c.result) << c.name;
}

TEST_F(Runner, AHundredThousandBytesKeepTheirHeadAndTail) {
  // The stream as kept, then cut in the middle to the output budget.
  const std::string kept = repeated('a', 24000) + "\n…(52000 bytes dropped from the middle)\n" + repeated('a', 24000);
  EXPECT_EQ(run(command("head -c 100000 /dev/zero | tr '\\0' a")),
            "exit code: 0\n" + common::cut_middle_chars(kept, 11700));

  OutputCapture capture;
  std::string all;
  for (int i = 0; i < 100000; ++i) all += static_cast<char>('a' + i % 26);
  for (std::size_t at = 0; at < all.size(); at += 8192) capture.push(std::string_view(all).substr(at, 8192));
  EXPECT_EQ(capture.dropped(), 52000u);
  EXPECT_EQ(capture.render(),
            all.substr(0, 24000) + "\n…(52000 bytes dropped from the middle)\n" + all.substr(all.size() - 24000));
}

TEST_F(Runner, ACharacterSplitBetweenHeadAndTailStaysWhole) {
  OutputCapture capture;
  capture.push(repeated('a', 23999) + "\xc3");
  capture.push("\xa4 end");
  EXPECT_EQ(capture.render(), repeated('a', 23999) + "ä end");
}

TEST_F(Runner, ABackgroundProcessHoldingThePipesMarksTheOutputIncomplete) {
  RunnerTimings quick;
  quick.reader_wait = 300ms;
  const std::string result = run(command("echo $$; sleep 30 &"), quick);
  ASSERT_EQ(result.rfind("exit code: 0\n", 0), 0u) << result;
  const pid_t group = std::stoi(result.substr(13));
  EXPECT_EQ(result, "exit code: 0\n" + std::to_string(group) + "\n" + std::string(kIncomplete));
  ::kill(-group, SIGKILL);
}

TEST_F(Runner, ATimedOutCommandIsEndedAndItsSecondsRounded) {
  for (const auto& [limit, seconds] : {std::pair{1500, "2"}, std::pair{1400, "1"}}) {
    test::TempDir dir;
    const std::string result = run(command("echo $$ > " + (dir / "pid").string() + "; echo before; sleep 30",
                                           static_cast<std::uint64_t>(limit)));
    EXPECT_EQ(result, std::string("Command timed out after ") + seconds +
                          "s; its process tree was terminated.\nOutput before it ended:\nbefore\n\n");
    EXPECT_TRUE(group_gone(std::stoi(test::read_file(dir / "pid"))));
  }
}

TEST_F(Runner, AStartThatFailsIsExitCodeOne) {
  CommandRequest r = command("true");
  r.cwd = "/no/such/folder/here";
  const std::string result = run(r);
  EXPECT_EQ(result.rfind("exit code: 1\n", 0), 0u) << result;
  EXPECT_NE(result.find("could not be started"), std::string::npos) << result;
}

// Starts `sleep` that writes its group id first; the stop is given once the
// child runs, and the call must end it.
class StoppedMidRun : public Runner {
 protected:
  std::future<std::string> start(CommandRequest r, std::optional<DesktopLease> lease) {
    r.command = "echo $$ > " + (dir_ / "pid").string() + "; echo started; sleep 30";
    auto scope = rt::current_scope();
    if (lease) scope = scope->with<TaskDesktopLease>(*lease);
    return boost::asio::co_spawn(rt_.executor(), rt::within(scope, run_shell_command_guarded(std::move(r))),
                                 boost::asio::use_future);
  }
  pid_t wait_for_group() {
    EXPECT_TRUE(test::eventually([&] { return !test::read_file(dir_ / "pid").empty(); }));
    return std::stoi(test::read_file(dir_ / "pid"));
  }
  test::TempDir dir_;
};

TEST_F(StoppedMidRun, TheRunsTokenEndsTheWholeGroup) {
  const DesktopLease lease = grant(DesktopScope::Shell);
  rt::CancelToken token;
  CommandRequest r = command("");
  r.cancel = token;
  auto result = start(r, lease);
  const pid_t group = wait_for_group();
  token.cancel();
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(result.get(),
            "Stopped: the user cancelled this command before it finished; its process tree was terminated. Do not "
            "treat it as done.\nOutput before it ended:\nstarted\n\n");
  EXPECT_TRUE(group_gone(group));
}

TEST_F(StoppedMidRun, TheLeasesStopFlagEndsItLikeACancel) {
  const DesktopLease lease = grant(DesktopScope::Shell);
  auto result = start(command(""), lease);
  const pid_t group = wait_for_group();
  lease.stop->store(true);
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(result.get().rfind("Stopped: the user cancelled this command before it finished; its process tree was "
                               "terminated.",
                               0),
            0u);
  EXPECT_TRUE(group_gone(group));
}

TEST_F(StoppedMidRun, AnAbandonedCallEndsTheGroup) {
  boost::asio::cancellation_signal abandon;
  std::promise<void> ended;
  CommandRequest r = command("echo $$ > " + (dir_ / "pid").string() + "; sleep 30");
  auto ex = rt_.executor();
  boost::asio::co_spawn(ex, run_command(r),
                        boost::asio::bind_cancellation_slot(
                            abandon.slot(), [&](std::exception_ptr, std::string) { ended.set_value(); }));
  const pid_t group = wait_for_group();
  boost::asio::post(ex, [&] { abandon.emit(boost::asio::cancellation_type::terminal); });
  ASSERT_EQ(ended.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(group_gone(group));
}

TEST_F(Runner, TheGuardAdmitsOnlyALaunchOrShellLease) {
  EXPECT_EQ(run_guarded(command("echo hi"), std::nullopt), kShellNeedsDesktopLease);
  const DesktopLease mouse{"run-1", std::make_shared<std::atomic<bool>>(false), 1, DesktopScope::Mouse};
  EXPECT_EQ(run_guarded(command("echo hi"), mouse), kShellOutsideLeaseScope);

  const DesktopLease launch = grant(DesktopScope::Launch);
  EXPECT_EQ(run_guarded(command("echo hi"), launch), "exit code: 0\nhi\n");
  // Once the desktop is taken back, the broker's own refusal.
  release_desktop_control(std::nullopt, false);
  EXPECT_EQ(run_guarded(command("echo hi"), launch),
            "Refused by Desktop control: Desktop permission is missing, stale, expired, or outside its approved "
            "scope.");
}

TEST(CommandResult, TextsOfEachOutcome) {
  using Kind = CommandOutcome::Kind;
  const std::string long_error = std::string(12005, 'e');
  const struct {
    CommandOutcome outcome;
    std::string output;
    std::string text;
  } cases[] = {
      {{.kind = Kind::timed_out, .seconds = 60, .killed = false},
       "",
       "Command timed out after 60s, and its process could not be confirmed terminated — it may still be running.\n"},
      {{.kind = Kind::timed_out, .seconds = 5, .killed = false},
       "partial",
       "Command timed out after 5s, and its process could not be confirmed terminated — it may still be running.\n"
       "Output before it ended:\npartial\n"},
      {{.kind = Kind::cancelled, .pid = 4242, .killed = false},
       "",
       "Stopped: the user cancelled this command before it finished, but its process (pid 4242) could not be "
       "confirmed terminated — it may still be running. Do not treat it as done.\n"},
      {{.kind = Kind::cancelled, .killed = false},
       "",
       "Stopped: the user cancelled this command before it finished, but its process could not be confirmed "
       "terminated — it may still be running. Do not treat it as done.\n"},
      {{.kind = Kind::spawn_failed, .error = "no such program"}, "ignored", "exit code: 1\nno such program"},
      {{.kind = Kind::spawn_failed, .error = long_error},
       "",
       "exit code: 1\n" + std::string(12000, 'e') + "\n…(5 more chars truncated)"},
      {{.kind = Kind::exited, .exit_code = 0},
       std::string(12010, 'x'),
       "exit code: 0\n" + common::cut_middle_chars(std::string(12010, 'x'), 12000)},
  };
  for (const auto& c : cases) EXPECT_EQ(format_command_result(c.outcome, c.output), c.text) << c.text;
}

TEST(CombineCommandOutput, SeparatorOnlyBetweenTwoTexts) {
  EXPECT_EQ(combine_command_output("", ""), "");
  EXPECT_EQ(combine_command_output("o", ""), "o");
  EXPECT_EQ(combine_command_output("", "e"), "e");
  EXPECT_EQ(combine_command_output("o", "e"), "o\n--- stderr ---\ne");
}

}  // namespace
}  // namespace cvn::os_tools
