#pragma once
// The Plugin Hub page's one command: an action name and its arguments,
// answered {ok, revision, data} or {ok: false, error}. The host operations
// whose owners come later are slots that refuse until they are filled.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "brain/plugins/plugin_hub.hpp"
#include "common/result.hpp"

namespace cvn::brain {
class Brain;
}
namespace cvn::ui {
class CommandTable;
}

namespace cvn::plugins {

// What the hub's action bodies reach of the rest of the program. Each slot
// is filled by the module that owns the operation; an empty one answers
// `unavailable_here()`.
struct PluginHost {
  // The MCP client's states of the plugin servers, by binding id.
  std::function<std::optional<boost::json::object>(brain::Brain&)> hub_server_states;
  // The MCP manager's state objects, by server id.
  std::function<std::optional<boost::json::object>(brain::Brain&)> mcp_server_states;
  // The id of the active conversation; empty when there is none.
  std::function<boost::asio::awaitable<std::string>(brain::Brain&)> active_conversation;
  // Runs one plugin tool; the text it answers.
  std::function<boost::asio::awaitable<std::string>(brain::Brain&, std::string routed, boost::json::value args)>
      run_plugin_tool;
  // Disconnects a gateway app at the maker's cloud endpoint.
  std::function<boost::asio::awaitable<PluginCheck>(brain::Brain&, GatewayBinding)> release_gateway_app;
  // Starts the refresh of the cloud and gateway connections.
  std::function<void(brain::Brain&, bool force)> refresh_cloud_connections;
};

PluginError unavailable_here();

// The host in use: the brain's filled slots.
PluginHost plugin_host(brain::Brain& brain);
void update_plugin_host(brain::Brain& brain, const std::function<void(PluginHost&)>& change);

boost::json::value hub_answer_ok(std::uint64_t revision, boost::json::value data);
boost::json::value hub_answer_error(const PluginError& error);

// The command body: an answer, or one of the command's own error texts.
boost::asio::awaitable<Result<boost::json::value>> plugin_call(brain::Brain& brain, std::string action,
                                                               boost::json::value args);

void register_plugin_commands(ui::CommandTable& table);

}  // namespace cvn::plugins
