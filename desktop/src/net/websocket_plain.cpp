#include "net/detail/ws_client.hpp"

namespace cvn::net::detail {

asio::awaitable<Result<WebSocket>> open_plain_websocket(beast::tcp_stream stream, WsTarget target, WsOptions opt) {
  websocket::stream<beast::tcp_stream> ws(std::move(stream));
  auto proto = co_await ws_handshake(ws, target, opt);
  if (!proto) co_return fail(proto.error());
  auto conn = std::make_shared<WsConnT<beast::tcp_stream>>(std::move(ws), opt.max_message);
  conn->subprotocol = *proto;
  conn->start_reading();
  co_return WebSocket(conn);
}

}  // namespace cvn::net::detail
