#pragma once
// The plugin hub's MCP servers as the rest of the program calls them: one
// actor per server identifier, tool calls with a readiness wait, a bound on
// running stdio servers and one sign-in renewal, one-off probes, and the
// JSON forms of listed tools and of the actors' states.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "common/result.hpp"
#include "mcp/actor/mcp_actor.hpp"
#include "rt/cancel.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::mcp {

// What the plugin units add to a call. Until they fill the slot no sign-in is
// renewed and a refusal is only logged.
struct McpActorHooks {
  // Renews the server's sign-in where it can (a new access token written into
  // its headers); true when it did.
  std::function<boost::asio::awaitable<bool>(std::string server_id)> ensure_mcp_server_auth =
      [](std::string) -> boost::asio::awaitable<bool> { co_return false; };
  // Marks the server as needing the person to sign in again.
  std::function<void(std::string server_id)> report_plugin_sign_in_refused = [](std::string) {};
};

struct McpActorSummary {
  std::string id;
  std::string name;
  std::optional<McpConnectionState> state;
  McpToolList tools;
  std::optional<std::string> failure;
};

class McpActorTable {
 public:
  McpActorTable(boost::asio::any_io_executor executor, McpConnectionLimits limits);

  void set_server_config(McpServerConfig config);
  void remove_server_config(const std::string& id);
  std::optional<McpServerConfig> get_mcp_server_config(const std::string& id) const;
  void set_failure_text(const std::string& id, std::optional<std::string> text);
  // Runs after every published change of an actor.
  void set_on_change(std::function<void()> on_change);

  // The actor of a server, made when there is none; a stdio server moves to
  // the end of the recently used list, and the oldest beyond six is closed.
  McpActorHandle actor_for(const McpServerConfig& config);

  std::vector<McpActorSummary> summaries() const;  // sorted by server identifier
  std::vector<std::string> recently_used() const;
  std::size_t actor_count() const;
  const McpConnectionLimits& limits() const { return limits_; }

  // Closes every actor and waits for their transports, at most `grace`.
  void close_all(std::chrono::milliseconds grace);

 private:
  boost::asio::any_io_executor executor_;
  McpConnectionLimits limits_;
  mutable std::mutex config_mutex_;
  std::map<std::string, McpServerConfig> configs_;
  mutable std::mutex handles_mutex_;
  std::map<std::string, McpActorHandle> handles_;
  mutable std::mutex recent_mutex_;
  std::vector<std::string> recent_;
  mutable std::mutex failure_mutex_;
  std::map<std::string, std::string> failures_;
  std::mutex change_mutex_;
  std::shared_ptr<std::function<void()>> on_change_ = std::make_shared<std::function<void()>>();
};

boost::json::object mcp_tool_to_json(const McpToolInfo& tool);
std::pair<std::string, boost::json::object> actor_status_entry_json(const McpActorSummary& summary);

// The `result` of tools/call, or a failure text ("cancelled" when the cancel
// token fired first).
boost::asio::awaitable<Result<boost::json::value>> call_mcp_tool(McpActorTable& table, McpActorHooks hooks,
                                                                 std::string server_id, std::string tool,
                                                                 boost::json::value arguments,
                                                                 std::chrono::milliseconds request_limit,
                                                                 std::chrono::milliseconds call_limit,
                                                                 std::string display_name, rt::CancelToken cancel);

struct ProbeOutcome {
  enum class Kind { Listed, SignInRequired, Failed };
  Kind kind = Kind::Failed;
  std::vector<McpToolInfo> tools;
  std::optional<std::string> text;
  bool many = false;  // 512 tools or more
  std::int64_t elapsed_ms = 0;
  std::optional<std::string> sign_in_at;
  int code = 0;
  std::string failure;
};

// Lists a server's tools once, through an actor of its own.
boost::asio::awaitable<ProbeOutcome> probe_mcp_tools(boost::asio::any_io_executor executor, McpServerConfig config,
                                                     McpConnectionLimits limits);

// The brain's table of actors and the hook slot the plugin units fill.
McpActorTable& mcp_actor_table(brain::Brain& brain);
boost::asio::awaitable<Result<boost::json::value>> call_plugin_mcp_tool(brain::Brain& brain, std::string server_id,
                                                                        std::string tool, boost::json::value arguments,
                                                                        std::chrono::milliseconds request_limit,
                                                                        std::chrono::milliseconds call_limit,
                                                                        std::string display_name,
                                                                        rt::CancelToken cancel);

}  // namespace cvn::mcp
