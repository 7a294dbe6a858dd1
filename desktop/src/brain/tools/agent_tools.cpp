#include "brain/tools/agent_tools.hpp"

#include "brain/tools/catalogue_groups.hpp"

namespace cvn::tools {

boost::json::array agent_tool_definitions() {
  boost::json::array out;
  out.reserve(kAgentToolCount);
  append_page_tools(out);
  append_task_tools(out);
  append_screen_tools(out);
  append_memory_plan_tools(out);
  return out;
}

}  // namespace cvn::tools
