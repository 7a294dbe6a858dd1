#pragma once
// Conversation titles: a new conversation is called "New chat" until the
// first thing the person wrote gives it a short title, from a small model
// call or, without one, from the text itself.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include <boost/asio/awaitable.hpp>

#include "brain/chat/conversations.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::chat {

inline constexpr std::size_t kTitleChars = 40;
inline constexpr std::size_t kTitleSourceChars = 1000;
inline constexpr std::string_view kTitleInstruction =
    "Reply with only a short title (max 40 characters) for this conversation.";
inline constexpr std::string_view kPictureAttachedNote = "\n\n[A picture was attached to this message.]";

// White space collapsed; beyond `limit` characters cut at the last space
// past the middle (else at limit - 1), trailing white space dropped and "…"
// appended, so the title never exceeds the limit.
std::string shorten_chat_title(std::string_view text, std::size_t limit);

// The title made from the text alone: a text whose ASCII letters are all
// capitals is lower-cased with its first character upper-cased; then
// shortened to 40 characters.
std::string fallback_chat_title(std::string_view text);

// One title request: the model settings, the system prompt and the one user
// message; the reply text, or none when the call failed.
using TitleModelCall = std::function<boost::asio::awaitable<std::optional<std::string>>(
    boost::json::value settings, std::string system_prompt, boost::json::array messages)>;

// The request through the provider layer's model call with fallback.
TitleModelCall provider_title_call(std::shared_ptr<brain::Brain> brain, PostToPage post);

// Titles the conversation when its title is exactly "New chat": a model call
// through the provider layer (skipped when the chat runs on a coding
// assistant without a small-model choice), falling back to the text's own
// title. Writes the title only while the conversation is still called "New
// chat", and posts {"type": "title", "id", "title"}. Never fails.
// `call` empty: provider_title_call.
boost::asio::awaitable<void> generate_conversation_title(std::shared_ptr<brain::Brain> brain,
                                                         std::string conversation_id, PostToPage post,
                                                         TitleModelCall call = {});

// Starts generate_conversation_title as a detached task of the brain's runtime.
void spawn_conversation_title(std::shared_ptr<brain::Brain> brain, std::string conversation_id, PostToPage post);

}  // namespace cvn::chat
