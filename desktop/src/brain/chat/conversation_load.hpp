#pragma once
// Loading a conversation's messages for a model turn or for a change that is
// saved back: the stored list with the pictures of its newest tool results
// put back inline from the conversation's folder.
#include <string_view>

#include <boost/json/array.hpp>

namespace cvn::brain {
class Brain;
}

namespace cvn::chat {

// The messages stored under "conv:<id>" (empty when absent or not a list),
// oldest first, after restore_recent_images with the conversation's folder
// (none for an id that cannot name one).
boost::json::array load_conversation_messages(brain::Brain& brain, std::string_view conversation_id);

}  // namespace cvn::chat
