#pragma once
// The dispatcher's step for the 21 computer tools: their arguments read
// with defaults, the action descriptor whose label the person reads, then
// the tool's run (which passes the system-action gate itself) or, for
// pointer, keyboard and screen gestures, the gate and then the gesture.
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "common/tool_output.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::tools {

// {name, args, label}.
boost::json::value describe_tool_action(std::string_view name, const boost::json::value& args, std::string label);

boost::asio::awaitable<common::ToolOutput> dispatch_os_tool(brain::Brain& brain, std::string name,
                                                            boost::json::value args, boost::json::object settings);

}  // namespace cvn::tools
