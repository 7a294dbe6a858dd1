#include "platform/os/process.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace cvn::os {
namespace {

std::string errno_text(int e) { return std::strerror(e); }

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

ExitStatus decode(int raw) {
  ExitStatus s;
  if (WIFEXITED(raw)) s.code = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) s.signal = WTERMSIG(raw);
  return s;
}

std::vector<std::string> build_environment(const ProcessOptions& o) {
  std::map<std::string, std::string> env;
  if (!o.clear_environment) {
    for (char** e = environ; e && *e; ++e) {
      std::string_view kv(*e);
      auto eq = kv.find('=');
      if (eq == std::string_view::npos) continue;
      env.emplace(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
    }
  }
  for (const auto& k : o.unset_env) env.erase(k);
  for (const auto& [k, v] : o.set_env) env[k] = v;
  std::vector<std::string> out;
  out.reserve(env.size());
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

// The program to execute: a name with "/" as it is, else the first executable
// match in the child's PATH (or the usual default when it has none).
Result<std::string> resolve_program(const std::string& name, const std::vector<std::string>& env) {
  if (name.empty()) return fail("No program was given.");
  if (name.find('/') != std::string::npos) return name;
  std::string path = "/usr/local/bin:/usr/bin:/bin";
  for (const auto& kv : env) {
    if (kv.rfind("PATH=", 0) == 0) path = kv.substr(5);
  }
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t colon = path.find(':', start);
    std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return fail("The program " + name + " was not found.");
}

}  // namespace

Child::Child(Child&& o) noexcept { *this = std::move(o); }

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    close_all();
    pid_ = std::exchange(o.pid_, -1);
    own_group_ = o.own_group_;
    reaped_ = o.reaped_;
    status_ = o.status_;
    in_ = std::exchange(o.in_, -1);
    out_ = std::exchange(o.out_, -1);
    err_ = std::exchange(o.err_, -1);
  }
  return *this;
}

Child::~Child() { close_all(); }

void Child::close_all() {
  close_fd(in_);
  close_fd(out_);
  close_fd(err_);
}

void Child::close_stdin() { close_fd(in_); }

ExitStatus Child::wait() {
  if (reaped_ || pid_ < 0) return status_;
  int raw = 0;
  while (::waitpid(pid_, &raw, 0) < 0) {
    if (errno != EINTR) return status_;
  }
  reaped_ = true;
  status_ = decode(raw);
  return status_;
}

std::optional<ExitStatus> Child::try_wait() {
  if (reaped_ || pid_ < 0) return status_;
  int raw = 0;
  pid_t r = ::waitpid(pid_, &raw, WNOHANG);
  if (r == 0 || r < 0) return std::nullopt;
  reaped_ = true;
  status_ = decode(raw);
  return status_;
}

std::optional<ExitStatus> Child::wait_for(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  auto pause = std::chrono::milliseconds(1);
  while (true) {
    if (auto s = try_wait()) return s;
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

Status Child::kill_tree(int signal) {
  if (pid_ < 0) return fail("No child process.");
  if (own_group_) {
    // The group outlives its leader while descendants remain in it.
    if (::kill(-pid_, signal) == 0 || errno == ESRCH) return ok();
    return fail("The process group could not be signalled: " + errno_text(errno));
  }
  if (reaped_) return ok();
  if (::kill(pid_, signal) == 0 || errno == ESRCH) return ok();
  return fail("The process could not be signalled: " + errno_text(errno));
}

Result<Child::Output> Child::communicate(std::string_view input) {
  Output result;
  std::size_t written = 0;
  if (in_ >= 0 && input.empty()) close_stdin();
  // A blocking write could wait on a child that waits for us to read.
  if (in_ >= 0) ::fcntl(in_, F_SETFL, ::fcntl(in_, F_GETFL) | O_NONBLOCK);
  while (in_ >= 0 || out_ >= 0 || err_ >= 0) {
    pollfd fds[3];
    int n = 0;
    if (in_ >= 0) fds[n++] = {in_, POLLOUT, 0};
    if (out_ >= 0) fds[n++] = {out_, POLLIN, 0};
    if (err_ >= 0) fds[n++] = {err_, POLLIN, 0};
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      return fail("Waiting for the child's output failed: " + errno_text(errno));
    }
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_) {
        ssize_t w = ::write(in_, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        if (w < 0 && errno != EINTR && errno != EAGAIN) close_stdin();
        if (written >= input.size()) close_stdin();
        continue;
      }
      char buf[16384];
      ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      if (r > 0) {
        (fds[i].fd == out_ ? result.out : result.err).append(buf, static_cast<std::size_t>(r));
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        close_fd(fds[i].fd == out_ ? out_ : err_);
      }
    }
  }
  result.status = wait();
  return result;
}

Result<Child> spawn(const ProcessOptions& o) {
  if (o.argv.empty()) return fail("No program was given.");
  // Everything the child needs is made before fork: after it, only
  // async-signal-safe calls are allowed.
  std::vector<std::string> env = build_environment(o);
  auto program = resolve_program(o.argv[0], env);
  if (!program) return fail(program.error());
  std::vector<char*> argv;
  for (const auto& a : o.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  std::string folder = o.working_folder ? o.working_folder->string() : std::string();

  int pin[2] = {-1, -1}, pout[2] = {-1, -1}, perr[2] = {-1, -1}, report[2] = {-1, -1};
  auto cleanup = [&] {
    for (int* p : {pin, pout, perr, report}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
  };
  if ((o.in == Stdio::pipe && ::pipe2(pin, O_CLOEXEC) != 0) ||
      (o.out == Stdio::pipe && ::pipe2(pout, O_CLOEXEC) != 0) ||
      (o.err == Stdio::pipe && ::pipe2(perr, O_CLOEXEC) != 0) || ::pipe2(report, O_CLOEXEC) != 0) {
    int e = errno;
    cleanup();
    return fail("Pipes for the child could not be made: " + errno_text(e));
  }
  int devnull = -1;
  if (o.in == Stdio::null || o.out == Stdio::null || o.err == Stdio::null) {
    devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  }
  const pid_t parent = ::getpid();
  const int nice_now = ::getpriority(PRIO_PROCESS, 0);

  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    cleanup();
    if (devnull >= 0) ::close(devnull);
    return fail("The child process could not be started: " + errno_text(e));
  }
  if (pid == 0) {
    auto die = [&](int e) {
      ssize_t ignored = ::write(report[1], &e, sizeof e);
      (void)ignored;
      ::_exit(127);
    };
    if (o.die_with_parent) {
      // Note: the signal follows the forking thread, which is a long-lived one here.
      if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) die(errno);
      if (::getppid() != parent) ::_exit(127);
    }
    if (o.own_group && ::setpgid(0, 0) != 0) die(errno);
    if (o.lower_priority) {
      int target = nice_now + 10 > 19 ? 19 : nice_now + 10;
      ::setpriority(PRIO_PROCESS, 0, target);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    auto wire = [&](Stdio how, int pipe_end, int target) {
      int src = how == Stdio::pipe ? pipe_end : how == Stdio::null ? devnull : -1;
      if (src < 0) return;
      if (::dup2(src, target) < 0) die(errno);
    };
    wire(o.in, pin[0], 0);
    wire(o.out, pout[1], 1);
    wire(o.err, perr[1], 2);
    if (!folder.empty() && ::chdir(folder.c_str()) != 0) die(errno);
    // Descriptors other threads opened without close-on-exec stay out of the child.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execve(program->c_str(), argv.data(), envp.data());
    die(errno);
  }

  if (o.own_group) ::setpgid(pid, pid);  // also here, so kill_tree never races the child
  if (devnull >= 0) ::close(devnull);
  close_fd(pin[0]);
  close_fd(pout[1]);
  close_fd(perr[1]);
  close_fd(report[1]);
  int child_errno = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  close_fd(report[0]);

  Child child;
  child.pid_ = pid;
  child.own_group_ = o.own_group;
  child.in_ = pin[1];
  child.out_ = pout[0];
  child.err_ = perr[0];
  if (got == static_cast<ssize_t>(sizeof child_errno)) {
    child.wait();
    child.close_all();
    return fail("The program " + o.argv[0] + " could not be started: " + errno_text(child_errno));
  }
  return child;
}

}  // namespace cvn::os
