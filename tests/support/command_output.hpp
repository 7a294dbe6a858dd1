#pragma once
// Output of short shell commands the fixtures run, and a private D-Bus
// session bus, so that no test touches a desktop's own bus.
#include <sys/types.h>

#include <optional>
#include <string>

namespace cvn::test {

// Everything the command wrote to its standard output (empty when it could
// not be started).
std::string command_output(const std::string& shell_command);

// The text without leading and trailing blanks and line ends.
std::string trim_blanks(std::string s);

struct PrivateBus {
  std::string address;  // "unix:…"
  pid_t pid = -1;       // the daemon; the caller ends it
};
// Starts a session bus daemon of its own; nothing, with the reason in `why`,
// when none could be started.
std::optional<PrivateBus> start_private_session_bus(std::string* why);

}  // namespace cvn::test
