#include "mcp/app_mcp_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/json/array.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "brain/brain.hpp"
#include "brain/chat/outgoing.hpp"
#include "common/json.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "mcp/app_mcp_gate.hpp"
#include "mcp/app_mcp_lifecycle.hpp"
#include "mcp/app_mcp_protocol.hpp"
#include "rt/spawn.hpp"
#include "rt/time.hpp"

namespace asio = boost::asio;
namespace bj = boost::json;
using asio::ip::tcp;

namespace cvn::mcp {

namespace {

constexpr std::size_t kReadChunk = 4096;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

enum class HeadRead { complete, lost, too_large };

// Reads until the buffer holds "\r\n\r\n"; `head_end` is the index after it.
asio::awaitable<HeadRead> read_head(tcp::socket &socket, std::string &buffer, std::size_t &head_end) {
  char chunk[kReadChunk];
  for (;;) {
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(chunk), kTuple);
    if (ec || n == 0) co_return HeadRead::lost;
    buffer.append(chunk, n);
    if (auto at = buffer.find("\r\n\r\n"); at != std::string::npos) {
      head_end = at + 4;
      co_return HeadRead::complete;
    }
    if (buffer.size() > kMaxHeadBytes) co_return HeadRead::too_large;
  }
}

// Reads until `body` holds `length` bytes or the peer stops sending.
asio::awaitable<void> read_body(tcp::socket &socket, std::string &body, std::size_t length) {
  char chunk[kReadChunk];
  while (body.size() < length) {
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(chunk), kTuple);
    if (ec || n == 0) co_return;
    body.append(chunk, n);
  }
}

asio::awaitable<void> send_http_response(tcp::socket &socket, std::string bytes) {
  co_await asio::async_write(socket, asio::buffer(bytes), kTuple);
  boost::system::error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  socket.close(ec);
}

// The HTTP answer of one POST body.
asio::awaitable<std::string> dispatch_body(brain::Brain &brain, std::string_view body_bytes,
                                           std::chrono::milliseconds call_limit) {
  auto parsed = json::parse(common::utf8_lossy(body_bytes));
  if (!parsed) {
    bj::value error = jsonrpc_error(nullptr, -32700, "Parse error");
    co_return build_http_response(400, "Bad Request", {}, error);
  }
  if (parsed->is_array()) {
    bj::array replies;
    for (const auto &element : parsed->as_array()) {
      auto reply = co_await handle_app_mcp_message(brain, element, call_limit);
      if (reply) replies.push_back(std::move(*reply));
    }
    if (replies.empty()) co_return build_http_response(202, "Accepted", {}, std::nullopt);
    co_return build_http_response(200, "OK", {}, bj::value(std::move(replies)));
  }
  auto reply = co_await handle_app_mcp_message(brain, *parsed, call_limit);
  if (!reply) co_return build_http_response(202, "Accepted", {}, std::nullopt);
  co_return build_http_response(200, "OK", {}, bj::value(std::move(*reply)));
}

struct ConnectionCount {
  std::shared_ptr<AppMcpConnections> connections;
  ~ConnectionCount() { connections->open.fetch_sub(1); }
};

asio::awaitable<void> serve_app_mcp_connection(tcp::socket socket, std::shared_ptr<brain::Brain> brain,
                                               std::shared_ptr<const std::string> token, AppMcpServerLimits limits,
                                               std::shared_ptr<AppMcpConnections> connections) {
  ConnectionCount count{std::move(connections)};
  std::string buffer;
  buffer.reserve(2048);
  std::size_t head_end = 0;
  auto head_read = co_await rt::with_timeout(limits.head_timeout, read_head(socket, buffer, head_end));
  if (!head_read || *head_read == HeadRead::lost) co_return;  // the socket closes with this task
  if (*head_read == HeadRead::too_large) {
    std::string answer = build_http_response(431, "Request Header Fields Too Large", {}, std::nullopt);
    co_await send_http_response(socket, std::move(answer));
    co_return;
  }
  const RequestHead head = parse_request_head(common::utf8_lossy(std::string_view(buffer).substr(0, head_end)));
  const GateVerdict verdict = check_app_mcp_head(head, *token);
  if (!std::holds_alternative<GatePost>(verdict)) {
    std::string answer = answer_for_verdict(verdict);
    co_await send_http_response(socket, std::move(answer));
    co_return;
  }
  std::string body = buffer.substr(head_end);
  const std::size_t length = read_content_length(head);
  if (length == 0) {
    if (body.size() > kMaxBodyBytes) body.resize(kMaxBodyBytes);
  } else {
    if (body.size() < length) co_await rt::with_timeout(limits.body_timeout, read_body(socket, body, length));
    if (body.size() > length) body.resize(length);
  }
  std::string response = co_await dispatch_body(*brain, body, limits.tool_call_timeout);
  co_await send_http_response(socket, std::move(response));
}

std::string busy_answer() { return build_http_response(503, "Service Unavailable", {}, bj::value{{"error", "busy"}}); }

asio::awaitable<void> refuse_busy(tcp::socket socket) {
  std::string answer = busy_answer();
  co_await send_http_response(socket, std::move(answer));
}

asio::awaitable<std::optional<tcp::socket>> accept_one(tcp::acceptor &acceptor) {
  auto [ec, socket] = co_await acceptor.async_accept(kTuple);
  if (ec) co_return std::nullopt;
  co_return std::move(socket);
}

struct FireOnExit {
  rt::CancelToken token;
  ~FireOnExit() { token.cancel(); }
};

}  // namespace

asio::awaitable<void> run_app_mcp_server(std::shared_ptr<brain::Brain> brain, std::uint16_t port, std::string token,
                                         std::shared_ptr<AppMcpListener> self, std::shared_ptr<AppMcpListener> previous,
                                         AppMcpServerLimits limits, std::shared_ptr<AppMcpConnections> connections) {
  FireOnExit closed{self->closed};
  // A restart on the same port waits for the old socket to be gone, so the
  // new bind never meets it.
  if (previous) co_await previous->closed.wait();
  if (self->stop.is_cancelled()) co_return;

  auto ex = co_await asio::this_coro::executor;
  tcp::acceptor acceptor(ex);
  boost::system::error_code ec;
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    const std::string error = ec.message();
    patch_app_mcp_state(*brain, bj::object{{"enabled", true}, {"listening", false}, {"port", port}, {"error", error}});
    chat::post_ui_message(
        *brain, bj::object{{"type", "info"},
                           {"level", "notice"},
                           {"text", "The MCP server could not open port " + std::to_string(port) + ": " + error}});
    log::write("mcp", "the app MCP server could not open port {}: {}", port, error);
    co_return;
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
  patch_app_mcp_state(*brain,
                      bj::object{{"enabled", true}, {"listening", true}, {"port", port}, {"error", ""}, {"url", url}});

  auto shared_token = std::make_shared<const std::string>(std::move(token));
  for (;;) {
    auto accepted = co_await rt::with_cancel(accept_one(acceptor), self->stop);
    if (!accepted) break;  // stopped
    if (!*accepted) continue;
    tcp::socket socket = std::move(**accepted);
    if (connections->open.fetch_add(1) >= limits.max_connections) {
      connections->open.fetch_sub(1);
      rt::spawn(ex, refuse_busy(std::move(socket)), "app MCP busy");
      continue;
    }
    rt::spawn(ex, serve_app_mcp_connection(std::move(socket), brain, shared_token, limits, connections),
              "app MCP connection");
  }
  acceptor.close(ec);
}

}  // namespace cvn::mcp
