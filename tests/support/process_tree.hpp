#pragma once
// The processes a process started, read from /proc: for tests and benchmarks
// that count or weigh a program's children (web processes, workers).
#include <sys/types.h>

#include <string>
#include <vector>

namespace cvn::test {

// The process and all its descendants, the process first.
std::vector<pid_t> process_tree(pid_t root);
// The command name (cut by the kernel to 15 characters); empty once gone.
std::string process_name(pid_t pid);
// Proportional set size in kilobytes; 0 once gone.
double process_pss_kb(pid_t pid);
// How many of the root's descendants have a command name starting with the prefix.
int count_descendants_named(pid_t root, const std::string& prefix);

// WebKit's web content processes ("WebKitWebProcess", as the kernel cuts it).
inline constexpr const char* kWebProcessName = "WebKitWebProces";

}  // namespace cvn::test
