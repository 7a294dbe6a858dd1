// The dispatcher's routes of the modules built into this program: each
// owner sets its lines here when it lands.
#include "brain/tools/tool_routes.hpp"

#include <utility>

#include "brain/agent/delegation.hpp"
#include "brain/brain.hpp"

namespace cvn::tools {

ToolRoutes module_tool_routes() {
  ToolRoutes routes;
  routes.spawn_subagents = [](brain::Brain& brain, Json args, Settings settings) {
    return agent::delegate_to_sub_agents(brain.shared_from_this(), std::move(args), Json(std::move(settings)));
  };
  return routes;
}

}  // namespace cvn::tools

#include "brain/tools/governed_hooks.hpp"

namespace cvn::tools {

// The gates and tool groups of the modules built into this program.
GovernedHooks module_governed_hooks() {
  GovernedHooks hooks;
  return hooks;
}

}  // namespace cvn::tools
