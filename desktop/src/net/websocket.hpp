#pragma once
// WebSocket connections (ws and wss), the client side opened with ws_connect
// and the server side handed out by HttpServer::on_websocket. Messages are read
// in the background, so a receive() raced against a timer never loses one and
// pings are answered while nobody reads.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "net/http_types.hpp"
#include "rt/cancel.hpp"

namespace cvn::net {

struct WsMessage {
  bool binary = false;
  std::string data;
};

// The connection ended: the peer's close code and reason; 1005 when the peer
// gave no code, 1006 when the connection dropped without a close frame.
struct WsClosed {
  int code = 1005;
  std::string reason;
};

using WsReceived = std::variant<WsMessage, WsClosed>;

// Options of ws_connect. (A constructor, not an aggregate: see the note in http_client.hpp.)
struct WsOptions {
  WsOptions() {}

  Headers headers;                        // e.g. Authorization
  std::vector<std::string> subprotocols;  // offered in this order
  std::optional<std::string> origin;      // no Origin header unless given
  std::size_t max_message = 16 * 1024 * 1024;
  std::chrono::milliseconds handshake_timeout{30'000};
  // When set, the connection pings after this much silence and drops when no
  // answer comes within the same time again.
  std::optional<std::chrono::milliseconds> idle_timeout;
  std::optional<rt::CancelToken> cancel;  // stops the opening
};

namespace detail {
class WsConn;
}

class WebSocket {
 public:
  // A handle that is not connected: sending fails, receiving gives WsClosed 1006.
  WebSocket() = default;
  explicit WebSocket(std::shared_ptr<detail::WsConn> conn);
  WebSocket(WebSocket&&) noexcept;
  WebSocket& operator=(WebSocket&&) noexcept;
  // Drops the connection if it is still open.
  ~WebSocket();

  // The subprotocol both sides agreed on; empty when none.
  const std::string& subprotocol() const;

  boost::asio::awaitable<Status> send_text(std::string text);
  boost::asio::awaitable<Status> send_binary(std::string bytes);

  // The next message, or WsClosed once the connection ended (again on every
  // later call); an error text when reading failed.
  boost::asio::awaitable<Result<WsReceived>> receive();

  // Sends a ping and waits for the pong.
  boost::asio::awaitable<Status> ping(std::chrono::milliseconds wait = std::chrono::seconds(10));

  // The close handshake with the given code; then the connection is dropped.
  boost::asio::awaitable<void> close(int code = 1000, std::string reason = {});

 private:
  std::shared_ptr<detail::WsConn> conn_;
};

// Opens a WebSocket to a ws:// or wss:// address (wss checks the server's
// certificate against the system roots and the host name). Failures read
// "could not open WebSocket: ..." with the reason.
boost::asio::awaitable<Result<WebSocket>> ws_connect(std::string url, WsOptions options = WsOptions());

}  // namespace cvn::net
