// The dispatcher's routes of the modules built into this program: each
// owner sets its lines here when it lands.
#include "brain/tools/tool_routes.hpp"

namespace cvn::tools {

ToolRoutes module_tool_routes() {
  ToolRoutes routes;
  return routes;
}

}  // namespace cvn::tools
