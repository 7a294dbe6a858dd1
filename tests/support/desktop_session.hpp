#pragma once
// A desktop session for tests of other programs' windows: a display (the
// test runner's Xvfb), a private session bus with its accessibility bus, and
// the fixture window of platform/os/fixture_window.hpp run as a child
// process (this test binary started again).
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace cvn::test {

// Starts a private session bus (unless one was started before in this
// process) and its accessibility bus, and points this process and its
// children at them. False, with the reason, when that cannot be had here.
bool start_accessibility_bus(std::string* why = nullptr);

class FixtureWindow {
 public:
  // Starts the window with that title; nothing when it did not come up.
  static std::optional<FixtureWindow> start(const std::string& title,
                                            const std::map<std::string, std::string>& env = {});
  FixtureWindow(FixtureWindow&& o) noexcept;
  FixtureWindow& operator=(FixtureWindow&&) = delete;
  ~FixtureWindow();

  std::uint64_t xid() const { return xid_; }
  pid_t pid() const { return pid_; }
  void send(const std::string& line);
  // The next line the window writes that starts with the prefix.
  std::optional<std::string> wait_line(const std::string& prefix,
                                       std::chrono::milliseconds limit = std::chrono::seconds(5));

 private:
  FixtureWindow() = default;
  pid_t pid_ = -1;
  int in_ = -1;   // the child's standard input
  int out_ = -1;  // the child's standard output
  std::uint64_t xid_ = 0;
  std::string buffer_;
};

}  // namespace cvn::test
