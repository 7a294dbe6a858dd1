#pragma once
// What the app MCP server asks of modules built elsewhere: the tool-call
// router and the tool groups the code workspace and the plugin hub offer.
// Each owner fills its line in app_mcp_wiring.cpp when it lands; until then
// a call answers that the tool is not available and a group is empty.
#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <functional>
#include <string>
#include <vector>

#include "common/not_built.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::mcp {

struct AppMcpHooks {
  // (brain, tool name, arguments): the `result` of a tools/call. Empty: the
  // tool result "{name} is not available in this build." with isError.
  std::function<boost::asio::awaitable<boost::json::value>(brain::Brain &, std::string, boost::json::value)>
      call_app_tool = common::not_built("call_app_tool", "The app tools");
  // The code workspace's ide_* tool definitions.
  std::function<std::vector<boost::json::object>(brain::Brain &)> ide_tool_schemas =
      common::not_built("ide_tool_schemas", "The code workspace");
  // The plugin gate's two tool definitions, only when the brain holds a
  // plugin store and a binding is enabled with a permission other than
  // "disabled"; asked only when both settings switches are on.
  std::function<std::vector<boost::json::object>(brain::Brain &)> plugin_gate_tool_defs =
      common::not_built("plugin_gate_tool_defs", "The plugin hub");
};

AppMcpHooks module_app_mcp_hooks();
AppMcpHooks initial_hooks(std::type_identity<AppMcpHooks>);

}  // namespace cvn::mcp
