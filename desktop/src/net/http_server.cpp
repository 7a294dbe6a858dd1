#include "net/http_server.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <unordered_map>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/http.hpp>

#include "common/log.hpp"
#include "common/text.hpp"
#include "net/detail/ws_conn.hpp"
#include "rt/spawn.hpp"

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

  // Under the server's lock. Idle: waiting for the first byte of a request,
  // the only time the connection may give its place to a newcomer.
  bool idle = false;
  bool evicted = false;
  std::chrono::steady_clock::time_point idle_since;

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
  std::size_t body_bytes = 0;  // held by requests being read or handled
};

namespace {

using State = HttpServer::State;

// Without the optional white space (spaces, tabs) around a list item.
std::string_view trim_ows(std::string_view item) {
  while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
  while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
  return item;
}

Status check_headers(const Headers& headers) {
  for (const auto& h : headers) {
    if (!valid_header_name(h.name) || !valid_header_value(h.value)) {
      return fail(fmt::format("invalid reply header \"{}\"", h.name));
    }
  }
  return ok();
}

// The body moves into the request: one copy of it is held, not two.
ServerRequest to_request(http::request<http::string_body>& msg, const std::string& peer) {
  ServerRequest req;
  req.method = std::string(msg.method_string());
  req.target = std::string(msg.target());
  for (const auto& f : msg) req.headers.add(std::string(f.name_string()), std::string(f.value()));
  req.body = std::move(msg.body());
  req.peer = peer;
  return req;
}

// Room for a chunk line or the end of a body beyond what the header limit
// leaves, so that reading always moves on.
constexpr std::size_t kFramingSlack = 1024;
constexpr std::size_t kReadChunk = 4096;

// A request whose body length two readers could take differently (RFC 9112
// 6.1, 6.3): refused, never guessed, so no part of a body is ever read as a
// request of its own. Beast refuses some of these shapes itself; the rest are
// caught here.
bool ambiguous_framing(const http::request_header<>& head, bool parsed_chunked) {
  std::size_t lengths = 0;
  std::vector<std::string> codings;
  bool encoded = false;
  for (const auto& f : head) {
    if (f.name() == http::field::content_length) {
      if (++lengths > 1 || f.value().find(',') != beast::string_view::npos) return true;
    } else if (f.name() == http::field::transfer_encoding) {
      encoded = true;
      std::string_view v(f.value().data(), f.value().size());
      for (;;) {
        const auto comma = v.find(',');
        codings.push_back(common::ascii_lower(trim_ows(v.substr(0, comma))));
        if (comma == std::string_view::npos) break;
        v.remove_prefix(comma + 1);
      }
    }
  }
  if (!encoded) return false;
  if (lengths > 0 || codings.back() != "chunked") return true;
  // Chunked once, last, and read as such.
  return std::count(codings.begin(), codings.end(), "chunked") != 1 || !parsed_chunked;
}

// Bodies held at once across the server. A share is taken before a body is
// read (its declared length, or chunk by chunk) and given back when the
// request is done with.
class BodyShare {
 public:
  explicit BodyShare(State& st) : st_(st) {}
  ~BodyShare() { give_back(); }
  void give_back() {
    std::lock_guard lk(st_.mu);
    st_.body_bytes -= std::exchange(held_, 0);
  }
  BodyShare(const BodyShare&) = delete;
  BodyShare& operator=(const BodyShare&) = delete;

  bool grow(std::uint64_t n) {
    std::lock_guard lk(st_.mu);
    if (n > st_.limits.body_budget - st_.body_bytes) return false;
    st_.body_bytes += n;
    held_ += n;
    return true;
  }

 private:
  State& st_;
  std::size_t held_ = 0;
};

// Counts events whose line would repeat many times a second (a flood, no
// descriptors left): a line is due at most once per interval.
struct LogThrottle {
  std::chrono::milliseconds interval;
  std::chrono::steady_clock::time_point next{};
  std::size_t count = 0;

  // The events since the last line when one is due now.
  std::optional<std::size_t> tick() {
    ++count;
    const auto now = std::chrono::steady_clock::now();
    if (now < next) return std::nullopt;
    next = now + interval;
    return std::exchange(count, 0);
  }
};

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
    std::string_view item = trim_ows(v.substr(0, comma));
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

// Waits for the first byte of the next request under the idle limit; while
// it waits the connection may be evicted. False when the connection ends.
asio::awaitable<bool> await_request(State& st, ServerConn& c) {
  if (c.buf.size() > 0) co_return true;  // pipelined
  // A request already waiting in the socket: the connection is not idle,
  // even for the moment its read takes to complete.
  beast::error_code aec;
  const bool waiting = c.stream.socket().available(aec) > 0 && !aec;
  {
    std::lock_guard lk(st.mu);
    if (c.evicted) co_return false;
    c.idle = !waiting;
    c.idle_since = std::chrono::steady_clock::now();
  }
  c.stream.expires_after(c.limits.idle_timeout);
  auto [ec, n] = co_await c.stream.async_read_some(c.buf.prepare(std::min(kReadChunk, c.buf.max_size())),
                                                  asio::as_tuple(asio::use_awaitable));
  if (!ec) c.buf.commit(n);
  std::lock_guard lk(st.mu);
  c.idle = false;
  co_return !ec && !c.evicted;
}

// The answer to a request that could not be read; nothing for a connection
// that closed or went quiet.
std::optional<http::status> refusal_for(const beast::error_code& ec) {
  if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
    return http::status::request_header_fields_too_large;
  if (ec == http::error::body_limit) return http::status::payload_too_large;
  if (ec == asio::error::no_buffer_space) return http::status::service_unavailable;
  if (ec.category() != beast::error_code(http::error::bad_method).category()) return std::nullopt;
  switch (static_cast<http::error>(ec.value())) {
    case http::error::bad_line_ending:
    case http::error::bad_method:
    case http::error::bad_target:
    case http::error::bad_version:
    case http::error::bad_field:
    case http::error::bad_value:
    case http::error::bad_content_length:
    case http::error::bad_transfer_encoding:
    case http::error::bad_chunk:
    case http::error::bad_chunk_extension:
    case http::error::bad_obs_fold:
    case http::error::multiple_content_length:
      return http::status::bad_request;
    default:
      return std::nullopt;
  }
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
    c->buf.max_size(std::max(c->buf.size(), lim.header_limit) + kFramingSlack);
    if (!co_await await_request(*st, *c)) break;

    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(lim.header_limit));
    parser.body_limit(lim.body_limit);
    c->stream.expires_after(lim.read_timeout);
    auto [ec, head_bytes] =
        co_await http::async_read_header(c->stream, c->buf, parser, asio::as_tuple(asio::use_awaitable));
    if (!ec && ambiguous_framing(parser.get().base(), parser.chunked())) ec = http::error::bad_transfer_encoding;
    BodyShare share(*st);
    if (!ec && parser.content_length() && !share.grow(*parser.content_length())) ec = asio::error::no_buffer_space;
    auto grow_by_chunk = [&share](std::uint64_t size, beast::string_view, beast::error_code& cec) {
      if (!share.grow(size)) cec = asio::error::no_buffer_space;
    };
    if (!ec && !parser.is_done()) {
      parser.on_chunk_header(grow_by_chunk);  // held by reference
      // Trailers share the header limit with the head.
      const std::size_t left = lim.header_limit - std::min(head_bytes, lim.header_limit);
      c->buf.max_size(std::max(c->buf.size(), left) + kFramingSlack);
      auto [bec, n] = co_await http::async_read(c->stream, c->buf, parser, asio::as_tuple(asio::use_awaitable));
      (void)n;
      ec = bec;
    }
    if (ec) {
      share.give_back();  // nothing of the body is kept while the refusal lingers
      if (auto status = refusal_for(ec)) co_await refuse(*c, *status);
      break;  // else closed by the client, or a time limit
    }
    // Chunked in HTTP/1.0 is a framing the client may not share: answer, then close.
    const bool reusable_framing = !(parser.get().version() < 11 && parser.chunked());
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

    Responder res(c.get(), lim.keep_alive && msg.keep_alive() && reusable_framing);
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

// The connection that has waited longest for a request, marked and taken out
// of the count; nothing when every connection has a request in progress.
// Lock held.
std::shared_ptr<ServerConn> take_longest_idle(State& st) {
  ServerConn* oldest = nullptr;
  for (const auto& [p, w] : st.conns)
    if (p->idle && !p->evicted && (!oldest || p->idle_since < oldest->idle_since)) oldest = p;
  if (!oldest) return nullptr;
  auto it = st.conns.find(oldest);
  auto taken = it->second.lock();
  oldest->evicted = true;
  st.conns.erase(it);
  return taken;
}

// Takes a new connection in, evicting the longest idle one when the server is
// full, or closes it when every place holds a request in progress. False once
// the server has stopped.
struct Admitted {
  std::shared_ptr<ServerConn> conn;
  std::shared_ptr<ServerConn> evicted;
};

bool admit(const std::shared_ptr<State>& st, tcp::socket sock, LogThrottle& refusals, std::vector<Admitted>& starts) {
  std::shared_ptr<ServerConn> c;
  std::shared_ptr<ServerConn> evicted;
  {
    std::lock_guard lk(st->mu);
    if (st->stopped) return false;
    if (st->conns.size() >= st->limits.max_connections && !(evicted = take_longest_idle(*st))) {
      beast::error_code cec;
      sock.close(cec);
      if (auto n = refusals.tick())
        log::write("net", "connection refused on port {}: {} open connections, none idle ({} since the last line)",
                   st->port, st->conns.size(), *n);
      return true;
    }
    beast::error_code nec;
    sock.set_option(tcp::no_delay(true), nec);
    c = std::make_shared<ServerConn>(std::move(sock));
    c->limits = st->limits;
    // Until its session starts, a newcomer with nothing sent yet waits for a
    // request like any idle connection; else a burst of accepts whose
    // sessions have not run yet would fill the server with places that
    // cannot be given up.
    beast::error_code aec;
    c->idle = !(c->stream.socket().available(aec) > 0 && !aec);
    c->idle_since = std::chrono::steady_clock::now();
    st->conns.emplace(c.get(), c);
  }
  starts.push_back({std::move(c), std::move(evicted)});
  return true;
}

// Connections taken per wake-up before others on the strand get a turn.
constexpr int kAcceptBatch = 64;

asio::awaitable<void> accept_connections(std::shared_ptr<State> st, tcp::acceptor& acc) {
  LogThrottle refusals{st->limits.log_interval};
  LogThrottle failures{st->limits.log_interval};
  asio::steady_timer pause(co_await asio::this_coro::executor);
  beast::error_code ec;
  acc.non_blocking(true, ec);
  for (;;) {
    auto [wec] = co_await acc.async_wait(tcp::acceptor::wait_read, asio::as_tuple(asio::use_awaitable));
    if (wec == asio::error::operation_aborted || !acc.is_open()) co_return;
    // The connections already waiting are taken in one go: under a flood,
    // a trip through the scheduler for each would leave a good client
    // queued behind thousands.
    ec = wec;
    std::vector<Admitted> starts;
    bool stopped = false;
    for (int i = 0; !ec && !stopped && i < kAcceptBatch; ++i) {
      tcp::socket sock(asio::make_strand(st->ex));
      acc.accept(sock, ec);
      if (!ec) stopped = !admit(st, std::move(sock), refusals, starts);
    }
    if (!starts.empty()) {
      asio::post(st->ex, [st, starts = std::move(starts)] {
        for (const auto& a : starts) {
          if (a.evicted) asio::post(a.evicted->ex, [e = a.evicted] { e->close_now(); });
          rt::spawn(a.conn->ex, session(st, a.conn), "HTTP connection");
        }
      });
    }
    if (stopped) co_return;
    if (!ec || ec == asio::error::would_block || ec == asio::error::try_again) continue;
    if (ec == asio::error::operation_aborted || !acc.is_open()) co_return;
    if (auto n = failures.tick())
      log::write("net", "accept failed on port {}: {} ({} since the last line)", st->port, ec.message(), *n);
    // Out of descriptors the same error comes back at once: pause, or the
    // loop would spin.
    pause.expires_after(st->limits.accept_pause);
    co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

// Should accepting fail for good, the listening socket closes so that clients
// are refused rather than left waiting in its queue.
asio::awaitable<void> accept_loop(std::shared_ptr<State> st) {
  tcp::acceptor* acc;
  {
    std::lock_guard lk(st->mu);
    acc = st->acceptor.get();
  }
  try {
    co_await accept_connections(st, *acc);
  } catch (const std::exception&) {
    beast::error_code ec;
    acc->close(ec);
    throw;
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
  rt::spawn(state_->acceptor_strand, accept_loop(state_), "HTTP accept loop");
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
