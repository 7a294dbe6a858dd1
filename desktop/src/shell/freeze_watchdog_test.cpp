#include "shell/freeze_watchdog.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>
#include <regex>
#include <sstream>

#include "platform/host/headless/headless_host.hpp"
#include "support/temp_dir.hpp"

namespace cvn::shell {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

long stall_ms(const std::string& line) {
  std::smatch m;
  if (!std::regex_search(line, m, std::regex(R"(stall_ms=(\d+))"))) return -1;
  return std::stol(m[1]);
}

TEST(FreezeLine, HasTheFourFields) {
  const auto line = freeze_line(std::chrono::system_clock::now(), StallState::begin, 2003ms, "tabs_get");
  EXPECT_TRUE(std::regex_match(
      line, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d stall=begin stall_ms=2003 command=tabs_get)")))
      << line;
  EXPECT_TRUE(freeze_line({}, StallState::ongoing, 7000ms, std::nullopt).ends_with(" stall=ongoing stall_ms=7000 command=-"));
  const std::string longer(70, 'c');
  EXPECT_TRUE(freeze_line({}, StallState::end, 1ms, longer).ends_with("command=" + std::string(64, 'c')));
}

TEST(FreezeLog, RollsAFullFileBeforeWriting) {
  test::TempDir dir;
  const auto log = dir / "freezes.log";
  const auto old = dir / "freezes.old.log";
  test::write_file(old, "older\n");
  test::write_file(log, std::string(262100, 'x'));
  // A line of about 130 bytes no longer fits.
  write_freeze_line(log, StallState::begin, 2000ms, std::string(64, 'n'));
  write_freeze_line(log, StallState::end, 3000ms, std::nullopt);
  EXPECT_EQ(std::filesystem::file_size(old), 262100u);
  auto lines = lines_of(test::read_file(log));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("stall=begin"), std::string::npos);

  // A small limit: an empty file is never rolled, a non-empty one is.
  test::write_file(log, "");
  write_freeze_line(log, StallState::begin, 1ms, std::nullopt, 10);
  EXPECT_EQ(lines_of(test::read_file(log)).size(), 1u);
  EXPECT_EQ(std::filesystem::file_size(old), 262100u);
  write_freeze_line(log, StallState::end, 1ms, std::nullopt, 10);
  EXPECT_EQ(lines_of(test::read_file(log)).size(), 1u);
  EXPECT_EQ(lines_of(test::read_file(old)).size(), 1u);
}

TEST(FreezeLog, AMissingFolderOnlyLosesTheFileLine) {
  test::TempDir dir;
  const auto log = dir / "gone" / "freezes.log";
  testing::internal::CaptureStderr();
  write_freeze_line(log, StallState::begin, 2000ms, std::nullopt);
  const auto err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("cvn: freeze: "), std::string::npos);
  EXPECT_NE(err.find("cvn: freeze log " + log.string() + ": "), std::string::npos);
}

// The watchdog's time in a test: it moves only when the test says, and the
// test can wait until the watchdog waits.
class TestWatchClock final : public WatchClock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::time_point(now_.load()); }

  bool wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
            std::optional<std::chrono::milliseconds> limit, const std::function<bool()>& done) override {
    Waiter w{lock.mutex(), &cv, std::nullopt};
    if (limit) w.until = now() + *limit;
    {
      std::lock_guard g(mutex_);
      waiters_.push_back(&w);
    }
    changed_.notify_all();
    // `now` is read without `mutex_`, which advance() holds while it takes
    // the waiter's lock to wake it.
    while (!done() && !(w.until && now() >= *w.until)) cv.wait(lock);
    lock.unlock();
    {
      std::lock_guard g(mutex_);
      std::erase(waiters_, &w);
    }
    changed_.notify_all();
    lock.lock();
    return done();
  }

  // Blocks until the watchdog waits with this limit left (none: without a limit).
  void await_wait(std::optional<std::chrono::milliseconds> left) {
    std::unique_lock g(mutex_);
    const bool waiting = changed_.wait_for(g, 30s, [&] {
      for (const auto* w : waiters_)
        if (left ? w->until && *w->until - now() == *left : !w->until) return true;
      return false;
    });
    if (!waiting) ADD_FAILURE() << "the watchdog never waited " << (left ? left->count() : -1) << " ms";
  }

  void advance(std::chrono::milliseconds d) {
    std::lock_guard g(mutex_);
    now_.store(now_.load() + d);
    for (auto* w : waiters_) {
      std::lock_guard waiter(*w->mutex);
      w->cv->notify_all();
    }
  }

 private:
  struct Waiter {
    std::mutex* mutex;
    std::condition_variable* cv;
    std::optional<std::chrono::steady_clock::time_point> until;
  };
  std::atomic<std::chrono::steady_clock::duration> now_{std::chrono::hours(1)};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Waiter*> waiters_;
};

// The program's limits (a check every second, a stall after 2 s, a line
// every 5 s while it lasts) on a clock the test moves; the main loop is a
// headless host whose queued work the test runs when it chooses.
TEST(FreezeWatchdog, ReportsAStallOfTheMainLoopWithTheRunningCommand) {
  test::TempDir dir;
  TestWatchClock clock;
  FreezeWatchSettings settings;
  settings.clock = &clock;
  host::HeadlessHost loop;
  auto started = spawn_freeze_watchdog([&loop](std::function<void()> work) { return loop.post_to_main(std::move(work)); },
                                       dir.path() / "logs", settings);
  ASSERT_TRUE(started);
  std::thread watchdog = std::move(*started);
  const auto next_check = [&] {
    clock.await_wait(1000ms);
    clock.advance(1000ms);
    clock.await_wait(2000ms);
  };

  // The first check waits for the loop as long as it takes.
  clock.await_wait(std::nullopt);
  clock.advance(10000ms);
  loop.drain();

  // Answered within the limit: no line.
  next_check();
  clock.advance(1900ms);
  loop.drain();
  clock.await_wait(1000ms);
  EXPECT_FALSE(std::filesystem::exists(dir / "logs" / "freezes.log"));

  // A stall while a command runs: begin, a line every 5 s, end.
  next_check();
  note_running_command("shell_run_command");
  clock.advance(2000ms);
  clock.await_wait(5000ms);
  clock.advance(5000ms);
  clock.await_wait(5000ms);
  clock.advance(1000ms);
  clear_running_command();
  loop.drain();

  // A stall while no command runs.
  next_check();
  clock.advance(2000ms);
  clock.await_wait(5000ms);
  clock.advance(500ms);
  loop.drain();

  // The loop is gone: the watchdog ends by itself.
  clock.await_wait(1000ms);
  loop.exit(0);
  clock.advance(1000ms);
  watchdog.join();

  const auto lines = lines_of(test::read_file(dir / "logs" / "freezes.log"));
  ASSERT_EQ(lines.size(), 5u);
  const std::pair<std::string, std::string> want[] = {
      {"stall=begin stall_ms=2000 ", "command=shell_run_command"},
      {"stall=ongoing stall_ms=7000 ", "command=shell_run_command"},
      {"stall=end stall_ms=8000 ", "command=shell_run_command"},
      {"stall=begin stall_ms=2000 ", "command=-"},
      {"stall=end stall_ms=2500 ", "command=-"},
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_NE(lines[i].find(want[i].first + want[i].second), std::string::npos) << lines[i];
    EXPECT_EQ(stall_ms(lines[i]), std::stol(want[i].first.substr(want[i].first.find('=', 6) + 1))) << lines[i];
  }
}

TEST(RunningCommand, IsTheNameUntilCleared) {
  note_running_command("port_post");
  EXPECT_EQ(running_command(), "port_post");
  clear_running_command();
  EXPECT_EQ(running_command(), "");
}

}  // namespace
}  // namespace cvn::shell
