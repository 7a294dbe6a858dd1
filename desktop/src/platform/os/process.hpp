#pragma once
// Child processes: an argument vector run without a shell, optional pipes, a
// process group of its own so that the whole tree can be ended, lower
// priority, a controlled environment and death with the parent.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace cvn::os {

enum class Stdio { inherit, pipe, null };

struct ProcessOptions {
  std::vector<std::string> argv;  // argv[0] is the program; a name without "/" is looked up in PATH
  std::optional<std::filesystem::path> working_folder;
  bool clear_environment = false;              // start from an empty environment
  std::map<std::string, std::string> set_env;  // added or replaced
  std::vector<std::string> unset_env;          // removed
  Stdio in = Stdio::null;
  Stdio out = Stdio::pipe;
  Stdio err = Stdio::pipe;
  bool own_group = true;        // a new process group led by the child
  bool lower_priority = false;  // nice 10
  bool die_with_parent = true;  // ended when this process ends
};

// How a child ended: an exit code, or the signal that ended it.
struct ExitStatus {
  std::optional<int> code;
  std::optional<int> signal;
  bool success() const { return code && *code == 0; }
};

class Child {
 public:
  Child() = default;
  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();  // closes the pipes; does not wait or kill

  pid_t pid() const { return pid_; }
  // Pipe ends owned by this object (-1 when not piped).
  int stdin_fd() const { return in_; }
  int stdout_fd() const { return out_; }
  int stderr_fd() const { return err_; }
  void close_stdin();

  struct Output {
    std::string out;
    std::string err;
    ExitStatus status;
  };
  // Writes the input to a piped standard input and closes it, reads piped
  // output and error to their end (both at once, so neither can fill up), then
  // waits for the child.
  Result<Output> communicate(std::string_view input = {});

  ExitStatus wait();
  // Nothing while the child still runs.
  std::optional<ExitStatus> try_wait();
  // Waits up to the limit; nothing when the child still runs after it.
  std::optional<ExitStatus> wait_for(std::chrono::milliseconds limit);
  // Sends the signal to the child's whole process group (or only the child
  // when it has no group of its own). SIGKILL by default.
  Status kill_tree(int signal = 9);

 private:
  friend Result<Child> spawn(const ProcessOptions& options);
  void close_all();

  pid_t pid_ = -1;
  bool own_group_ = false;
  bool reaped_ = false;
  ExitStatus status_;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
};

Result<Child> spawn(const ProcessOptions& options);

}  // namespace cvn::os
