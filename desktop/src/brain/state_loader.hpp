#pragma once
// The brain state document: the keys of the store's local area that hold the
// brain's persistent state (`settings`, `conversations`, `activeConversationId`,
// "conv:<id>", the collections). brain_state_loader repairs it once per
// launch, before anything else reads it: flat settings of older releases
// migrated, settings merged with the current defaults, the old single message
// list imported as a conversation, a conversation made and selected, and
// mistyped collections replaced by empty ones.
#include <string_view>

#include <boost/json/object.hpp>

namespace cvn::store {
class JsonStore;
}

namespace cvn::brain {

// A new conversation entry {"id": "c_" + 8 random 0-9a-z, "title",
// "createdAt", "updatedAt"} (milliseconds since 1970); its messages live
// under "conv:" + id.
boost::json::object new_conversation(std::string_view title);

// The stored settings value brought to the current form: the flat form of
// older releases migrated, `embedding` derived when absent, laid over the
// defaults with the eight nested objects merged, retired Gemini models and
// the old step limit of 12 replaced.
boost::json::object repaired_settings(const boost::json::value& stored);

// Repairs the document; the change is written under one holding of the
// store's lock and announced (change channel and pages), then `messages` is
// removed when it was imported. Running it on a current document writes
// nothing. Never fails.
void brain_state_loader(store::JsonStore& store);

}  // namespace cvn::brain
