#pragma once
// The client of one configured MCP server: a child process spoken to in
// JSON lines over its standard input and output, or a Streamable HTTP
// endpoint. A handle is a cheap copy; every copy shares the status, the
// request counter, the pending requests, the input and child slots, the
// session id and the HTTP client.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "common/result.hpp"
#include "mcp/mcp_entry.hpp"

namespace cvn::net {
class HttpClient;
}

namespace cvn::mcp {

struct McpTimings {
  std::chrono::milliseconds initialize{20'000};
  std::chrono::milliseconds list_page{15'000};
  std::chrono::milliseconds list{30'000};
  std::chrono::milliseconds call{30'000};
  std::chrono::milliseconds write{5'000};  // one line, and a whole one-way message
  std::chrono::milliseconds http_connect{10'000};
};

inline constexpr std::size_t kMaxLineBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kMaxListedTools = 512;
inline constexpr std::size_t kMaxListPages = 20;
inline constexpr std::size_t kMaxListBytes = 16 * 1024 * 1024;

struct McpServerStatus {
  std::string state = "connecting";  // "ready", "error", "closed"
  std::string error;
  std::vector<McpToolInfo> tools;
};

// The `result` of an answer, or the failure text.
using McpAnswer = Result<boost::json::value>;

struct McpShared;

struct McpServerHandle {
  std::string id;
  std::string fingerprint;
  std::string transport;  // "stdio" or "http"
  boost::json::value entry;
  McpTimings timings;
  std::shared_ptr<McpShared> shared;

  McpServerStatus status() const;
  bool stopping() const;
};

// A handle in state "connecting"; `notifier` runs after every status change.
McpServerHandle new_mcp_server_handle(boost::asio::any_io_executor executor, boost::json::value entry,
                                      std::function<void()> notifier, McpTimings timings = {});

// Replaces the state, and the error text when one is given; then notifies.
void set_mcp_server_status(const McpServerHandle& h, std::string state, std::optional<std::string> error);

// Starts the process (stdio), initializes and lists the tools; the outcome
// is the handle's status.
boost::asio::awaitable<void> mcp_stdio_client_start(McpServerHandle h);

boost::asio::awaitable<McpAnswer> mcp_request(McpServerHandle h, std::string method, boost::json::value params,
                                              std::chrono::milliseconds limit);

// Marks the handle stopping, fails its pending requests with "MCP connection
// closed", ends its process tree and closes its input; status "closed".
boost::asio::awaitable<void> close_mcp_client(McpServerHandle h);

// Sets `stopping` and takes the child out of its slot (for the program's
// exit, which ends it); nothing when there is none.
struct TakenChild;
std::shared_ptr<TakenChild> take_child_for_exit(const McpServerHandle& h);
// Ends the taken children's process groups with SIGKILL and reaps them,
// waiting at most `grace` in all.
void end_taken_children(std::vector<std::shared_ptr<TakenChild>> children, std::chrono::milliseconds grace);

// Server messages: answers complete their request; server requests get
// their reply; everything else is dropped.
void route_mcp_response(const McpServerHandle& h, const boost::json::value& message);

}  // namespace cvn::mcp
