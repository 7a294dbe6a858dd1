#pragma once
// The actor of one MCP server connection: a task that alone owns the
// connection (a child process over stdio, or Streamable HTTP), starts it when
// first needed, keeps its tool list and health, and carries requests with
// time limits, progress and cancellation. Callers reach it only through its
// mailbox, with a handle.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "brain/plugins/outbound_guard.hpp"
#include "common/result.hpp"
#include "mcp/actor/mcp_health.hpp"
#include "mcp/mcp_entry.hpp"
#include "platform/os/process.hpp"

namespace cvn::mcp {

using McpInstant = std::chrono::steady_clock::time_point;

struct McpStdioLaunch {
  std::string command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  bool installing = false;  // the first start may install the server's package: the long start limit
};

struct McpHttpServer {
  std::string address;
  std::map<std::string, std::string> headers;  // ascending byte order of the names
  bool registry = false;                       // from the public registry: address rules apply
};

struct McpServerConfig {
  std::string id;
  std::string name;  // shown to the person
  std::variant<McpStdioLaunch, McpHttpServer> transport;
};

// Starts a child process (the plugin launcher where there is one).
using McpLauncher = std::function<Result<os::Child>(const os::ProcessOptions&)>;
// Looks a host and port up: the addresses as texts.
using McpResolver =
    std::function<boost::asio::awaitable<Result<std::vector<std::string>>>(std::string host, std::uint16_t port)>;

struct McpConnectionLimits {
  std::chrono::milliseconds start{20'000};
  std::chrono::milliseconds long_start{120'000};
  std::chrono::milliseconds list_page{15'000};
  std::chrono::milliseconds list_total{30'000};
  std::chrono::milliseconds write{5'000};
  std::chrono::milliseconds http_client{10'000};
  std::chrono::milliseconds session_close{2'000};
  std::chrono::milliseconds tick{30'000};
  std::chrono::milliseconds list_settle{500};
  std::chrono::milliseconds reply_grace{5'000};
  std::chrono::milliseconds address_lookup{2'000};
  std::chrono::milliseconds progress_step{30'000};   // how far one progress notice moves a deadline
  std::chrono::milliseconds progress_cap{300'000};   // never later than this after sending
  McpLauncher launcher;
  McpResolver resolver;
  // Added to the wall clock of the health record; shared so tests can move time.
  std::shared_ptr<std::atomic<std::int64_t>> clock_offset_ms = std::make_shared<std::atomic<std::int64_t>>(0);
  plugins::OutboundGuardSettings guard;
};

McpConnectionLimits default_mcp_connection_limits();

using McpToolList = std::shared_ptr<const std::vector<McpToolInfo>>;

struct McpStatusSnapshot {
  McpConnectionState state = McpDeclared{};
  std::string server_id;
  McpToolList tools = std::make_shared<const std::vector<McpToolInfo>>();
  std::optional<std::string> text;  // the tail of a stdio server's standard error
  std::string protocol_version;
};

namespace actor_detail {
struct ActorShared;
struct HandleCore;
}  // namespace actor_detail

// A cheap copy; when the last copy of every handle of an actor is gone, the
// actor ends.
struct McpActorHandle {
  std::shared_ptr<actor_detail::HandleCore> core;
  explicit operator bool() const { return static_cast<bool>(core); }
};

McpActorHandle open_mcp_transport(boost::asio::any_io_executor executor, McpServerConfig config,
                                  std::function<void()> on_change, McpConnectionLimits limits);

McpStatusSnapshot read_mcp_status(const McpActorHandle& h);

// Sends one request and waits for its answer. Full mailbox: Busy; actor gone:
// Disconnected. Until the actor took the request its deadline applies; after
// that the later of both deadlines plus the acknowledgement grace, and then
// the actor is told to cancel it. A caller that stops waiting cancels it
// with the reason "stopped".
boost::asio::awaitable<McpOutcome> mcp_actor_request(McpActorHandle h, std::string method, boost::json::value params,
                                                     McpInstant request_deadline, McpInstant overall_deadline);

// Ready, or why it cannot be (Timeout once the deadline passed).
boost::asio::awaitable<std::optional<McpCallError>> mcp_actor_ensure_started(McpActorHandle h, McpInstant deadline);

// Asks the actor to close without waiting (dropped when its mailbox is full
// or it has ended); `done` runs once its transport is shut down.
bool close_mcp_actor(const McpActorHandle& h, std::function<void()> done = {});

}  // namespace cvn::mcp
