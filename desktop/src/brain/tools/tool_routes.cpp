#include "brain/tools/tool_routes.hpp"

#include "brain/hook_slot.hpp"

namespace cvn::tools {

ToolRoutes initial_hooks(std::type_identity<ToolRoutes>) { return module_tool_routes(); }

std::shared_ptr<const ToolRoutes> tool_routes(brain::Brain& brain) { return brain::read_hook_slot<ToolRoutes>(brain); }

void update_tool_routes(brain::Brain& brain, const std::function<void(ToolRoutes&)>& change) {
  brain::update_hook_slot<ToolRoutes>(brain, change);
}

}  // namespace cvn::tools
