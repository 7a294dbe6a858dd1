#include "brain/tools/computer_tools.hpp"

#include "brain/tools/catalogue_groups.hpp"

namespace cvn::tools {

boost::json::array os_tool_definitions() {
  boost::json::array out;
  out.reserve(kComputerToolCount);
  append_system_tools(out);
  append_input_tools(out);
  return out;
}

}  // namespace cvn::tools
