#pragma once
// This computer's chat seal key and the opening of sealed texts in the
// service's answers and events, in place, before they reach the page, a
// notification or the model. A text that cannot be opened is emptied and
// marked, so no ciphertext is ever shown.
#include <optional>
#include <string_view>

#include <boost/json/value.hpp>

#include "brain/chat/cloud_chat_seal.hpp"
#include "common/result.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::chat {

inline constexpr std::string_view kSealKeyUnreadable =
    "This computer's Messages key can't be read right now. Unlock the keyring and try again.";

// The 32-byte secret under `chatSealKey`, made and stored when absent or
// unusable. Fails, and replaces nothing, while the keychain that holds it
// cannot be read: a new key would make every earlier sealed message unreadable.
Result<Key32> load_chat_seal_secret(brain::Brain& brain);
// This computer's device id, when it is a UUID.
std::optional<Uuid> read_device_uuid(brain::Brain& brain);

void open_sealed_field(brain::Brain& brain, std::string_view chat, boost::json::value& message, std::string_view field);
// `body`, then the `text` of `reply_to`.
void open_message_body(brain::Brain& brain, std::string_view chat, boost::json::value& message);
// `text`, cut to 120 characters.
void open_preview_text(brain::Brain& brain, std::string_view chat, boost::json::value* preview);
void open_inbox_previews(brain::Brain& brain, boost::json::value& answer);
void open_chat_detail(brain::Brain& brain, boost::json::value& answer);
void open_thread_view(brain::Brain& brain, boost::json::value& answer);
// `last` of a one-chat answer, with the answer's `id` as the chat.
void open_chat_last(brain::Brain& brain, boost::json::value& answer);

}  // namespace cvn::chat
