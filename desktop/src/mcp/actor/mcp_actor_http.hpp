#pragma once
// One JSON-RPC message of an MCP actor as one HTTP POST (Streamable HTTP):
// the headers, the session id the server hands out, sign-in refusals, ended
// sessions, and an answer that comes as a JSON body or as an event stream.
// Also the address readers the actor's start applies.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "mcp/actor/mcp_health.hpp"
#include "rt/cancel.hpp"

namespace cvn::net {
class HttpClient;
}

namespace cvn::mcp {

inline constexpr std::size_t kMaxMcpMessageBytes = 4 * 1024 * 1024;

// The host of an address in lower case (IPv6 without brackets), or none: for
// white space or control characters, no "://", a "%" in the host (zone ids
// included), or a host the URL reader rejects.
std::optional<std::string> url_host(std::string_view address);
// "https://" (any case) and a host.
bool is_https_address(std::string_view address);
// The https address after "resource_metadata=" in a www-authenticate value.
std::optional<std::string> resource_metadata_url(std::string_view header);
void append_without_cr(std::string& buffer, std::string_view piece);
// The `result` of an answer (null when missing or not an object), or
// ServerError with the error's message ("error" when it has no text one).
McpOutcome jsonrpc_response_outcome(const boost::json::value& message);

// Server messages found in an answer go here; false when they were dropped.
using McpForward = std::function<void(boost::json::value)>;

// Takes complete events off the front of the buffer (carriage returns already
// removed): the outcome of the answer to `id`, or none yet. Server requests
// and notifications go to `forward` when there is one.
std::optional<McpOutcome> find_sse_answer(std::string& buffer, std::int64_t id, const McpForward* forward);

struct McpPost {
  McpPost() {}
  std::shared_ptr<net::HttpClient> client;
  std::string address;
  std::map<std::string, std::string> headers;  // configured; ascending byte order of the names
  std::optional<std::string> session;
  std::string protocol_version;
  boost::json::value message;
  std::chrono::milliseconds time_left{0};
  McpForward forward;
  rt::CancelToken cancel;
  std::vector<std::string> pinned_addresses;  // registry servers: the only addresses to connect to
};

struct McpPostOutcome {
  McpOutcome result = boost::json::value(nullptr);  // null also for an accepted message
  std::optional<std::string> session;                // what the answer carried
  bool cancelled = false;
};

boost::asio::awaitable<McpPostOutcome> post_mcp_actor_message(McpPost post);

}  // namespace cvn::mcp
