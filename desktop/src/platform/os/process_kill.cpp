#include "platform/os/process_kill.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <string>

namespace cvn::os {
namespace {

std::int64_t pid_max() {
  std::ifstream in("/proc/sys/kernel/pid_max");
  std::int64_t v = 0;
  if (in >> v && v > 0) return v;
  return 4194304;  // the kernel's ceiling
}

constexpr const char* kNoSuchProcess = "no such process";

}  // namespace

Status kill_process_by_pid(std::int64_t pid) {
  if (pid <= 0 || pid >= pid_max()) return fail(kNoSuchProcess);
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (fd < 0) return fail(errno == ESRCH ? std::string(kNoSuchProcess) : std::string(std::strerror(errno)));
  int rc = static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0));
  int err = errno;
  ::close(fd);
  if (rc != 0) return fail(err == ESRCH ? std::string(kNoSuchProcess) : std::string(std::strerror(err)));
  return ok();
}

}  // namespace cvn::os
