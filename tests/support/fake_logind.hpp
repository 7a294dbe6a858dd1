#pragma once
// A stand-in for systemd-logind on a private bus of its own: a dbus-daemon
// started for the test, with org.freedesktop.login1 answering Inhibit by
// handing out the write end of a pipe. The test keeps the read end, so it
// sees the lock released (end of file) when every copy of that end is closed.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace cvn::test {

class FakeLogind {
 public:
  // Nothing, with the reason, when no bus daemon can be started here.
  static std::unique_ptr<FakeLogind> start(std::string* why = nullptr);
  ~FakeLogind();
  FakeLogind(const FakeLogind&) = delete;
  FakeLogind& operator=(const FakeLogind&) = delete;

  const std::string& address() const;
  int inhibit_calls() const;
  // The arguments of the latest call: what, who, why, mode.
  std::vector<std::string> last_arguments() const;
  // Waits until `count` calls have arrived.
  bool wait_inhibits(int count, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
  // Waits until the latest lock's descriptor is closed on the far side.
  bool wait_released(std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
  // Whether the latest lock is released now, without waiting.
  bool released() const;

  struct State;

 private:
  FakeLogind() = default;
  std::unique_ptr<State> state_;
};

}  // namespace cvn::test
