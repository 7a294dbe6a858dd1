#include "support/command_output.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace cvn::test {

std::string command_output(const std::string& shell_command) {
  std::string out;
  FILE* p = ::popen(shell_command.c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf{};
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  ::pclose(p);
  return out;
}

std::string trim_blanks(std::string s) {
  auto is_blank = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
  while (!s.empty() && is_blank(s.back())) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && is_blank(s[i])) ++i;
  return s.substr(i);
}

std::optional<PrivateBus> start_private_session_bus(std::string* why) {
  const std::string started = command_output("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>&1");
  std::istringstream lines(started);
  std::string address, pid;
  std::getline(lines, address);
  std::getline(lines, pid);
  address = trim_blanks(address);
  if (address.rfind("unix:", 0) != 0) {
    if (why) *why = "no session bus could be started: " + trim_blanks(started);
    return std::nullopt;
  }
  return PrivateBus{address, static_cast<pid_t>(std::atol(pid.c_str()))};
}

}  // namespace cvn::test
