#pragma once
// A real Dovecot IMAP server for tests, started with a configuration of its
// own in a temporary folder: loopback ports for plain IMAP (with STARTTLS)
// and implicit TLS, one passwd-file user, Maildir storage, and a
// certificate for "localhost" and 127.0.0.1 signed by a CA made at start.
// The packaged service plays no part. Mailboxes are set up and checked over
// a plain connection of the fixture's own.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/line_socket.hpp"
#include "support/temp_dir.hpp"

namespace cvn::test {

struct DovecotOptions {
  // Announce no MOVE and no UIDPLUS after login.
  bool without_move_and_uidplus = false;
  // Serve a self-signed certificate instead of one from the test CA.
  bool self_signed = false;
};

class DovecotServer {
 public:
  explicit DovecotServer(DovecotOptions options = {});
  ~DovecotServer();
  DovecotServer(const DovecotServer&) = delete;
  DovecotServer& operator=(const DovecotServer&) = delete;

  std::uint16_t plain_port() const { return plain_port_; }
  std::uint16_t tls_port() const { return tls_port_; }
  static constexpr const char* user() { return "reader"; }
  static constexpr const char* password() { return "s3cret pass"; }
  // The CA that signed the server's certificate.
  std::filesystem::path ca_file() const { return dir_ / "ca.pem"; }

  // Appends a message (flags like "\\Seen", an internal date like
  // "01-Mar-2025 10:00:00 +0000", both optional); its UID.
  std::uint32_t append(const std::string& mailbox, const std::string& message, const std::string& flags = "",
                       const std::string& internal_date = "");
  void create_mailbox(const std::string& mailbox);
  void delete_mailbox(const std::string& mailbox);
  // UID to flags (space-separated, as the server wrote them), of every
  // message in the mailbox.
  std::map<std::uint32_t, std::string> messages(const std::string& mailbox);
  // Flags a message \Deleted and expunges it.
  void expunge(const std::string& mailbox, std::uint32_t uid);
  // Runs one command on the fixture's connection; its untagged lines.
  // Fails the test on a refusal.
  std::vector<std::string> command(const std::string& text);

 private:
  void start(const DovecotOptions& options);
  bool wait_until_listening();
  void make_certificates(bool self_signed);
  LineSocket& admin();

  TempDir dir_;
  std::uint16_t plain_port_ = 0;
  std::uint16_t tls_port_ = 0;
  int pid_ = -1;
  std::mutex mu_;
  LineSocket admin_;
  unsigned next_tag_ = 1;
};

}  // namespace cvn::test
