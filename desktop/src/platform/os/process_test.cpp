#include "platform/os/process.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <thread>

#include "support/process_gone.hpp"
#include "support/temp_dir.hpp"

namespace cvn::os {
namespace {

using namespace std::chrono_literals;

using cvn::test::process_gone;

bool gone_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (process_gone(pid)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return process_gone(pid);
}

// Reads a line "<prefix><number>" from the fd within the limit.
std::optional<long> read_number_line(int fd, const std::string& prefix, std::chrono::milliseconds limit) {
  std::string text;
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[512];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    auto at = text.find(prefix);
    if (at == std::string::npos) continue;
    auto end = text.find('\n', at);
    if (end == std::string::npos) continue;
    return std::stol(text.substr(at + prefix.size(), end - at - prefix.size()));
  }
  return std::nullopt;
}

TEST(Process, ArgumentsReachTheChildUnchanged) {
  const std::vector<std::string> args = {"$(echo pwned)", "`id`", "a;b|c&d>e", "'\"q\"'", "*", "~", "$HOME", "", "two words",
                                         "line\nbreak"};
  ProcessOptions o;
  o.argv = {"printf", "[%s]\\n"};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  auto child = spawn(o);
  ASSERT_TRUE(child.has_value()) << child.error();
  auto out = child->communicate();
  ASSERT_TRUE(out.has_value()) << out.error();
  std::string want;
  for (const auto& a : args) want += "[" + a + "]\n";
  EXPECT_EQ(out->out, want);
  EXPECT_TRUE(out->status.success());
}

TEST(Process, KillTreeEndsTheWholeTree) {
  ProcessOptions o;
  o.argv = {"/bin/sh", "-c", "sleep 100 & echo BG=$!; sleep 100 & wait"};
  auto child = spawn(o);
  ASSERT_TRUE(child.has_value()) << child.error();
  auto bg = read_number_line(child->stdout_fd(), "BG=", 5s);
  ASSERT_TRUE(bg.has_value());
  ASSERT_FALSE(process_gone(static_cast<pid_t>(*bg)));
  ASSERT_TRUE(child->kill_tree());
  auto status = child->wait();
  EXPECT_EQ(status.signal, SIGKILL);
  EXPECT_TRUE(gone_within(static_cast<pid_t>(*bg), 5s)) << "a grandchild survived";
}

TEST(Process, EnvironmentWorkingFolderPriorityAndInput) {
  test::TempDir dir;
  ::setenv("CVN_PROCESS_TEST_SECRET", "leak", 1);
  {
    ProcessOptions o;
    o.argv = {"/usr/bin/env"};
    o.clear_environment = true;
    o.set_env = {{"ONLY", "this"}};
    auto out = spawn(o)->communicate();
    EXPECT_EQ(out->out, "ONLY=this\n");
  }
  {
    ProcessOptions o;
    o.argv = {"/usr/bin/env"};
    o.unset_env = {"CVN_PROCESS_TEST_SECRET"};
    auto out = spawn(o)->communicate();
    EXPECT_EQ(out->out.find("CVN_PROCESS_TEST_SECRET"), std::string::npos);
    EXPECT_NE(out->out.find("PATH="), std::string::npos) << "the rest is inherited";
  }
  ::unsetenv("CVN_PROCESS_TEST_SECRET");
  {
    ProcessOptions o;
    o.argv = {"pwd"};
    o.working_folder = dir.path();
    EXPECT_EQ(spawn(o)->communicate()->out, std::filesystem::canonical(dir.path()).string() + "\n");
  }
  {
    ProcessOptions o;
    o.argv = {"nice"};
    o.lower_priority = true;
    const int now = ::getpriority(PRIO_PROCESS, 0);
    EXPECT_EQ(spawn(o)->communicate()->out, std::to_string(std::min(19, now + 10)) + "\n");
  }
  {
    ProcessOptions o;
    o.argv = {"/bin/sh", "-c", "cat; head -c 300000 /dev/zero >&2; exit 3"};
    o.in = Stdio::pipe;
    const std::string input(200000, 'x');  // larger than a pipe holds
    auto out = spawn(o)->communicate(input);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->out, input);
    EXPECT_EQ(out->err.size(), 300000u);
    EXPECT_EQ(out->status.code, 3);
  }
}

TEST(Process, ProgramsThatCannotStartAreErrors) {
  for (const char* program : {"/nonexistent/program", "cvn-no-such-program-anywhere", "/etc/hostname"}) {
    ProcessOptions o;
    o.argv = {program};
    auto child = spawn(o);
    EXPECT_FALSE(child.has_value()) << program;
  }
  EXPECT_FALSE(spawn(ProcessOptions{}).has_value());
}

// Run as a child of the test below: starts a sleeper that must die with it.
TEST(Process, DiesWithParentHelper) {
  if (!std::getenv("CVN_PROCESS_TEST_HELPER")) GTEST_SKIP() << "only run by DiesWithParent";
  ProcessOptions o;
  o.argv = {"sleep", "100"};
  o.out = Stdio::null;
  o.err = Stdio::null;
  auto child = spawn(o);
  ASSERT_TRUE(child.has_value());
  std::cout << "SLEEPER=" << child->pid() << std::endl;
  std::this_thread::sleep_for(100s);
}

TEST(Process, DiesWithParent) {
  if (std::getenv("CVN_PROCESS_TEST_HELPER")) GTEST_SKIP();
  ProcessOptions o;
  o.argv = {"/proc/self/exe", "--gtest_filter=Process.DiesWithParentHelper"};
  o.set_env = {{"CVN_PROCESS_TEST_HELPER", "1"}};
  std::error_code ec;
  o.argv[0] = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  auto helper = spawn(o);
  ASSERT_TRUE(helper.has_value()) << helper.error();
  auto sleeper = read_number_line(helper->stdout_fd(), "SLEEPER=", 10s);
  ASSERT_TRUE(sleeper.has_value());
  ASSERT_TRUE(helper->kill_tree());
  helper->wait();
  EXPECT_TRUE(gone_within(static_cast<pid_t>(*sleeper), 5s)) << "the child outlived its parent";
}

}  // namespace
}  // namespace cvn::os
