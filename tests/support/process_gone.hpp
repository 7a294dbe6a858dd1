#pragma once
// Whether a process no longer runs: gone from /proc, or a zombie nobody
// has reaped yet.
#include <sys/types.h>

#include <fstream>
#include <string>

namespace cvn::test {

inline bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

}  // namespace cvn::test
