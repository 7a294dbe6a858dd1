#pragma once
// IMAP peers for tests, on 127.0.0.1, each on a thread of its own.
//
// ScriptedImapServer answers from a script, for faults a real server will
// not produce: it sends the greeting, then hands every command (tag cut
// off, literals inline after a "+" it sent) to the responder and writes
// back what that returns, "{tag}" replaced by the command's tag; an empty
// answer is silence, and an answer ending in "{close}" closes the
// connection after the rest is written. ImapRelay passes a client's connection through to a
// real server and runs a hook before forwarding each command, so a test can
// change the mailbox at an exact point of the dialogue.
// Both record the commands in arrival order.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cvn::test {

class ImapCommandLog {
 public:
  void add(std::string command);
  std::vector<std::string> commands() const;
  // The commands' first words up to the first argument ("UID FETCH", "LOGIN").
  std::vector<std::string> verbs() const;
  // Waits until at least n commands arrived; false on time-out.
  bool wait_for(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::string> commands_;
};

class ScriptedImapServer {
 public:
  using Responder = std::function<std::string(const std::string& command)>;

  // `greeting` is written on every new connection ("" for none,
  // "{close}" to close the connection at once).
  explicit ScriptedImapServer(std::string greeting = "* OK [CAPABILITY IMAP4rev1] ready\r\n");
  ~ScriptedImapServer();
  ScriptedImapServer(const ScriptedImapServer&) = delete;
  ScriptedImapServer& operator=(const ScriptedImapServer&) = delete;

  // Without a responder every command is answered "{tag} OK done".
  void set_responder(Responder r);
  std::uint16_t port() const { return port_; }
  const ImapCommandLog& log() const { return log_; }
  // Connections accepted so far.
  std::size_t connections() const;

 private:
  void run();
  void serve(int fd);

  std::string greeting_;
  mutable std::mutex mu_;
  Responder responder_;
  std::size_t connections_ = 0;
  ImapCommandLog log_;
  std::uint16_t port_ = 0;
  int listen_fd_ = -1;
  int active_fd_ = -1;  // guarded by mu_; shut down to end a connection
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

class ImapRelay {
 public:
  using Hook = std::function<void(const std::string& command)>;
  ImapRelay(std::uint16_t upstream_port, Hook before_forward = {});
  ~ImapRelay();
  ImapRelay(const ImapRelay&) = delete;
  ImapRelay& operator=(const ImapRelay&) = delete;

  std::uint16_t port() const { return port_; }
  const ImapCommandLog& log() const { return log_; }

 private:
  void run();
  void relay(int client_fd);

  std::uint16_t upstream_;
  Hook hook_;
  ImapCommandLog log_;
  std::uint16_t port_ = 0;
  int listen_fd_ = -1;
  std::mutex mu_;
  int active_fds_[2] = {-1, -1};  // guarded by mu_; shut down to end a connection
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace cvn::test
