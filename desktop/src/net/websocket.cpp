#include "net/websocket.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/url/parse.hpp>

#include "net/detail/ws_client.hpp"
#include "rt/time.hpp"

namespace cvn::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using detail::WsConn;
using detail::WsShared;
using detail::WsTarget;

WebSocket::WebSocket(std::shared_ptr<WsConn> conn) : conn_(std::move(conn)) {}
WebSocket::WebSocket(WebSocket&&) noexcept = default;
WebSocket& WebSocket::operator=(WebSocket&& o) noexcept {
  if (this != &o) {
    if (conn_) asio::post(conn_->strand, [c = conn_] { c->drop(); });
    conn_ = std::move(o.conn_);
  }
  return *this;
}
WebSocket::~WebSocket() {
  if (conn_) asio::post(conn_->strand, [c = conn_] { c->drop(); });
}

const std::string& WebSocket::subprotocol() const {
  static const std::string none;
  return conn_ ? conn_->subprotocol : none;
}

namespace {

// Runs one sending operation of `conn` on its strand, one at a time.
asio::awaitable<Status> send_on(std::shared_ptr<WsConn> conn, bool binary, std::string data) {
  if (!conn) co_return fail("WebSocket is not open");
  auto sh = conn->shared;
  for (;;) {
    {
      std::lock_guard lk(sh->mu);
      if (!sh->sending) {
        sh->sending = true;
        break;
      }
    }
    co_await sh->send_free.notified();
  }
  beast::error_code ec;
  try {
    // Awaitables, not lambdas, go to co_spawn here: g++ 12 destroys a closure
    // temporary twice inside a co_await expression.
    ec = co_await asio::co_spawn(conn->strand, conn->write(binary, std::move(data)), asio::use_awaitable);
  } catch (...) {
    ec = asio::error::operation_aborted;
  }
  {
    std::lock_guard lk(sh->mu);
    sh->sending = false;
  }
  sh->send_free.notify_one();
  if (ec) co_return fail(fmt::format("WebSocket send failed: {}", ec.message()));
  co_return ok();
}

}  // namespace

asio::awaitable<Status> WebSocket::send_text(std::string text) {
  return send_on(conn_, false, std::move(text));
}

asio::awaitable<Status> WebSocket::send_binary(std::string bytes) {
  return send_on(conn_, true, std::move(bytes));
}

asio::awaitable<Result<WsReceived>> WebSocket::receive() {
  if (!conn_) co_return WsReceived(WsClosed{1006, {}});
  auto sh = conn_->shared;
  for (;;) {
    // Take only after waking: a wait that loses a race takes nothing with it.
    {
      std::unique_lock lk(sh->mu);
      if (!sh->inbox.empty()) {
        WsMessage m = std::move(sh->inbox.front());
        sh->inbox.pop_front();
        lk.unlock();
        sh->room.notify_one();
        co_return WsReceived(std::move(m));
      }
      if (sh->ended) {
        if (!sh->error.empty()) co_return fail(sh->error);
        co_return WsReceived(sh->closed);
      }
    }
    co_await sh->incoming.notified();
  }
}

namespace {

// True once a pong newer than `before` came, false when the connection ended first.
asio::awaitable<bool> pong_after(std::shared_ptr<WsShared> sh, std::uint64_t before) {
  for (;;) {
    {
      std::lock_guard lk(sh->mu);
      if (sh->pongs > before) co_return true;
      if (sh->ended) co_return false;
    }
    co_await sh->pong.notified();
  }
}

}  // namespace

asio::awaitable<Status> WebSocket::ping(std::chrono::milliseconds wait) {
  if (!conn_) co_return fail("WebSocket is not open");
  auto conn = conn_;
  auto sh = conn->shared;
  std::uint64_t before;
  {
    std::lock_guard lk(sh->mu);
    before = sh->pongs;
  }
  auto ec = co_await asio::co_spawn(conn->strand, conn->ping(), asio::use_awaitable);
  if (ec) co_return fail(fmt::format("WebSocket ping failed: {}", ec.message()));
  auto pong = co_await rt::with_timeout(wait, pong_after(sh, before));
  if (!pong) co_return fail(fmt::format("WebSocket ping timed out after {} ms", wait.count()));
  if (!*pong) co_return fail("WebSocket connection closed before the pong");
  co_return ok();
}

namespace {

// After our own close the connection reads as closed with our code.
asio::awaitable<void> close_then_drop(std::shared_ptr<WsConn> conn, int code, std::string reason) {
  co_await conn->close(code, reason);
  auto sh = conn->shared;
  {
    std::lock_guard lk(sh->mu);
    if (!sh->ended) {
      sh->ended = true;
      sh->closed = WsClosed{code, std::move(reason)};
    }
  }
  sh->incoming.notify_one();
  sh->pong.notify_one();
  conn->drop();
}

}  // namespace

asio::awaitable<void> WebSocket::close(int code, std::string reason) {
  auto conn = conn_;
  if (!conn) co_return;
  {
    std::lock_guard lk(conn->shared->mu);
    if (conn->shared->ended) co_return;
  }
  co_await asio::co_spawn(conn->strand, close_then_drop(conn, code, std::move(reason)), asio::use_awaitable);
}

namespace {

Result<WsTarget> parse_ws_url(const std::string& url) {
  auto u = boost::urls::parse_uri(url);
  if (!u) return fail("invalid address");
  WsTarget t;
  const std::string scheme(u->scheme());
  if (scheme == "wss") {
    t.tls = true;
  } else if (scheme != "ws") {
    return fail("the address must begin with ws:// or wss://");
  }
  t.host = u->host_address();
  if (t.host.empty()) return fail("the address names no host");
  t.port = u->has_port() ? std::string(u->port()) : (t.tls ? "443" : "80");
  t.host_header = std::string(u->encoded_host_and_port());
  t.path = std::string(u->encoded_path());
  if (t.path.empty()) t.path = "/";
  if (u->has_query()) t.path += "?" + std::string(u->encoded_query());
  return t;
}

asio::awaitable<Result<WebSocket>> open_on_strand(std::string url, WsOptions opt) {
  auto target = parse_ws_url(url);
  if (!target) co_return fail(target.error());
  auto ex = co_await asio::this_coro::executor;

  tcp::resolver resolver(ex);
  auto [rec, endpoints] =
      co_await resolver.async_resolve(target->host, target->port, asio::as_tuple(asio::use_awaitable));
  if (rec) co_return fail(fmt::format("dns error: failed to look up host \"{}\"", target->host));

  beast::tcp_stream tcp_stream(ex);
  tcp_stream.expires_after(opt.handshake_timeout);
  auto [cec, ep] = co_await tcp_stream.async_connect(endpoints, asio::as_tuple(asio::use_awaitable));
  (void)ep;
  if (cec == beast::error::timeout) co_return fail("connection timed out");
  if (cec) co_return fail(fmt::format("connection failed: {}", cec.message()));
  tcp_stream.expires_never();  // the WebSocket keeps its own time limits
  tcp_stream.socket().set_option(tcp::no_delay(true));

  if (!target->tls) {
    auto opening = detail::open_plain_websocket(std::move(tcp_stream), std::move(*target), std::move(opt));
    co_return co_await std::move(opening);
  }
  auto opening = detail::open_tls_websocket(std::move(tcp_stream), std::move(*target), std::move(opt));
  co_return co_await std::move(opening);
}

}  // namespace

asio::awaitable<Result<WebSocket>> ws_connect(std::string url, WsOptions options) {
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  std::optional<rt::CancelToken> token = options.cancel;
  auto op = asio::co_spawn(strand, open_on_strand(std::move(url), std::move(options)), asio::use_awaitable);
  Result<WebSocket> out = fail("cancelled");
  if (token) {
    auto r = co_await rt::with_cancel(std::move(op), *token);
    if (!r) co_return fail("could not open WebSocket: cancelled");
    out = std::move(*r);
  } else {
    out = co_await std::move(op);
  }
  if (!out) co_return fail("could not open WebSocket: " + out.error());
  co_return out;
}

}  // namespace cvn::net
