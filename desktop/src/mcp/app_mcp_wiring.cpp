// The app MCP server's lines of the modules built into this program.
#include "mcp/app_mcp_hooks.hpp"

namespace cvn::mcp {

AppMcpHooks module_app_mcp_hooks() { return AppMcpHooks{}; }

AppMcpHooks initial_hooks(std::type_identity<AppMcpHooks>) { return module_app_mcp_hooks(); }

}  // namespace cvn::mcp
