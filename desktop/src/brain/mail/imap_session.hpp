#pragma once
// An IMAP session: one connection per operation, opened with TLS (implicit
// or through STARTTLS) or plain as the account says, greeted and logged in;
// never shared, never pooled. Dropping it closes the connection. No IMAP
// line is ever logged: LOGIN carries the password.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "brain/mail/email_account.hpp"
#include "brain/mail/imap_wire.hpp"
#include "common/result.hpp"

namespace boost::asio::ssl {
class context;
}

namespace cvn::mail {

struct ImapSettings {
  // Every step (connect, handshake, greeting, STARTTLS, login, SELECT,
  // SEARCH, STORE, ..., LOGOUT) has this much time of its own.
  std::chrono::milliseconds step_timeout{30'000};
  // One message's FETCH.
  std::chrono::milliseconds message_fetch_timeout{60'000};
  // A certificate authority trusted beside the system's list; only tests set it.
  std::string extra_ca_file;
};

// How a command ended: its tagged status and text as the server sent them.
struct ImapCompletion {
  bool ok = false;
  std::string text;  // "OK ...", "NO [CODE] ...", "BAD ..."
};

class ImapSession {
 public:
  struct Impl;
  explicit ImapSession(std::unique_ptr<Impl> impl);
  ImapSession(ImapSession&&) noexcept;
  ImapSession& operator=(ImapSession&&) noexcept;
  ~ImapSession();

  using UntaggedHandler = std::function<void(ImapResponse&)>;
  // Sends the command under a fresh tag (literals after the server's "+")
  // and hands every untagged response to `on_untagged` until the tagged one.
  // Fails with a sentence when the connection breaks or the server passes
  // our limits.
  boost::asio::awaitable<Result<ImapCompletion>> command(ImapCommand cmd, UntaggedHandler on_untagged = {});

  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Opens, greets and logs in. Failures are the sentences of each step. The
// session keeps its handlers on a strand of its own.
boost::asio::awaitable<Result<ImapSession>> open_imap_session(EmailAccount account, ImapSettings settings = {});
// The same, for a caller that already runs on a strand of its own (the
// reading operations here), which the session then shares: its steps need
// no hand-off from one to the other.
boost::asio::awaitable<Result<ImapSession>> open_imap_session_here(EmailAccount account, ImapSettings settings);

// Runs a whole reading operation on a strand of its own.
template <class T>
boost::asio::awaitable<T> on_own_strand(boost::asio::awaitable<T> body) {
  auto ex = co_await boost::asio::this_coro::executor;
  co_return co_await boost::asio::co_spawn(boost::asio::make_strand(ex), std::move(body), boost::asio::use_awaitable);
}

// TLS 1.2 and 1.3, the system's trust store plus the settings' extra CA
// file, peer verification on; a fresh context per connection.
Result<std::shared_ptr<boost::asio::ssl::context>> build_mail_tls_config(const ImapSettings& settings);

struct TlsServerName {
  std::string name;
  bool is_ip = false;
};
Result<TlsServerName> check_imap_host_name(std::string_view host);

// Runs `cmd` under `limit`: success on a tagged OK, `timeout_text` on
// time-out, else `error_prefix` followed by the connection failure or the
// server's refusal as sent.
boost::asio::awaitable<Status> run_imap_step(ImapSession& session, ImapCommand cmd, std::chrono::milliseconds limit,
                                             std::string_view timeout_text, std::string_view error_prefix,
                                             ImapSession::UntaggedHandler on_untagged = {});

// LOGOUT under the step limit; its outcome does not count.
boost::asio::awaitable<void> logout_imap_session(ImapSession& session, const ImapSettings& settings);

}  // namespace cvn::mail
