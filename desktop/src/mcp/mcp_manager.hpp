#pragma once
// The configured MCP servers of the brain: the handle table kept in step
// with `mcpServers`, the published tool catalogue (model-facing names and
// their routes), the tool calls of agent turns, and the stop at exit.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "brain/chat/router_hooks.hpp"
#include "common/tool_output.hpp"
#include "mcp/mcp_client.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::mcp {

// The plugin hub's part in the refresh pass. Until the hub fills it, the
// hub counts as off: every configured entry is served here.
struct McpHubHooks {
  // The hub is on and its state is loaded.
  std::function<bool(brain::Brain&)> hub_ready = common::not_built("mcp_hub_ready", "The plugin hub");
  // Takes the hub's own servers out of the entries and hands them to it.
  std::function<boost::json::array(brain::Brain&, boost::json::array entries)> route_hub_mcp_servers =
      [](brain::Brain&, boost::json::array entries) { return entries; };
};

struct McpToolRoute {
  std::string server_id;
  std::string tool;
};

// What the model and the pages see of the MCP tools; replaced whole.
struct McpToolIndex {
  std::vector<boost::json::object> definitions;
  std::map<std::string, McpToolRoute> routes;
  std::map<std::string, boost::json::object> annotations;
  std::vector<chat::McpToolDescriptor> descriptors;  // every entry, shared names without one
};

struct McpState {
  McpTimings timings;  // for new handles; tests shorten them

  std::mutex handles_mutex;
  std::vector<McpServerHandle> handles;  // in the order they were made

  std::mutex index_mutex;
  McpToolIndex index;

  // Publishes run one at a time, each reading the state afresh, so the
  // newest state is the one that lands last.
  std::mutex publish_mutex;

  std::mutex refresh_mutex;
  bool loop_started = false;
};

McpState& mcp_state(brain::Brain& brain);

// "mcp__" + server + "__" + tool, sanitised and held to 64 bytes.
std::string mcp_tool_name(std::string_view server_id, std::string_view tool);

boost::json::object mcp_status_object(brain::Brain& brain);
std::vector<boost::json::object> list_mcp_server_tools(brain::Brain& brain);

// Rebuilds the index from the servers' current state, stores `mcpStatus`
// and posts the pages' tool list.
void publish_mcp_tool_catalogue(brain::Brain& brain);
// Starts a publish as a task of its own; returns at once.
void publish_mcp_status_soon(brain::Brain& brain);

// A stored token under "mcpAuth:{name}" (`access`, else `accessToken`).
bool is_mcp_signed_in(brain::Brain& brain, std::string_view name);
// The entries of `mcpServers` as they run: switched-off ones disabled, HTTP
// ones with the stored sign-in (renewed when it is about to expire) as a
// bearer header.
boost::asio::awaitable<boost::json::array> prepare_mcp_server_entries(brain::Brain& brain);
// Makes the handle table match the entries: unchanged servers keep running,
// removed or changed ones are closed, new ones made and started.
boost::asio::awaitable<void> apply_mcp_server_entries(brain::Brain& brain, boost::json::array entries);
// One pass: prepare, hand over the hub's, apply, publish.
boost::asio::awaitable<void> refresh_mcp_servers(brain::Brain& brain);
// Starts the refresh loop once; a pass runs for every change signal, never
// two at once, and changes during a pass give exactly one more.
void start_mcp_refresh_loop(brain::Brain& brain);

// The published tools as the pages list them (shared names without one).
std::vector<chat::McpToolDescriptor> published_mcp_tool_descriptors(brain::Brain& brain);

// The MCP tool definitions for a turn; none while the plugin hub is on.
std::vector<boost::json::object> cached_mcp_tools(brain::Brain& brain);
bool has_mcp_route(brain::Brain& brain, std::string_view name);
// Runs a model's call of an MCP tool inside a tool call of a turn.
boost::asio::awaitable<common::ToolOutput> execute_mcp_tool(brain::Brain& brain, std::string name,
                                                            boost::json::value arguments);

// At exit: every server's process tree ends, within about 2 seconds.
void stop_all_mcp_servers(brain::Brain& brain);

}  // namespace cvn::mcp
