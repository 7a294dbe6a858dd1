#include "platform/os/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <boost/json.hpp>

#include "common/log.hpp"
#include "platform/os/known_folders.hpp"

namespace cvn::os {
namespace fs = std::filesystem;
namespace json = boost::json;
namespace {

constexpr std::size_t kMaxMessage = 1 << 20;

Result<fs::path> default_folder(const std::string& app_id) {
  if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && r[0] == '/') return fs::path(r);
  fs::path dir = temp_folder() / (app_id + "-" + std::to_string(::getuid()));
  if (auto made = create_private_folder(dir); !made) return fail(made.error());
  // Someone else's folder, or one others can write to, is not ours to trust.
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 0077) != 0) {
    return fail("The folder " + dir.string() + " is not private to this user.");
  }
  return dir;
}

Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.string().size() >= sizeof addr.sun_path) return fail("The socket path is too long.");
  std::memcpy(addr.sun_path, path.c_str(), path.string().size());
  return addr;
}

Status send_launch(const fs::path& path, const Launch& launch) {
  auto addr = socket_address(path);
  if (!addr) return fail(addr.error());
  json::object msg;
  json::array args;
  for (const auto& a : launch.args) args.emplace_back(a);
  msg["args"] = std::move(args);
  msg["cwd"] = launch.working_folder.string();
  const std::string text = json::serialize(msg);
  // The first copy may be between taking the lock and listening: retry briefly.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (true) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(std::string("No socket: ") + std::strerror(errno));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) {
      std::size_t sent = 0;
      while (sent < text.size()) {
        ssize_t w = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (w <= 0) {
          if (w < 0 && errno == EINTR) continue;
          break;
        }
        sent += static_cast<std::size_t>(w);
      }
      ::close(fd);
      if (sent == text.size()) return ok();
      return fail("The running copy did not take the launch.");
    }
    ::close(fd);
    if (std::chrono::steady_clock::now() >= until) {
      return fail("The running copy could not be reached.");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

Result<SingleInstance::Claim> SingleInstance::claim(const std::string& app_id, const Launch& this_launch,
                                                    std::function<void(Launch)> on_launch,
                                                    std::optional<fs::path> folder) {
  fs::path dir;
  if (folder) {
    dir = *folder;
  } else {
    auto d = default_folder(app_id);
    if (!d) return fail(d.error());
    dir = *d;
  }
  const fs::path lock_path = dir / (app_id + ".lock");
  const fs::path sock_path = dir / (app_id + ".sock");

  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return fail("The instance lock could not be opened: " + std::string(std::strerror(errno)));
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock_fd);
    if (errno != EWOULDBLOCK) return fail("The instance lock could not be taken.");
    if (auto sent = send_launch(sock_path, this_launch); !sent) return fail(sent.error());
    return Claim{false, nullptr};
  }

  std::unique_ptr<SingleInstance> self(new SingleInstance());
  self->lock_fd_ = lock_fd;
  self->socket_path_ = sock_path;
  self->on_launch_ = std::move(on_launch);
  auto addr = socket_address(sock_path);
  if (!addr) return fail(addr.error());
  ::unlink(sock_path.c_str());  // left by a copy that ended; we hold the lock
  self->listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (self->listen_fd_ < 0 ||
      ::bind(self->listen_fd_, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 ||
      ::listen(self->listen_fd_, 8) != 0 || ::pipe2(self->wake_, O_CLOEXEC) != 0) {
    return fail("The instance socket could not be opened: " + std::string(std::strerror(errno)));
  }
  ::chmod(sock_path.c_str(), 0600);
  self->thread_ = std::thread([p = self.get()] { p->listen_loop(); });
  return Claim{true, std::move(self)};
}

void SingleInstance::listen_loop() {
  while (true) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (!fds[0].revents) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
      log::line("single-instance", "refused a launch from another user");
      ::close(fd);
      continue;
    }
    // A peer that never finishes must not stall later launches.
    timeval tv{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string text;
    char buf[4096];
    ssize_t r;
    while ((r = ::recv(fd, buf, sizeof buf, 0)) > 0 && text.size() <= kMaxMessage) {
      text.append(buf, static_cast<std::size_t>(r));
    }
    ::close(fd);
    std::error_code ec;
    json::value v = text.size() > kMaxMessage ? json::value() : json::parse(text, ec);
    if (ec || !v.is_object()) continue;
    Launch launch;
    if (auto* args = v.get_object().if_contains("args"); args && args->is_array()) {
      for (const auto& a : args->get_array()) {
        if (a.is_string()) launch.args.emplace_back(a.get_string());
      }
    }
    if (auto* cwd = v.get_object().if_contains("cwd"); cwd && cwd->is_string()) {
      launch.working_folder = std::string(cwd->get_string());
    }
    if (on_launch_) on_launch_(std::move(launch));
  }
}

SingleInstance::~SingleInstance() {
  if (wake_[1] >= 0) {
    char c = 0;
    ssize_t ignored = ::write(wake_[1], &c, 1);
    (void)ignored;
  }
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(socket_path_.c_str());
  }
  for (int fd : wake_) {
    if (fd >= 0) ::close(fd);
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

}  // namespace cvn::os
