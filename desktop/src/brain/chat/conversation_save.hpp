#pragma once
// Saving a conversation's messages: the record's `updatedAt` is renewed, its
// preview worked out, pictures moved into the conversation's folder, the
// messages and the record written in one update of the store, picture files
// the shortened conversation no longer uses deleted, and the page told of a
// changed preview.
#include <string_view>

#include <boost/json/array.hpp>

#include "brain/chat/conversations.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::chat {

// The save. `messages` is changed in place: stored pictures gain their
// `imageRef`. Nothing is written for an id that no conversation has. The
// store's watcher sees the change; the pages hear only the "chat_preview"
// message, posted when the preview changed.
void save_conversation_messages(brain::Brain& brain, std::string_view conversation_id,
                                boost::json::array& messages, const PostToPage& post);

// The same on a copy, for callers whose list must stay as it is.
void save_conversation_copy(brain::Brain& brain, std::string_view conversation_id,
                            const boost::json::array& messages, const PostToPage& post);

}  // namespace cvn::chat
