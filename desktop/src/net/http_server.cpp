#include "net/http_server.hpp"

#include <mutex>
#include <unordered_map>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/http.hpp>

#include "common/log.hpp"
#include "net/detail/ws_conn.hpp"

namespace cvn::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

namespace detail {

struct ServerConn {
  explicit ServerConn(tcp::socket s) : ex(s.get_executor()), stream(std::move(s)) {}

  asio::any_io_executor ex;  // the connection's strand
  beast::tcp_stream stream;  // moved into `ws` on an upgrade
  beast::flat_buffer buf;
  ServerLimits limits;
  std::shared_ptr<WsConn> ws;

  // On the strand.
  void close_now() {
    if (ws) return ws->drop();
    beast::error_code ec;
    stream.socket().close(ec);
  }
};

}  // namespace detail

using detail::ServerConn;

struct HttpServer::State {
  State(asio::any_io_executor e, RequestHandler h, ServerLimits l)
      : ex(std::move(e)), acceptor_strand(asio::make_strand(ex)), handler(std::move(h)), limits(l) {}

  asio::any_io_executor ex;
  asio::strand<asio::any_io_executor> acceptor_strand;
  RequestHandler handler;
  ServerLimits limits;

  mutable std::mutex mu;  // guards everything below
  std::unique_ptr<tcp::acceptor> acceptor;
  std::uint16_t port = 0;
  bool stopped = false;
  WsServerOptions ws_options;
  WsHandler ws_handler;
  std::unordered_map<ServerConn*, std::weak_ptr<ServerConn>> conns;
};

namespace {

using State = HttpServer::State;

Status check_headers(const Headers& headers) {
  for (const auto& h : headers) {
    if (!valid_header_name(h.name) || !valid_header_value(h.value)) {
      return fail(fmt::format("invalid reply header \"{}\"", h.name));
    }
  }
  return ok();
}

ServerRequest to_request(const http::request<http::string_body>& msg, const std::string& peer) {
  ServerRequest req;
  req.method = std::string(msg.method_string());
  req.target = std::string(msg.target());
  for (const auto& f : msg) req.headers.add(std::string(f.name_string()), std::string(f.value()));
  req.body = msg.body();
  req.peer = peer;
  return req;
}

// Ends a connection so that a reply just written still reaches the client:
// stop sending, then read what the client still sends for a short while.
asio::awaitable<void> linger_close(ServerConn& c) {
  beast::error_code ec;
  c.stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  char sink[4096];
  std::size_t drained = 0;
  c.stream.expires_after(std::chrono::milliseconds(500));
  while (drained < (1u << 20)) {
    auto [rec, n] = co_await c.stream.async_read_some(asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
    if (rec) break;
    drained += n;
  }
  c.stream.socket().close(ec);
}

asio::awaitable<void> refuse(ServerConn& c, http::status status) {
  http::response<http::string_body> res{status, 11};
  res.keep_alive(false);
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.body() = std::string(reason_phrase(static_cast<int>(status))) + "\n";
  res.prepare_payload();
  c.stream.expires_after(c.limits.write_timeout);
  co_await http::async_write(c.stream, res, asio::as_tuple(asio::use_awaitable));
  co_await linger_close(c);
}

std::vector<std::string> split_protocols(std::string_view v) {
  std::vector<std::string> out;
  while (!v.empty()) {
    auto comma = v.find(',');
    std::string_view item = v.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (!item.empty()) out.emplace_back(item);
    if (comma == std::string_view::npos) break;
    v.remove_prefix(comma + 1);
  }
  return out;
}

asio::awaitable<void> upgrade(std::shared_ptr<ServerConn> c, http::request<http::string_body> msg,
                              ServerRequest req, WsServerOptions opt, WsHandler handler) {
  if (opt.check) {
    if (int refusal = opt.check(req); refusal > 0) {
      co_await refuse(*c, static_cast<http::status>(refusal));
      co_return;
    }
  }
  std::string chosen;
  for (const auto& offered : split_protocols(msg[http::field::sec_websocket_protocol])) {
    if (std::find(opt.subprotocols.begin(), opt.subprotocols.end(), offered) != opt.subprotocols.end()) {
      chosen = offered;
      break;
    }
  }
  c->stream.expires_never();  // the WebSocket keeps its own time limits
  auto conn = std::make_shared<detail::WsConnT<beast::tcp_stream>>(
      websocket::stream<beast::tcp_stream>(std::move(c->stream)), opt.max_message);
  c->ws = conn;
  auto& ws = conn->stream();
  auto to = websocket::stream_base::timeout::suggested(beast::role_type::server);
  to.idle_timeout = websocket::stream_base::none();
  ws.set_option(to);
  ws.set_option(websocket::stream_base::decorator([chosen](websocket::response_type& res) {
    res.erase(http::field::server);
    if (!chosen.empty()) res.set(http::field::sec_websocket_protocol, chosen);
  }));
  auto [ec] = co_await ws.async_accept(msg, asio::as_tuple(asio::use_awaitable));
  if (ec) {
    conn->drop();
    co_return;
  }
  conn->subprotocol = chosen;
  conn->start_reading();
  WebSocket socket(conn);
  try {
    co_await handler(req, socket);
  } catch (const std::exception& e) {
    log::write("net", "WebSocket handler failed: {}", e.what());
  }
  co_await socket.close(1000);
}

asio::awaitable<void> session(std::shared_ptr<State> st, std::shared_ptr<ServerConn> c) {
  std::string peer;
  {
    beast::error_code ec;
    auto ep = c->stream.socket().remote_endpoint(ec);
    if (!ec) peer = fmt::format("{}:{}", ep.address().to_string(), ep.port());
  }
  const ServerLimits& lim = c->limits;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(lim.header_limit));
    parser.body_limit(lim.body_limit);
    c->stream.expires_after(lim.read_timeout);
    auto [ec, n] = co_await http::async_read(c->stream, c->buf, parser, asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (ec == http::error::header_limit) {
      co_await refuse(*c, http::status::request_header_fields_too_large);
      break;
    }
    if (ec == http::error::body_limit) {
      co_await refuse(*c, http::status::payload_too_large);
      break;
    }
    if (ec) break;  // closed by the client, read time-out, or not HTTP
    auto msg = parser.release();
    ServerRequest req = to_request(msg, peer);

    if (websocket::is_upgrade(msg)) {
      WsServerOptions opt;
      WsHandler handler;
      {
        std::lock_guard lk(st->mu);
        opt = st->ws_options;
        handler = st->ws_handler;
      }
      if (handler) {
        co_await upgrade(c, std::move(msg), std::move(req), std::move(opt), std::move(handler));
        break;
      }
    }

    Responder res(c.get(), lim.keep_alive && msg.keep_alive());
    try {
      co_await st->handler(req, res);
    } catch (const std::exception& e) {
      log::write("net", "request handler failed on {} {}: {}", req.method, req.target, e.what());
    }
    if (!res.started()) co_await res.send(500, {}, {});
    if (!res.reusable()) break;
  }
  if (!c->ws) {
    beast::error_code ec;
    c->stream.socket().shutdown(tcp::socket::shutdown_both, ec);
    c->stream.socket().close(ec);
  }
  std::lock_guard lk(st->mu);
  st->conns.erase(c.get());
}

asio::awaitable<void> accept_loop(std::shared_ptr<State> st) {
  tcp::acceptor* acc;
  {
    std::lock_guard lk(st->mu);
    acc = st->acceptor.get();
  }
  for (;;) {
    auto [ec, sock] = co_await acc->async_accept(asio::make_strand(st->ex), asio::as_tuple(asio::use_awaitable));
    if (ec) {
      if (ec == asio::error::operation_aborted || !acc->is_open()) co_return;
      continue;
    }
    std::shared_ptr<ServerConn> c;
    {
      std::lock_guard lk(st->mu);
      if (st->stopped) co_return;
      if (st->conns.size() >= st->limits.max_connections) {
        beast::error_code cec;
        sock.close(cec);
        log::write("net", "connection refused on port {}: {} open connections", st->port, st->conns.size());
        continue;
      }
      beast::error_code nec;
      sock.set_option(tcp::no_delay(true), nec);
      c = std::make_shared<ServerConn>(std::move(sock));
      c->limits = st->limits;
      st->conns.emplace(c.get(), c);
    }
    asio::co_spawn(c->ex, session(st, c), [](std::exception_ptr e) {
      if (!e) return;
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        log::write("net", "connection ended by an error: {}", ex.what());
      }
    });
  }
}

}  // namespace

// ---- Responder

asio::awaitable<Status> Responder::send(int status, Headers headers, std::string body) {
  if (started_) co_return fail("the reply was already started");
  if (auto st = check_headers(headers); !st) co_return st;
  started_ = finished_ = true;
  http::response<http::string_body> res;
  res.version(11);
  res.result(static_cast<unsigned>(status));
  for (const auto& h : headers) res.insert(h.name, h.value);
  res.keep_alive(keep_alive_);
  res.body() = std::move(body);
  res.prepare_payload();
  conn_->stream.expires_after(conn_->limits.write_timeout);
  auto [ec, n] = co_await http::async_write(conn_->stream, res, asio::as_tuple(asio::use_awaitable));
  (void)n;
  if (ec) {
    failed_ = true;
    co_return fail(fmt::format("error writing reply: {}", ec.message()));
  }
  co_return ok();
}

asio::awaitable<Status> Responder::begin(int status, Headers headers) {
  if (started_) co_return fail("the reply was already started");
  if (auto st = check_headers(headers); !st) co_return st;
  started_ = true;
  http::response<http::empty_body> res;
  res.version(11);
  res.result(static_cast<unsigned>(status));
  for (const auto& h : headers) res.insert(h.name, h.value);
  res.keep_alive(keep_alive_);
  res.chunked(true);
  http::response_serializer<http::empty_body> sr{res};
  conn_->stream.expires_after(conn_->limits.write_timeout);
  auto [ec, n] = co_await http::async_write_header(conn_->stream, sr, asio::as_tuple(asio::use_awaitable));
  (void)n;
  if (ec) {
    failed_ = true;
    co_return fail(fmt::format("error writing reply: {}", ec.message()));
  }
  co_return ok();
}

asio::awaitable<Status> Responder::write(std::string_view piece) {
  if (!started_ || finished_) co_return fail("no streamed reply is open");
  if (failed_) co_return fail("the connection was lost");
  if (piece.empty()) co_return ok();  // an empty chunk would end the body
  conn_->stream.expires_after(conn_->limits.write_timeout);
  auto [ec, n] = co_await asio::async_write(conn_->stream, http::make_chunk(asio::buffer(piece.data(), piece.size())),
                                            asio::as_tuple(asio::use_awaitable));
  (void)n;
  if (ec) {
    failed_ = true;
    co_return fail(fmt::format("error writing reply: {}", ec.message()));
  }
  co_return ok();
}

asio::awaitable<Status> Responder::end() {
  if (!started_ || finished_) co_return fail("no streamed reply is open");
  finished_ = true;
  if (failed_) co_return fail("the connection was lost");
  conn_->stream.expires_after(conn_->limits.write_timeout);
  auto [ec, n] = co_await asio::async_write(conn_->stream, http::make_chunk_last(), asio::as_tuple(asio::use_awaitable));
  (void)n;
  if (ec) {
    failed_ = true;
    co_return fail(fmt::format("error writing reply: {}", ec.message()));
  }
  co_return ok();
}

// ---- HttpServer

HttpServer::HttpServer(asio::any_io_executor executor, RequestHandler handler, ServerLimits limits)
    : state_(std::make_shared<State>(std::move(executor), std::move(handler), limits)) {}

HttpServer::~HttpServer() { stop(); }

void HttpServer::on_websocket(WsServerOptions options, WsHandler handler) {
  std::lock_guard lk(state_->mu);
  state_->ws_options = std::move(options);
  state_->ws_handler = std::move(handler);
}

Status HttpServer::listen(std::string_view host, std::uint16_t port) {
  beast::error_code ec;
  auto address = asio::ip::make_address(std::string(host), ec);
  if (ec) return fail(fmt::format("cannot listen on \"{}\": not an IP address", host));
  auto acc = std::make_unique<tcp::acceptor>(state_->acceptor_strand);
  tcp::endpoint ep(address, port);
  acc->open(ep.protocol(), ec);
  if (!ec) acc->set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acc->bind(ep, ec);
  if (!ec) acc->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(fmt::format("cannot listen on {}:{}: {}", host, port, ec.message()));
  {
    std::lock_guard lk(state_->mu);
    if (state_->acceptor) return fail("the server is already listening");
    state_->port = acc->local_endpoint().port();
    state_->acceptor = std::move(acc);
  }
  asio::co_spawn(state_->acceptor_strand, accept_loop(state_), asio::detached);
  return ok();
}

std::uint16_t HttpServer::port() const {
  std::lock_guard lk(state_->mu);
  return state_->port;
}

void HttpServer::stop() {
  std::vector<std::shared_ptr<ServerConn>> open;
  {
    std::lock_guard lk(state_->mu);
    state_->stopped = true;
    for (auto& [p, w] : state_->conns) {
      if (auto c = w.lock()) open.push_back(std::move(c));
    }
  }
  asio::post(state_->acceptor_strand, [st = state_] {
    std::lock_guard lk(st->mu);
    if (st->acceptor) {
      beast::error_code ec;
      st->acceptor->close(ec);
    }
  });
  for (auto& c : open) asio::post(c->ex, [c] { c->close_now(); });
}

std::size_t HttpServer::open_connections() const {
  std::lock_guard lk(state_->mu);
  return state_->conns.size();
}

}  // namespace cvn::net
