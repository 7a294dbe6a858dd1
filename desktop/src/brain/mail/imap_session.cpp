#include "brain/mail/imap_session.hpp"

#include <atomic>
#include <optional>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include "rt/time.hpp"

// Asio frees its coroutine frames with the function that matches their
// aligned allocation; GCC 12 cannot see through that pairing once it inlines
// the frame allocator here and warns falsely.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace cvn::mail {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using asio::ip::tcp;
using asio::awaitable;

namespace {
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
}

struct ImapSession::Impl {
  // `strand` runs every handler of this session: its socket's, its
  // watchdog's and the coroutine driving the dialogue.
  Impl(asio::any_io_executor strand_ex, tcp::socket s)
      : strand(std::move(strand_ex)), socket(std::move(s)), watchdog(strand) {}
  ~Impl() { watch->alive = false; }

  asio::any_io_executor strand;
  std::shared_ptr<ssl::context> tls_context;  // outlives the stream below
  tcp::socket socket;
  // One timer per session bounds each step: on expiry it cancels what the
  // socket is waiting for. Cheaper than racing every step against a timer
  // in tasks of their own, which costs several thread hand-offs a step.
  // The timer is left waiting between steps and only moved when a step
  // ends sooner than it waits, so a step costs no timer operation.
  asio::steady_timer watchdog;
  using TimePoint = std::chrono::steady_clock::time_point;
  struct Watch {
    std::atomic<bool> alive{true};
    std::uint64_t arming = 0;             // the timer's current wait
    TimePoint armed_until = TimePoint::max();  // max: not waiting
    TimePoint deadline = TimePoint::max();     // max: no step running
    bool expired = false;
  };
  std::shared_ptr<Watch> watch = std::make_shared<Watch>();

  void arm(TimePoint until) {
    watch->armed_until = until;
    const auto arming = ++watch->arming;
    watchdog.expires_at(until);
    watchdog.async_wait([w = watch, arming, this](const boost::system::error_code& ec) {
      if (!w->alive || arming != w->arming) return;  // the session is gone, or the wait was moved
      w->armed_until = TimePoint::max();
      if (ec || w->deadline == TimePoint::max()) return;
      if (std::chrono::steady_clock::now() < w->deadline) return arm(w->deadline);
      w->expired = true;
      boost::system::error_code ignored;
      socket.cancel(ignored);
    });
  }
  std::unique_ptr<ssl::stream<tcp::socket&>> tls;
  ImapResponseFramer framer;
  std::vector<char> read_buffer = std::vector<char>(256 * 1024);
  std::uint64_t next_tag = 1;
  bool closed = false;     // the server ended the connection
  std::string bye_text;    // the last BYE heard

  std::string closed_text() const {
    if (bye_text.empty()) return "the server closed the connection.";
    return fmt::format("the server closed the connection ({}).", bye_text);
  }

  // Runs `op` (on the strand) within `limit`; nothing when the limit passed.
  template <class T>
  awaitable<std::optional<T>> within(std::chrono::milliseconds limit, awaitable<T> op) {
    watch->expired = false;
    watch->deadline = std::chrono::steady_clock::now() + limit;
    if (watch->deadline < watch->armed_until) arm(watch->deadline);
    T result = co_await std::move(op);
    watch->deadline = TimePoint::max();
    if (watch->expired) co_return std::nullopt;
    co_return std::optional<T>(std::move(result));
  }

  // An expiry that came between two socket waits ends the step before the next.
  bool expired() const { return watch->expired; }

  // Takes what one read gave: its bytes, or why the connection ended.
  Status took(std::size_t n, const boost::system::error_code& ec) {
    if (n > 0) framer.feed(std::string_view(read_buffer.data(), n));
    if (n > 0 || !ec) return ok();
    if (ec == asio::error::eof || ec == ssl::error::stream_truncated || ec == asio::error::connection_reset) {
      closed = true;
      return fail(closed_text());
    }
    return fail(ec.message());
  }

  awaitable<Status> read_more() {
    if (expired()) co_return fail("timed out");
    auto buf = asio::buffer(read_buffer);
    if (!tls) {
      // The rest of a long answer is often there already: taken at once, it
      // needs no wait and no hand-off.
      boost::system::error_code ec;
      const auto n = socket.read_some(buf, ec);
      if (ec != asio::error::would_block && ec != asio::error::try_again) co_return took(n, ec);
      auto [e, k] = co_await socket.async_read_some(buf, kTuple);
      co_return took(k, e);
    }
    auto [e, k] = co_await tls->async_read_some(buf, kTuple);
    co_return took(k, e);
  }

  awaitable<Result<ImapResponse>> read_response() {
    for (;;) {
      auto next = framer.take();
      if (!next) co_return fail(next.error());
      if (*next) {
        auto r = parse_imap_response(**next);
        if (r && r->kind == ImapResponse::Kind::untagged && r->keyword == "BYE") bye_text = r->text;
        co_return r;
      }
      auto more = co_await read_more();
      if (!more) co_return fail(more.error());
    }
  }

  awaitable<Status> write(std::string bytes) {
    if (expired()) co_return fail("timed out");
    boost::system::error_code ec;
    if (!tls) {
      // A command mostly fits the socket's buffer at once: written here,
      // it needs no wait and no hand-off.
      const auto n = socket.write_some(asio::buffer(bytes), ec);
      if (!ec && n == bytes.size()) co_return ok();
      if (ec && ec != asio::error::would_block && ec != asio::error::try_again) {
        co_return fail(ec == asio::error::broken_pipe || ec == asio::error::connection_reset ? closed_text()
                                                                                               : ec.message());
      }
      bytes.erase(0, n);
      ec.clear();
    }
    if (tls) {
      auto [e, k] = co_await asio::async_write(*tls, asio::buffer(bytes), kTuple);
      ec = e;
      (void)k;
    } else {
      auto [e, k] = co_await asio::async_write(socket, asio::buffer(bytes), kTuple);
      ec = e;
      (void)k;
    }
    if (ec) co_return fail(ec == asio::error::broken_pipe || ec == asio::error::connection_reset ? closed_text()
                                                                                                 : ec.message());
    co_return ok();
  }

  awaitable<Result<ImapCompletion>> command(ImapCommand cmd, ImapSession::UntaggedHandler on_untagged) {
    const std::string tag = fmt::format("A{}", next_tag++);
    auto completion = [&](const ImapResponse& r) { return ImapCompletion{r.keyword == "OK", r.text}; };
    auto untagged = [&](ImapResponse& r) {
      if (on_untagged && r.kind == ImapResponse::Kind::untagged) on_untagged(r);
    };

    std::string pending = tag + " ";
    for (const auto& piece : cmd.pieces()) {
      if (!piece.literal) {
        pending += piece.bytes;
        continue;
      }
      pending += "\r\n";
      auto sent = co_await write(std::move(pending));
      if (!sent) co_return fail(sent.error());
      for (;;) {
        auto r = co_await read_response();
        if (!r) co_return fail(r.error());
        if (r->kind == ImapResponse::Kind::continuation) break;
        if (r->kind == ImapResponse::Kind::tagged && r->tag == tag) co_return completion(*r);
        untagged(*r);
      }
      pending = piece.bytes;
    }
    pending += "\r\n";
    auto sent = co_await write(std::move(pending));
    if (!sent) co_return fail(sent.error());
    for (;;) {
      auto r = co_await read_response();
      if (!r) co_return fail(r.error());
      if (r->kind == ImapResponse::Kind::tagged && r->tag == tag) co_return completion(*r);
      untagged(*r);
    }
  }
};

ImapSession::ImapSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ImapSession::ImapSession(ImapSession&&) noexcept = default;
ImapSession& ImapSession::operator=(ImapSession&&) noexcept = default;
ImapSession::~ImapSession() = default;

namespace {

// Runs `op` on `strand`, directly when the caller already runs there.
template <class T>
awaitable<T> on_strand(const asio::any_io_executor& strand, awaitable<T> op) {
  auto here = co_await asio::this_coro::executor;
  if (here == strand) co_return co_await std::move(op);
  co_return co_await asio::co_spawn(strand, std::move(op), asio::use_awaitable);
}

}  // namespace

awaitable<Result<ImapCompletion>> ImapSession::command(ImapCommand cmd, UntaggedHandler on_untagged) {
  auto op = impl_->command(std::move(cmd), std::move(on_untagged));
  co_return co_await on_strand(impl_->strand, std::move(op));
}

Result<std::shared_ptr<ssl::context>> build_mail_tls_config(const ImapSettings& settings) {
  try {
    auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
    if (SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(ctx->native_handle(), TLS1_3_VERSION) != 1) {
      return fail("TLS: the protocol versions could not be set.");
    }
    ctx->set_default_verify_paths();
    if (!settings.extra_ca_file.empty()) ctx->load_verify_file(settings.extra_ca_file);
    ctx->set_verify_mode(ssl::verify_peer);
    return ctx;
  } catch (const boost::system::system_error& e) {
    return fail(fmt::format("TLS: {}", e.code().message()));
  }
}

Result<TlsServerName> check_imap_host_name(std::string_view host) {
  auto invalid = [&] { return fail(fmt::format("IMAP: “{}” is not a valid host name.", host)); };
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(std::string(host), ec);
  if (!ec) return TlsServerName{address.to_string(), true};

  std::string_view name = host;
  if (name.ends_with('.')) name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return invalid();
  bool last_all_digits = false;
  std::size_t from = 0;
  for (;;) {
    const auto dot = name.find('.', from);
    const auto label = name.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return invalid();
    last_all_digits = true;
    for (char c : label) {
      const bool digit = c >= '0' && c <= '9';
      const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      if (!digit && !letter && c != '-' && c != '_') return invalid();
      if (!digit) last_all_digits = false;
    }
    if (dot == std::string_view::npos) break;
    from = dot + 1;
  }
  // "1.2.3" is neither an address nor a name.
  if (last_all_digits) return invalid();
  return TlsServerName{std::string(name), false};
}

namespace {

// A pointer: the runtime's time limit needs a result it can default-construct.
awaitable<Result<std::unique_ptr<tcp::socket>>> connect_tcp(std::string host, std::uint16_t port) {
  auto ex = co_await asio::this_coro::executor;
  tcp::resolver resolver(ex);
  auto [rec, endpoints] = co_await resolver.async_resolve(host, std::to_string(port), kTuple);
  if (rec) co_return fail(rec.message());
  auto socket = std::make_unique<tcp::socket>(ex);
  auto [cec, ep] = co_await asio::async_connect(*socket, endpoints, kTuple);
  (void)ep;
  if (cec) co_return fail(cec.message());
  boost::system::error_code ignored;
  socket->set_option(tcp::no_delay(true), ignored);
  // Plain writes are tried at once; they must never block the runtime.
  boost::system::error_code ec;
  socket->non_blocking(true, ec);
  if (ec) co_return fail(ec.message());
  co_return std::move(socket);
}

// The handshake's failure, with the certificate check's reason when that
// is what failed.
std::string handshake_error(const boost::system::error_code& ec, SSL* ssl) {
  const long verify = SSL_get_verify_result(ssl);
  if (verify != X509_V_OK) return fmt::format("{}: {}", ec.message(), X509_verify_cert_error_string(verify));
  return ec.message();
}

awaitable<boost::system::error_code> handshake(ssl::stream<tcp::socket&>& tls) {
  auto [ec] = co_await tls.async_handshake(ssl::stream_base::client, kTuple);
  co_return ec;
}

awaitable<Status> start_tls(ImapSession::Impl& impl, const EmailAccount& account, const ImapSettings& settings) {
  auto ctx = build_mail_tls_config(settings);
  if (!ctx) co_return fail(ctx.error());
  auto name = check_imap_host_name(account.host);
  if (!name) co_return fail(name.error());
  impl.tls_context = *ctx;
  impl.tls = std::make_unique<ssl::stream<tcp::socket&>>(impl.socket, **ctx);
  SSL* ssl = impl.tls->native_handle();
  if (name->is_ip) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name->name.c_str());
  } else if (!SSL_set_tlsext_host_name(ssl, name->name.c_str()) || SSL_set1_host(ssl, name->name.c_str()) != 1) {
    co_return fail("IMAP TLS: the host name could not be set.");
  }
  auto op = handshake(*impl.tls);
  auto r = co_await impl.within(settings.step_timeout, std::move(op));
  if (!r) co_return fail("IMAP: the TLS handshake timed out.");
  if (*r) co_return fail(fmt::format("IMAP TLS: {}", handshake_error(*r, ssl)));
  co_return ok();
}

awaitable<Result<ImapResponse>> read_one(ImapSession::Impl& impl) { co_return co_await impl.read_response(); }

awaitable<Status> read_imap_greeting(ImapSession::Impl& impl, const ImapSettings& settings) {
  auto op = read_one(impl);
  auto r = co_await impl.within(settings.step_timeout, std::move(op));
  if (!r) co_return fail("IMAP: no greeting from the server.");
  if (!*r) {
    if (impl.closed && impl.framer.buffered() == 0) {
      co_return fail("IMAP: the server closed the connection before its greeting.");
    }
    co_return fail(fmt::format("IMAP greeting: {}", r->error()));
  }
  const auto& g = **r;
  if (g.kind != ImapResponse::Kind::untagged) co_return fail("IMAP greeting: the server's first line is no greeting.");
  if (g.keyword == "BYE") co_return fail("IMAP: the server refused the connection (BYE).");
  co_return ok();
}

}  // namespace

namespace {

awaitable<std::optional<Result<ImapCompletion>>> timed_command(ImapSession::Impl& impl, ImapCommand cmd,
                                                               std::chrono::milliseconds limit,
                                                               ImapSession::UntaggedHandler on_untagged) {
  auto op = impl.command(std::move(cmd), std::move(on_untagged));
  co_return co_await impl.within(limit, std::move(op));
}

}  // namespace

awaitable<Status> run_imap_step(ImapSession& session, ImapCommand cmd, std::chrono::milliseconds limit,
                                std::string_view timeout_text, std::string_view error_prefix,
                                ImapSession::UntaggedHandler on_untagged) {
  auto& impl = session.impl();
  auto op = timed_command(impl, std::move(cmd), limit, std::move(on_untagged));
  auto r = co_await on_strand(impl.strand, std::move(op));
  if (!r) co_return fail(std::string(timeout_text));
  if (!*r) co_return fail(fmt::format("{}{}", error_prefix, r->error()));
  if (!(*r)->ok) co_return fail(fmt::format("{}{}", error_prefix, (*r)->text));
  co_return ok();
}

awaitable<void> logout_imap_session(ImapSession& session, const ImapSettings& settings) {
  auto& impl = session.impl();
  auto op = timed_command(impl, ImapCommand("LOGOUT"), settings.step_timeout, {});
  auto r = co_await on_strand(impl.strand, std::move(op));
  (void)r;
}

namespace {

awaitable<Result<std::unique_ptr<ImapSession::Impl>>> open_impl(EmailAccount account, ImapSettings settings) {
  const auto address = fmt::format("{}:{}", account.host, account.port);
  auto connecting = connect_tcp(account.host, account.port);
  auto connected = co_await rt::with_timeout(settings.step_timeout, std::move(connecting));
  if (!connected) co_return fail(fmt::format("IMAP: connecting to {} timed out.", address));
  if (!*connected) co_return fail(fmt::format("IMAP: could not connect to {}: {}", address, connected->error()));
  auto here = co_await asio::this_coro::executor;
  auto impl = std::make_unique<ImapSession::Impl>(here, std::move(***connected));

  switch (account.security) {
    case MailSecurity::none: {
      auto greeted = co_await read_imap_greeting(*impl, settings);
      if (!greeted) co_return fail(greeted.error());
      break;
    }
    case MailSecurity::tls: {
      auto secured = co_await start_tls(*impl, account, settings);
      if (!secured) co_return fail(secured.error());
      auto greeted = co_await read_imap_greeting(*impl, settings);
      if (!greeted) co_return fail(greeted.error());
      break;
    }
    case MailSecurity::starttls: {
      auto greeted = co_await read_imap_greeting(*impl, settings);
      if (!greeted) co_return fail(greeted.error());
      auto r = co_await timed_command(*impl, ImapCommand("STARTTLS"), settings.step_timeout, {});
      if (!r) co_return fail("IMAP: STARTTLS timed out.");
      if (!*r) co_return fail(fmt::format("IMAP STARTTLS: {}", r->error()));
      if (!(*r)->ok) co_return fail(fmt::format("IMAP STARTTLS: {}", (*r)->text));
      // Anything the server sent in clear after its OK would pass for
      // protected data once the handshake is done.
      if (impl->framer.buffered() > 0) co_return fail("IMAP STARTTLS: the server sent data before the TLS handshake.");
      auto secured = co_await start_tls(*impl, account, settings);
      if (!secured) co_return fail(secured.error());
      break;
    }
  }

  auto login = ImapCommand("LOGIN");
  login.string(account.user).string(account.password);
  auto r = co_await timed_command(*impl, std::move(login), settings.step_timeout, {});
  if (!r) co_return fail("IMAP: login timed out.");
  if (!*r) co_return fail(fmt::format("IMAP login: {}", r->error()));
  if (!(*r)->ok) co_return fail(fmt::format("IMAP login: {}", (*r)->text));
  co_return std::move(impl);
}

}  // namespace

awaitable<Result<ImapSession>> open_imap_session(EmailAccount account, ImapSettings settings) {
  auto ex = co_await asio::this_coro::executor;
  auto op = open_impl(std::move(account), std::move(settings));
  auto impl = co_await asio::co_spawn(asio::make_strand(ex), std::move(op), asio::use_awaitable);
  if (!impl) co_return fail(impl.error());
  co_return ImapSession(std::move(*impl));
}

awaitable<Result<ImapSession>> open_imap_session_here(EmailAccount account, ImapSettings settings) {
  auto impl = co_await open_impl(std::move(account), std::move(settings));
  if (!impl) co_return fail(impl.error());
  co_return ImapSession(std::move(*impl));
}

}  // namespace cvn::mail
