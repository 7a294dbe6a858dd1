#pragma once
// Tool calls from the companion process on the local bridge: each "tool"
// message runs like a chat's tool call (rules, cards, the desktop-control
// stage, the dispatcher) and is answered with one "result" message whose
// `result` carries every refusal and failure as text.
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace cvn::brain {
class Brain;
}

namespace cvn::tools {

// None for a message that is not an object or whose `type` is not "tool".
boost::asio::awaitable<std::optional<boost::json::object>> handle_bridge_tool_message(brain::Brain& brain,
                                                                                      boost::json::value message);

}  // namespace cvn::tools
