#pragma once
// The shared parts of an MCP server handle and the transport steps the
// client's files share. Internal to the MCP client.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/json/object.hpp>

#include "mcp/mcp_client.hpp"
#include "net/http_types.hpp"
#include "platform/os/process.hpp"
#include "rt/async_lock.hpp"
#include "rt/channel.hpp"

namespace cvn::mcp {

using SteadyTime = std::chrono::steady_clock::time_point;

struct TakenChild {
  std::shared_ptr<os::Child> child;
};

struct McpShared {
  boost::asio::any_io_executor executor;
  std::function<void()> notifier;

  std::mutex status_mutex;
  McpServerStatus status;

  std::atomic<std::uint64_t> next_id{1};

  std::mutex pending_mutex;
  std::unordered_map<std::int64_t, rt::OneshotSender<McpAnswer>> pending;

  // The child's standard input, written one whole line at a time under the lock.
  std::shared_ptr<rt::AsyncLock> input_lock = rt::AsyncLock::make();
  std::shared_ptr<boost::asio::posix::stream_descriptor> input;

  std::mutex session_mutex;
  std::string session;

  std::atomic<bool> stopping{false};

  std::mutex child_mutex;
  std::shared_ptr<os::Child> child;

  std::shared_ptr<net::HttpClient> http;

  ~McpShared();
};

// How one request's exchange ended.
struct Exchange {
  McpAnswer answer = fail("");
  bool timed_out = false;
  bool cancel = false;  // timed out after the request went out
  static Exchange of(McpAnswer a) { return Exchange{std::move(a), false, false}; }
  static Exchange timeout(bool sent) { return Exchange{fail(""), true, sent}; }
};

// The failure text of a JSON-RPC error member.
std::string rpc_error_text(const boost::json::value& error);
// An integer id that fits a signed 64-bit value.
std::optional<std::int64_t> integer_id(const boost::json::value* id);

void answer_mcp_server_request(const McpServerHandle& h, const boost::json::value& message);

// HTTP transport.
net::Headers build_mcp_http_headers(const McpServerHandle& h);
boost::asio::awaitable<Exchange> read_mcp_http_answer(McpServerHandle h, std::int64_t id, boost::json::object message,
                                                      SteadyTime deadline);
// A one-way message: posted, its answer not read (its session id kept).
boost::asio::awaitable<Exchange> post_mcp_http_message(McpServerHandle h, boost::json::object message,
                                                       SteadyTime deadline);

// The messages of an event stream, split as they come.
class SseEventReader {
 public:
  // Consumes every complete line of `buffer`; the messages of ended events.
  std::vector<boost::json::value> feed(std::string& buffer);
  // Consumes the rest, ending the last event even without a blank line.
  std::vector<boost::json::value> finish(std::string& buffer);
  std::size_t gathered_bytes() const { return data_ ? data_->size() : 0; }

 private:
  void line(std::string_view text, std::vector<boost::json::value>& out);
  std::optional<std::string> data_;
};

}  // namespace cvn::mcp
