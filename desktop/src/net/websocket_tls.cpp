#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>

#include "net/detail/ws_client.hpp"

namespace cvn::net::detail {

namespace ssl = boost::asio::ssl;

asio::awaitable<Result<WebSocket>> open_tls_websocket(beast::tcp_stream stream, WsTarget target, WsOptions opt) {
  // The context must outlive the stream: it is kept by the connection.
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
  ctx->set_default_verify_paths();
  ctx->set_verify_mode(ssl::verify_peer);
  using TlsStream = beast::ssl_stream<beast::tcp_stream>;
  websocket::stream<TlsStream> ws(std::move(stream), *ctx);
  auto& tls = ws.next_layer();
  if (!SSL_set_tlsext_host_name(tls.native_handle(), target.host.c_str())) co_return fail("TLS set-up failed");
  tls.set_verify_callback(ssl::host_name_verification(target.host));
  beast::get_lowest_layer(ws).expires_after(opt.handshake_timeout);
  auto [hec] = co_await tls.async_handshake(ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
  if (hec) co_return fail(fmt::format("TLS handshake failed: {}", hec.message()));
  beast::get_lowest_layer(ws).expires_never();
  auto proto = co_await ws_handshake(ws, target, opt);
  if (!proto) co_return fail(proto.error());
  auto conn = std::make_shared<WsConnT<TlsStream>>(std::move(ws), opt.max_message);
  conn->keep = ctx;
  conn->subprotocol = *proto;
  conn->start_reading();
  co_return WebSocket(conn);
}

}  // namespace cvn::net::detail
