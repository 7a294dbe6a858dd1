#pragma once
// The browser and agent tools, offered with every model call of an agent
// turn. Each call builds fresh values and reads no settings, session,
// platform or permission state: every caller gets the same list.
#include <boost/json/array.hpp>
#include <cstddef>

namespace cvn::tools {

inline constexpr std::size_t kAgentToolCount = 43;

// The 43 definitions in catalogue order: page tools, tasks and workflows,
// screenshots and pointer, memory, planning and delegation.
boost::json::array agent_tool_definitions();

}  // namespace cvn::tools
