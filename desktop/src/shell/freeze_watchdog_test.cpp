#include "shell/freeze_watchdog.hpp"

#include <gtest/gtest.h>

#include <memory>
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

// A headless main loop on its own thread, blocked by posted work.
struct Loop {
  host::HeadlessHost host;
  std::thread thread{[this] { (void)host.run(nullptr); }};
  ~Loop() {
    host.exit(0);
    thread.join();
  }
  void block(std::string command, std::chrono::milliseconds d) {
    host.post_to_main([command, d] {
      if (!command.empty()) note_running_command(command);
      std::this_thread::sleep_for(d);
      clear_running_command();
    });
  }
};

TEST(FreezeWatchdog, ReportsAStallOfTheMainLoopWithTheRunningCommand) {
  test::TempDir dir;
  const FreezeWatchSettings fast{.check_every = 20ms, .stall_after = 200ms, .ongoing_every = 300ms};
  std::thread watchdog;
  {
    // The poster holds the loop, as the program's holds its host: the
    // watchdog thread outlives this block.
    auto shared = std::make_shared<Loop>();
    Loop& loop = *shared;
    auto started = spawn_freeze_watchdog(
        [held = std::weak_ptr<Loop>(shared)](std::function<void()> work) {
          auto l = held.lock();
          return l && l->host.post_to_main(std::move(work));
        },
        dir.path() / "logs", fast);
    ASSERT_TRUE(started);
    watchdog = std::move(*started);
    std::this_thread::sleep_for(100ms);
    loop.block("tabs_get", 100ms);  // shorter than the limit: no line
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(std::filesystem::exists(dir / "logs" / "freezes.log"));

    loop.block("shell_run_command", 900ms);
    std::this_thread::sleep_for(1300ms);
    loop.block("", 350ms);
    std::this_thread::sleep_for(700ms);
  }
  // The loop is gone: the watchdog ends by itself.
  watchdog.join();

  auto lines = lines_of(test::read_file(dir / "logs" / "freezes.log"));
  ASSERT_GE(lines.size(), 5u);
  EXPECT_NE(lines[0].find("stall=begin"), std::string::npos);
  EXPECT_NE(lines[0].find("command=shell_run_command"), std::string::npos);
  EXPECT_GE(stall_ms(lines[0]), 200);
  EXPECT_LT(stall_ms(lines[0]), 700);
  std::size_t end = 1;
  while (end < lines.size() && lines[end].find("stall=ongoing") != std::string::npos) {
    EXPECT_NE(lines[end].find("command=shell_run_command"), std::string::npos);
    ++end;
  }
  ASSERT_LT(end, lines.size());
  EXPECT_GE(end, 2u);  // at least one ongoing line at about 500 ms
  EXPECT_NE(lines[end].find("stall=end"), std::string::npos);
  EXPECT_GE(stall_ms(lines[end]), 800);
  // The second stall ran no command.
  ASSERT_GT(lines.size(), end + 2);
  EXPECT_NE(lines[end + 1].find("stall=begin"), std::string::npos);
  EXPECT_NE(lines[end + 1].find("command=-"), std::string::npos);
  EXPECT_NE(lines.back().find("stall=end"), std::string::npos);
}

TEST(RunningCommand, IsTheNameUntilCleared) {
  note_running_command("port_post");
  EXPECT_EQ(running_command(), "port_post");
  clear_running_command();
  EXPECT_EQ(running_command(), "");
}

}  // namespace
}  // namespace cvn::shell
