#pragma once
// The UI message router: the side panel posts JSON objects on its port
// "sidepanel"; one router task per connection takes them one at a time, in
// order, once the brain has started, and dispatches each by its `type`.
// Replies never answer a post: the page learns everything from messages
// posted with post_ui_message. Long work is started as tasks of its own.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "rt/channel.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::chat {

inline constexpr std::string_view kUnknownCognitiveRequest = "Unknown Cognitive Core request.";

// The router loop: waits for the brain's start, then handles each message
// to its end before taking the next; ends when the queue closes.
boost::asio::awaitable<void> run_ui_router(std::shared_ptr<brain::Brain> brain,
                                           rt::QueueReceiver<boost::json::value> queue);
// Handles one message to completion. The program's own MCP server and the
// Tamsel runner call it too, with objects of the same form.
boost::asio::awaitable<void> ui_message_router(std::shared_ptr<brain::Brain> brain, boost::json::value message);

// The loose readers of side-panel fields: text (a string, else ""), truthy,
// list (an array, else empty).
std::string read_text_field(const boost::json::object& message, std::string_view key);
bool read_truthy_field(const boost::json::object& message, std::string_view key);
boost::json::array read_list_field(const boost::json::object& message, std::string_view key);
// "confirm_response" `minutes`: a whole number up to 1440; absent, negative
// or fractional gives 0.
std::uint32_t read_confirm_minutes(const boost::json::object& message);

}  // namespace cvn::chat
