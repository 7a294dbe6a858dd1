// The app MCP server's lines of the modules built into this program.
#include "mcp/app_mcp_hooks.hpp"
#include "mcp/tool_routing.hpp"

namespace cvn::mcp {

AppMcpHooks module_app_mcp_hooks() {
  AppMcpHooks h;
  h.call_app_tool = [](brain::Brain &b, std::string name,
                       boost::json::value args) -> boost::asio::awaitable<boost::json::value> {
    auto routed = route_app_mcp_tool_call(b, std::move(name), std::move(args));
    boost::json::object result = co_await std::move(routed);
    co_return boost::json::value(std::move(result));
  };
  return h;
}

AppMcpHooks initial_hooks(std::type_identity<AppMcpHooks>) { return module_app_mcp_hooks(); }

}  // namespace cvn::mcp
