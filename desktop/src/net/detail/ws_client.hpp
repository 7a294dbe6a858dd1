#pragma once
// Inside of the WebSocket client: the parts of opening a connection that the
// plain (websocket_plain.cpp) and the TLS (websocket_tls.cpp) side share.
// Each side instantiates Beast's stream for its own transport only, so the
// two compile apart.
#include <algorithm>
#include <string>
#include <vector>

#include <boost/beast/core/tcp_stream.hpp>

#include "net/detail/ws_conn.hpp"

namespace cvn::net::detail {

// Where a ws:// or wss:// address leads.
struct WsTarget {
  bool tls = false;
  std::string host;  // without brackets
  std::string port;
  std::string host_header;
  std::string path;  // path and query
};

inline std::string join_subprotocols(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) {
    if (!out.empty()) out += ", ";
    out += s;
  }
  return out;
}

// The request headers and time limits of the opening handshake.
template <class Stream>
void decorate_ws_request(websocket::stream<Stream>& ws, const WsOptions& opt) {
  ws.set_option(websocket::stream_base::decorator([opt](websocket::request_type& req) {
    req.erase(beast::http::field::user_agent);
    for (const auto& h : opt.headers) req.insert(h.name, h.value);
    if (!opt.subprotocols.empty())
      req.set(beast::http::field::sec_websocket_protocol, join_subprotocols(opt.subprotocols));
    if (opt.origin) req.set(beast::http::field::origin, *opt.origin);
  }));
  websocket::stream_base::timeout to{};
  to.handshake_timeout = opt.handshake_timeout;
  if (opt.idle_timeout) {
    to.idle_timeout = *opt.idle_timeout;
  } else {
    to.idle_timeout = websocket::stream_base::none();
  }
  to.keep_alive_pings = opt.idle_timeout.has_value();
  ws.set_option(to);
}

// The handshake on an open stream; the agreed subprotocol or an error text.
template <class Stream>
asio::awaitable<Result<std::string>> ws_handshake(websocket::stream<Stream>& ws, const WsTarget& t,
                                                  const WsOptions& opt) {
  decorate_ws_request(ws, opt);
  websocket::response_type res;
  auto [ec] = co_await ws.async_handshake(res, t.host_header, t.path, asio::as_tuple(asio::use_awaitable));
  if (ec) {
    if (res.result_int() != 0 && res.result_int() != 101) {
      co_return fail(fmt::format("the server answered {} {}", res.result_int(), std::string(res.reason())));
    }
    co_return fail(ec.message());
  }
  std::string chosen(res[beast::http::field::sec_websocket_protocol]);
  if (!chosen.empty() &&
      std::find(opt.subprotocols.begin(), opt.subprotocols.end(), chosen) == opt.subprotocols.end()) {
    co_return fail(fmt::format("the server chose the subprotocol \"{}\", which was not offered", chosen));
  }
  co_return chosen;
}

// The handshake over the connected stream, then the connection reading in
// the background. On the connection's strand.
asio::awaitable<Result<WebSocket>> open_plain_websocket(beast::tcp_stream stream, WsTarget target, WsOptions opt);
asio::awaitable<Result<WebSocket>> open_tls_websocket(beast::tcp_stream stream, WsTarget target, WsOptions opt);

}  // namespace cvn::net::detail
