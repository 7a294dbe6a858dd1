#pragma once
// The app MCP server's listener and connections: TCP on 127.0.0.1 only, one
// request per connection, the gate before anything of the body is read.
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "rt/cancel.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::mcp {

// Bounds the server keeps so that a client cannot hold it without end.
struct AppMcpServerLimits {
  std::size_t max_connections = 32;
  // The request head must be complete within this, else the connection is
  // closed without an answer.
  std::chrono::milliseconds head_timeout{10'000};
  // The body is read for at most this long; what arrived is used.
  std::chrono::milliseconds body_timeout{30'000};
  // Just above app_chat's longest wait (1800 s).
  std::chrono::milliseconds tool_call_timeout{1'860'000};
};

// One listener task: `stop` asks it to close its socket and end; `closed`
// fires once its listening socket is closed (or it never bound), so the
// next listener can bind the same port without meeting it.
struct AppMcpListener {
  rt::CancelToken stop;
  rt::CancelToken closed;
};

// Counts the open connections of every listener of one brain.
struct AppMcpConnections {
  std::atomic<std::size_t> open{0};
};

// Binds 127.0.0.1:port once `previous` (may be null) has closed its socket,
// records the outcome and accepts until `self->stop`.
boost::asio::awaitable<void> run_app_mcp_server(std::shared_ptr<brain::Brain> brain, std::uint16_t port,
                                                std::string token, std::shared_ptr<AppMcpListener> self,
                                                std::shared_ptr<AppMcpListener> previous, AppMcpServerLimits limits,
                                                std::shared_ptr<AppMcpConnections> connections);

}  // namespace cvn::mcp
