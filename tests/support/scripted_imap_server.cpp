#include "support/scripted_imap_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <optional>
#include <stdexcept>

#include "support/line_socket.hpp"

namespace cvn::test {

namespace {

std::string strip_line_end(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

struct Literal {
  std::size_t size = 0;
  bool non_sync = false;  // "{n+}": sent without waiting for "+"
};

std::optional<Literal> announced_literal(const std::string& line) {
  if (line.empty() || line.back() != '}') return std::nullopt;
  const auto open = line.rfind('{');
  if (open == std::string::npos) return std::nullopt;
  std::string digits = line.substr(open + 1, line.size() - open - 2);
  Literal l;
  if (!digits.empty() && digits.back() == '+') {
    l.non_sync = true;
    digits.pop_back();
  }
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), l.size);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return l;
}

// Waits for a new connection or the wake pipe; -1 when woken or failed.
int accept_or_wake(int listen_fd, int wake_fd) {
  pollfd p[2] = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
  for (;;) {
    if (::poll(p, 2, -1) < 0) return -1;
    if (p[1].revents) return -1;
    if (p[0].revents) return ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  }
}

void open_listener(int& listen_fd, std::uint16_t& port, int (&wake)[2]) {
  listen_fd = listen_loopback(port);
  if (listen_fd < 0 || ::pipe2(wake, O_CLOEXEC) != 0) throw std::runtime_error("IMAP test peer: no listener");
}

void close_listener(int listen_fd, int (&wake)[2]) {
  ::close(listen_fd);
  ::close(wake[0]);
  ::close(wake[1]);
}

}  // namespace

// ------------------------------------------------------------ log

void ImapCommandLog::add(std::string command) {
  {
    std::lock_guard lock(mu_);
    commands_.push_back(std::move(command));
  }
  cv_.notify_all();
}

std::vector<std::string> ImapCommandLog::commands() const {
  std::lock_guard lock(mu_);
  return commands_;
}

std::vector<std::string> ImapCommandLog::verbs() const {
  std::vector<std::string> out;
  for (const auto& c : commands()) {
    auto end = c.find(' ');
    if (c.starts_with("UID ")) end = c.find(' ', 4);
    out.push_back(c.substr(0, end));
  }
  return out;
}

bool ImapCommandLog::wait_for(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return commands_.size() >= n; });
}

// ------------------------------------------------------------ scripted server

ScriptedImapServer::ScriptedImapServer(std::string greeting) : greeting_(std::move(greeting)) {
  open_listener(listen_fd_, port_, wake_);
  thread_ = std::thread([this] { run(); });
}

ScriptedImapServer::~ScriptedImapServer() {
  {
    std::lock_guard lock(mu_);
    if (active_fd_ >= 0) ::shutdown(active_fd_, SHUT_RDWR);
  }
  (void)!::write(wake_[1], "x", 1);
  thread_.join();
  close_listener(listen_fd_, wake_);
}

void ScriptedImapServer::set_responder(Responder r) {
  std::lock_guard lock(mu_);
  responder_ = std::move(r);
}

std::size_t ScriptedImapServer::connections() const {
  std::lock_guard lock(mu_);
  return connections_;
}

void ScriptedImapServer::run() {
  for (;;) {
    const int fd = accept_or_wake(listen_fd_, wake_[0]);
    if (fd < 0) return;
    {
      std::lock_guard lock(mu_);
      ++connections_;
      active_fd_ = fd;
    }
    serve(fd);
    std::lock_guard lock(mu_);
    active_fd_ = -1;
  }
}

void ScriptedImapServer::serve(int fd) {
  LineSocket s(fd);
  if (greeting_ == "{close}") return;
  if (!greeting_.empty() && !s.write_all(greeting_)) return;
  const auto forever = std::chrono::hours(1);
  for (;;) {
    std::string line;
    if (!s.read_line(line, forever)) return;
    line = strip_line_end(std::move(line));
    std::string command = line;
    while (auto lit = announced_literal(line)) {
      if (!lit->non_sync && !s.write_all("+ go on\r\n")) return;
      std::string bytes;
      if (!s.read_exact(lit->size, bytes, forever) || !s.read_line(line, forever)) return;
      line = strip_line_end(std::move(line));
      command += "\r\n" + bytes + line;
    }
    const auto space = command.find(' ');
    const std::string tag = command.substr(0, space);
    const std::string body = space == std::string::npos ? std::string() : command.substr(space + 1);
    log_.add(body);
    Responder responder;
    {
      std::lock_guard lock(mu_);
      responder = responder_;
    }
    std::string reply = responder ? responder(body) : std::string("{tag} OK done\r\n");
    for (auto at = reply.find("{tag}"); at != std::string::npos; at = reply.find("{tag}", at + tag.size())) {
      reply.replace(at, 5, tag);
    }
    const bool close_after = reply.ends_with("{close}");
    if (close_after) reply.resize(reply.size() - 7);
    if (!reply.empty() && !s.write_all(reply)) return;
    if (close_after) return;
  }
}

// ------------------------------------------------------------ relay

ImapRelay::ImapRelay(std::uint16_t upstream_port, Hook before_forward)
    : upstream_(upstream_port), hook_(std::move(before_forward)) {
  open_listener(listen_fd_, port_, wake_);
  thread_ = std::thread([this] { run(); });
}

ImapRelay::~ImapRelay() {
  {
    std::lock_guard lock(mu_);
    for (int fd : active_fds_) {
      if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    }
  }
  (void)!::write(wake_[1], "x", 1);
  thread_.join();
  close_listener(listen_fd_, wake_);
}

void ImapRelay::run() {
  for (;;) {
    const int fd = accept_or_wake(listen_fd_, wake_[0]);
    if (fd < 0) return;
    relay(fd);
  }
}

void ImapRelay::relay(int client_fd) {
  LineSocket client(client_fd);
  LineSocket server = LineSocket::connect_loopback(upstream_);
  if (!server.valid()) return;
  {
    std::lock_guard lock(mu_);
    active_fds_[0] = client.fd();
    active_fds_[1] = server.fd();
  }
  // Server to client: everything as it comes.
  std::thread pump([&] {
    std::string chunk;
    while (server.read_some(chunk, std::chrono::hours(1))) {
      if (!client.write_all(chunk)) break;
    }
    ::shutdown(client.fd(), SHUT_RDWR);
  });
  const auto forever = std::chrono::hours(1);
  std::string line;
  while (client.read_line(line, forever)) {
    const auto bare = strip_line_end(line);
    const auto space = bare.find(' ');
    const std::string command = space == std::string::npos ? std::string() : bare.substr(space + 1);
    if (hook_) hook_(command);
    log_.add(command);
    bool ok = server.write_all(line);
    auto lit = announced_literal(bare);
    while (ok && lit) {
      std::string bytes;
      if (!client.read_exact(lit->size, bytes, forever) || !client.read_line(line, forever)) {
        ok = false;
        break;
      }
      ok = server.write_all(bytes) && server.write_all(line);
      lit = announced_literal(strip_line_end(line));
    }
    if (!ok) break;
  }
  ::shutdown(server.fd(), SHUT_RDWR);
  pump.join();
  std::lock_guard lock(mu_);
  active_fds_[0] = active_fds_[1] = -1;
}

}  // namespace cvn::test
