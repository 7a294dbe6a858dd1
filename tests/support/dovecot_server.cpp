#include "support/dovecot_server.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

extern char** environ;

namespace cvn::test {

namespace {

constexpr const char* kDovecot = "/usr/sbin/dovecot";

void run_or_throw(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
    throw std::runtime_error("Dovecot fixture: failed: " + command);
  }
}

std::string strip_line_end(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Sends one tagged command and reads up to its completion.
std::vector<std::string> run_command(LineSocket& s, unsigned& next_tag, const std::string& text,
                                     const std::string& literal = {}) {
  const auto tag = fmt::format("T{}", next_tag++);
  std::string out = tag + " " + text + "\r\n";
  if (!literal.empty()) out += literal + "\r\n";
  if (!s.write_all(out)) throw std::runtime_error("Dovecot fixture: connection lost");
  std::vector<std::string> lines;
  std::string line;
  while (s.read_line(line)) {
    line = strip_line_end(std::move(line));
    if (line.starts_with(tag + " ")) {
      if (!line.starts_with(tag + " OK")) throw std::runtime_error("Dovecot fixture: " + text + ": " + line);
      lines.push_back(line);
      return lines;
    }
    lines.push_back(line);
  }
  throw std::runtime_error("Dovecot fixture: no answer to " + text);
}

LineSocket logged_in(std::uint16_t port, unsigned& next_tag) {
  auto s = LineSocket::connect_loopback(port);
  std::string greeting;
  if (!s.valid() || !s.read_line(greeting)) throw std::runtime_error("Dovecot fixture: no greeting");
  run_command(s, next_tag, fmt::format("LOGIN {} {}", DovecotServer::user(), quoted(DovecotServer::password())));
  return s;
}

}  // namespace

DovecotServer::DovecotServer(DovecotOptions options) {
  if (::access(kDovecot, X_OK) != 0) {
    throw std::runtime_error("Dovecot fixture: /usr/sbin/dovecot is missing (./dev installs dovecot-imapd)");
  }
  make_certificates(options.self_signed);
  for (int attempt = 0; attempt < 5; ++attempt) {
    start(options);
    if (wait_until_listening()) return;
  }
  throw std::runtime_error("Dovecot fixture: the server did not start; see " + (dir_ / "dovecot.log").string());
}

DovecotServer::~DovecotServer() {
  admin_.close();
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

void DovecotServer::make_certificates(bool self_signed) {
  const auto d = dir_.path().string();
  const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  run_or_throw(fmt::format("openssl req -x509 {} -keyout {}/ca.key -out {}/ca.pem -days 2 -subj /CN=cvn-test-ca", ec, d, d));
  if (self_signed) {
    run_or_throw(fmt::format(
        "openssl req -x509 {} -keyout {}/server.key -out {}/server.pem -days 2 -subj /CN=localhost "
        "-addext subjectAltName=DNS:localhost,IP:127.0.0.1",
        ec, d, d));
    return;
  }
  write_file(dir_ / "server.ext",
             "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  run_or_throw(fmt::format("openssl req {} -keyout {}/server.key -out {}/server.csr -subj /CN=localhost", ec, d, d));
  run_or_throw(fmt::format(
      "openssl x509 -req -in {0}/server.csr -CA {0}/ca.pem -CAkey {0}/ca.key -CAcreateserial -out {0}/server.pem "
      "-days 2 -extfile {0}/server.ext",
      d));
}

void DovecotServer::start(const DovecotOptions& options) {
  const auto d = dir_.path().string();
  plain_port_ = free_loopback_port();
  tls_port_ = free_loopback_port();
  std::filesystem::create_directories(dir_ / "run");
  std::filesystem::create_directories(dir_ / "state");
  std::filesystem::create_directories(dir_ / "mail");
  write_file(dir_ / "passwd", fmt::format("{}:{{PLAIN}}{}::::::\n", user(), password()));

  // As root the mail processes run as nobody, since Dovecot refuses mail
  // access as root; otherwise everything runs as the current user.
  std::string user_settings;
  unsigned uid = ::geteuid();
  unsigned gid = ::getegid();
  if (uid == 0) {
    const passwd* pw = ::getpwnam("nobody");
    const group* gr = ::getgrnam("nogroup");
    if (!pw || !gr) throw std::runtime_error("Dovecot fixture: no user nobody");
    uid = pw->pw_uid;
    gid = gr->gr_gid;
    ::chmod(d.c_str(), 0755);
    if (::chown((dir_ / "mail").c_str(), uid, gid) != 0) throw std::runtime_error("Dovecot fixture: chown failed");
  } else {
    const passwd* pw = ::getpwuid(uid);
    const group* gr = ::getgrgid(gid);
    if (!pw || !gr) throw std::runtime_error("Dovecot fixture: unknown current user");
    // Without root the login and anvil services cannot chroot.
    user_settings = fmt::format(
        "default_internal_user = {0}\ndefault_login_user = {0}\ndefault_internal_group = {1}\n"
        "service anvil {{\n  chroot =\n}}\nservice imap-login {{\n  chroot =\n}}\n",
        pw->pw_name, gr->gr_name);
  }
  const std::string capability =
      options.without_move_and_uidplus
          ? "imap_capability = IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE LITERAL+ NAMESPACE UNSELECT\n"
          : "";
  write_file(dir_ / "dovecot.conf",
             fmt::format(R"(base_dir = {0}/run
state_dir = {0}/state
log_path = {0}/dovecot.log
protocols = imap
listen = 127.0.0.1
ssl = yes
ssl_cert = <{0}/server.pem
ssl_key = <{0}/server.key
ssl_min_protocol = TLSv1.2
disable_plaintext_auth = no
auth_mechanisms = plain login
auth_failure_delay = 0
mail_location = maildir:{0}/mail/%u
first_valid_uid = 1
first_valid_gid = 1
{1}{2}passdb {{
  driver = passwd-file
  args = scheme=PLAIN username_format=%u {0}/passwd
}}
userdb {{
  driver = static
  args = uid={3} gid={4} home={0}/mail/%u
}}
# No growing delay after refused logins.
service anvil {{
  unix_listener anvil-auth-penalty {{
    mode = 0
  }}
}}
service imap-login {{
  inet_listener imap {{
    address = 127.0.0.1
    port = {5}
  }}
  inet_listener imaps {{
    address = 127.0.0.1
    port = {6}
    ssl = yes
  }}
}}
)",
                         d, user_settings, capability, uid, gid, plain_port_, tls_port_));

  const std::string conf = (dir_ / "dovecot.conf").string();
  const std::string out = (dir_ / "dovecot.out").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const char* argv[] = {kDovecot, "-F", "-c", conf.c_str(), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, kDovecot, &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("Dovecot fixture: could not start dovecot");
  pid_ = pid;
}

bool DovecotServer::wait_until_listening() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;  // gave up, most likely on a port taken meanwhile
      return false;
    }
    auto s = LineSocket::connect_loopback(plain_port_);
    std::string greeting;
    if (s.valid() && s.read_line(greeting, std::chrono::seconds(5)) && greeting.starts_with("* OK")) {
      auto tls = LineSocket::connect_loopback(tls_port_);
      if (tls.valid()) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the master is still binding
  }
  return false;
}

LineSocket& DovecotServer::admin() {
  if (!admin_.valid()) admin_ = logged_in(plain_port_, next_tag_);
  return admin_;
}

std::vector<std::string> DovecotServer::command(const std::string& text) {
  std::lock_guard lock(mu_);
  return run_command(admin(), next_tag_, text);
}

std::uint32_t DovecotServer::append(const std::string& mailbox, const std::string& message, const std::string& flags,
                                    const std::string& internal_date) {
  std::lock_guard lock(mu_);
  std::string text = "APPEND " + quoted(mailbox);
  if (!flags.empty()) text += " (" + flags + ")";
  if (!internal_date.empty()) text += " " + quoted(internal_date);
  text += fmt::format(" {{{}+}}", message.size());
  const auto lines = run_command(admin(), next_tag_, text, message);
  const auto& done = lines.back();
  const auto at = done.find("[APPENDUID ");
  if (at == std::string::npos) throw std::runtime_error("Dovecot fixture: no APPENDUID");
  const auto uid_at = done.find(' ', at + 11);
  return static_cast<std::uint32_t>(std::stoul(done.substr(uid_at + 1)));
}

void DovecotServer::create_mailbox(const std::string& mailbox) { command("CREATE " + quoted(mailbox)); }
void DovecotServer::delete_mailbox(const std::string& mailbox) { command("DELETE " + quoted(mailbox)); }

std::map<std::uint32_t, std::string> DovecotServer::messages(const std::string& mailbox) {
  std::lock_guard lock(mu_);
  auto s = logged_in(plain_port_, next_tag_);
  std::size_t exists = 0;
  for (const auto& line : run_command(s, next_tag_, "EXAMINE " + quoted(mailbox))) {
    if (line.ends_with(" EXISTS")) exists = std::stoul(line.substr(2));
  }
  std::map<std::uint32_t, std::string> out;
  if (exists == 0) return out;
  for (const auto& line : run_command(s, next_tag_, "UID FETCH 1:* (UID FLAGS)")) {
    const auto uid_at = line.find("UID ");
    const auto flags_at = line.find("FLAGS (");
    if (!line.starts_with("* ") || uid_at == std::string::npos || flags_at == std::string::npos) continue;
    const auto close = line.find(')', flags_at);
    out[static_cast<std::uint32_t>(std::stoul(line.substr(uid_at + 4)))] =
        line.substr(flags_at + 7, close - flags_at - 7);
  }
  return out;
}

void DovecotServer::expunge(const std::string& mailbox, std::uint32_t uid) {
  std::lock_guard lock(mu_);
  auto s = logged_in(plain_port_, next_tag_);
  run_command(s, next_tag_, "SELECT " + quoted(mailbox));
  run_command(s, next_tag_, fmt::format("UID STORE {} +FLAGS.SILENT (\\Deleted)", uid));
  run_command(s, next_tag_, fmt::format("UID EXPUNGE {}", uid));
}

}  // namespace cvn::test
