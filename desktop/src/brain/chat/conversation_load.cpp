#include "brain/chat/conversation_load.hpp"

#include "brain/brain.hpp"
#include "brain/chat/conversations.hpp"
#include "brain/chat/message_images.hpp"

namespace cvn::chat {

boost::json::array load_conversation_messages(brain::Brain& brain, std::string_view conversation_id) {
  boost::json::array messages = read_conversation_messages(brain.store(), conversation_id);
  restore_recent_images(messages, conversation_folder(brain.data_folder(), conversation_id));
  return messages;
}

}  // namespace cvn::chat
