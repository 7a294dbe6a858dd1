#include "support/desktop_session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <utility>
#include <vector>

#include "support/command_output.hpp"

extern char** environ;

namespace cvn::test {
namespace {

pid_t g_bus_pid = -1;

void stop_bus() {
  if (g_bus_pid > 0) ::kill(g_bus_pid, SIGTERM);
}

}  // namespace

bool start_accessibility_bus(std::string* why) {
  static std::mutex mutex;
  static std::optional<bool> result;
  static std::string reason;
  std::lock_guard lock(mutex);
  if (!result) {
    result = false;
    // A private session bus, so that tests never touch a desktop's own.
    if (auto bus = start_private_session_bus(&reason)) {
      g_bus_pid = bus->pid;
      std::atexit(stop_bus);
      ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->address.c_str(), 1);
      // The accessibility bus is started on demand by the session bus; naming
      // its address here keeps parallel tests on one display apart.
      std::string a11y;
      for (int i = 0; i < 50 && a11y.empty(); ++i) {
        a11y = trim_blanks(command_output(
            "dbus-send --session --dest=org.a11y.Bus --print-reply=literal /org/a11y/bus org.a11y.Bus.GetAddress "
            "2>/dev/null"));
        if (a11y.empty()) ::usleep(100 * 1000);
      }
      if (a11y.rfind("unix:", 0) != 0) {
        reason = "the accessibility bus did not start";
      } else {
        ::setenv("AT_SPI_BUS_ADDRESS", a11y.c_str(), 1);
        ::unsetenv("NO_AT_BRIDGE");
        ::setenv("GTK_A11Y", "atspi", 1);
        result = true;
      }
    }
  }
  if (why) *why = reason;
  return *result;
}

std::optional<FixtureWindow> FixtureWindow::start(const std::string& title,
                                                  const std::map<std::string, std::string>& env) {
  int to_child[2], from_child[2];
  if (::pipe2(to_child, O_CLOEXEC) != 0) return std::nullopt;
  if (::pipe2(from_child, O_CLOEXEC) != 0) return std::nullopt;
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    if (v.rfind("CVN_FIXTURE_", 0) == 0) continue;
    vars.push_back(v);
  }
  vars.push_back("CVN_FIXTURE_WINDOW=" + title);
  for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string exe = "/proc/self/exe";
  char* argv[] = {exe.data(), nullptr};

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, to_child[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&fa, from_child[1], STDOUT_FILENO);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(to_child[0]);
  ::close(from_child[1]);
  if (rc != 0) {
    ::close(to_child[1]);
    ::close(from_child[0]);
    return std::nullopt;
  }
  FixtureWindow w;
  w.pid_ = pid;
  w.in_ = to_child[1];
  w.out_ = from_child[0];
  auto ready = w.wait_line("ready ", std::chrono::seconds(20));
  if (!ready) return std::nullopt;
  std::istringstream fields(ready->substr(6));
  fields >> w.xid_;
  return std::optional<FixtureWindow>(std::move(w));
}

FixtureWindow::FixtureWindow(FixtureWindow&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      in_(std::exchange(o.in_, -1)),
      out_(std::exchange(o.out_, -1)),
      xid_(o.xid_),
      buffer_(std::move(o.buffer_)) {}

FixtureWindow::~FixtureWindow() {
  if (in_ >= 0) ::close(in_);
  if (pid_ > 0) {
    int status = 0;
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      ::usleep(20 * 1000);
    }
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }
  if (out_ >= 0) ::close(out_);
}

void FixtureWindow::send(const std::string& line) {
  std::string l = line + "\n";
  [[maybe_unused]] auto n = ::write(in_, l.data(), l.size());
}

std::optional<std::string> FixtureWindow::wait_line(const std::string& prefix, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (true) {
    std::size_t nl;
    while ((nl = buffer_.find('\n')) != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      if (line.rfind(prefix, 0) == 0) return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[1024];
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    buffer_.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace cvn::test
