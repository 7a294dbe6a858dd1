#pragma once
// What the router does with a "chat" message, in order: a Tamsel run may
// hold it, a slash command may answer it, a busy conversation refuses it, a
// long-task phrase adds an offer, and finally it becomes an agent run of the
// active conversation.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include "brain/agent/run_registry.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::chat {

// The lower-cased text holds a phrase that asks for a long task.
bool mentions_long_task(std::string_view text);
// The text itself up to n characters, else its first n and "…".
std::string clip_text(std::string_view text, std::size_t n);
// The run request of a chat: label "Chat with <agent>" or "Chat" ("Another
// app" for `origin` "external"), the conversation and the files.
agent::RunRequest chat_run_request(const boost::json::object& message, const std::string& conversation);

boost::asio::awaitable<void> handle_chat_message(std::shared_ptr<brain::Brain> brain, boost::json::object message);

}  // namespace cvn::chat
