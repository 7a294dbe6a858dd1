// The app tools' lines of the modules built into this program.
#include "mcp/app_tool_hooks.hpp"
#include "mcp/studio_tools.hpp"

namespace cvn::mcp {

AppToolHooks module_app_tool_hooks() {
  AppToolHooks h;
  h.studio_bridge_status = [](brain::Brain& b) { return studio_bridge_status(b); };
  return h;
}

AppToolHooks initial_hooks(std::type_identity<AppToolHooks>) { return module_app_tool_hooks(); }
TamselOutsideHooks initial_hooks(std::type_identity<TamselOutsideHooks>) { return TamselOutsideHooks{}; }
TamselOwnerHooks initial_hooks(std::type_identity<TamselOwnerHooks>) { return TamselOwnerHooks{}; }
OrrinAppHooks initial_hooks(std::type_identity<OrrinAppHooks>) { return OrrinAppHooks{}; }

std::string tool_not_available(std::string_view tool) { return std::string(tool) + " is not available in this build."; }

}  // namespace cvn::mcp
