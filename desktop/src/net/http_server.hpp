#pragma once
// An HTTP/1.1 server (Boost.Beast) for the program's local endpoints. It binds
// 127.0.0.1 unless told otherwise, runs one awaitable handler per request and
// bounds header size, body size, the bodies held at once, open connections,
// idle and read time. A request whose length two readers could take
// differently (RFC 9112 6.1, 6.3) gets 400 and the connection ends.
//
//   HttpServer server(rt.executor(), [](ServerRequest& req, Responder& res) -> awaitable<void> {
//     co_await res.send(200, {{"Content-Type", "application/json"}}, "{}");
//   });
//   server.listen();  // port 0: any free port; server.port() tells which
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "net/http_types.hpp"
#include "net/websocket.hpp"

namespace cvn::net {

struct ServerLimits {
  std::size_t header_limit = 16 * 1024;       // head, and trailers of a chunked body, beyond it: 431
  std::size_t body_limit = 8 * 1024 * 1024;   // beyond it: 413
  // Beyond it a new connection takes the place of the one that has waited
  // longest for a request; with none waiting, it is closed at once.
  std::size_t max_connections = 256;
  std::size_t body_budget = 256 * 1024 * 1024;      // bodies of all connections at once; beyond it: 503
  std::chrono::milliseconds idle_timeout{5'000};    // waiting for a request's first byte
  std::chrono::milliseconds read_timeout{30'000};   // to read one request from its first byte
  std::chrono::milliseconds write_timeout{30'000};  // for each write of a reply
  std::chrono::milliseconds accept_pause{100};      // after a failed accept (out of descriptors)
  std::chrono::milliseconds log_interval{10'000};   // refusals and accept failures: one line per interval
  bool keep_alive = true;  // false: one request per connection
};

struct ServerRequest {
  std::string method;
  std::string target;  // path and query as sent
  Headers headers;
  std::string body;
  std::string peer;  // address:port of the client
};

namespace detail {
struct ServerConn;
}

// How a handler answers: one whole reply, or a streamed one (head, pieces,
// end) for server-sent events. Use it from the handler's own task only.
class Responder {
 public:
  explicit Responder(detail::ServerConn* conn, bool keep_alive) : conn_(conn), keep_alive_(keep_alive) {}

  boost::asio::awaitable<Status> send(int status, Headers headers, std::string body);

  // Streamed reply with chunked transfer encoding.
  boost::asio::awaitable<Status> begin(int status, Headers headers);
  boost::asio::awaitable<Status> write(std::string_view piece);
  boost::asio::awaitable<Status> end();

  bool started() const { return started_; }
  bool finished() const { return finished_; }
  // False once a write failed or the reply closes the connection.
  bool reusable() const { return keep_alive_ && !failed_ && finished_; }

 private:
  detail::ServerConn* conn_;
  bool keep_alive_;
  bool started_ = false;
  bool finished_ = false;
  bool failed_ = false;
};

using RequestHandler = std::function<boost::asio::awaitable<void>(ServerRequest&, Responder&)>;

// Upgrade requests are offered to a WebSocket handler when one is set.
struct WsServerOptions {
  std::vector<std::string> subprotocols;  // the first one the client also offers is chosen
  std::size_t max_message = 16 * 1024 * 1024;
  // A status above 0 refuses the upgrade with that status (e.g. 401 for a bad token).
  std::function<int(const ServerRequest&)> check;
};
using WsHandler = std::function<boost::asio::awaitable<void>(const ServerRequest&, WebSocket&)>;

class HttpServer {
 public:
  HttpServer(boost::asio::any_io_executor executor, RequestHandler handler, ServerLimits limits = {});
  // Stops the server.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  void on_websocket(WsServerOptions options, WsHandler handler);

  // Binds and starts accepting; port 0 picks a free port.
  Status listen(std::string_view host = "127.0.0.1", std::uint16_t port = 0);
  std::uint16_t port() const;

  // Stops accepting and closes every open connection (streams included).
  void stop();
  std::size_t open_connections() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace cvn::net
