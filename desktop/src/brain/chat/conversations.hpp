#pragma once
// The person's conversations: the `conversations` list of the store's local
// area (records without their messages, which live under "conv:<id>"), the
// active conversation and the agent bound to each. Every rewrite of the list
// is one typed update of the store, so concurrent writers (runs saving,
// titles, new chats, renames) never lose each other's changes.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

namespace cvn::store {
class JsonStore;
}

namespace cvn::chat {

// Posts one UI message to the side panel (the router's post_ui_message).
using PostToPage = std::function<void(boost::json::value)>;

inline constexpr std::string_view kNewChatTitle = "New chat";

// {"id": "c_" + 8 random characters of 0-9a-z, "title", "createdAt", "updatedAt"}
// stamped now; stores nothing.
boost::json::object new_conversation(std::string_view title);

// "conv:<id>" and "plan:<id>".
std::string conversation_messages_key(std::string_view id);
std::string conversation_plan_key(std::string_view id);

// The first entry that is an object with a text `id` equal to `id`.
std::optional<std::size_t> conversation_index(const boost::json::array& conversations, std::string_view id);
boost::json::object* find_conversation(boost::json::array& conversations, std::string_view id);
const boost::json::object* find_conversation(const boost::json::array& conversations, std::string_view id);

// Changes of the local area written by a typed update: the announced form
// reaches the brain's change watcher and the pages ("storage-changed"), the
// quiet form only the watcher.
void announce_local_changes(store::JsonStore& store, boost::json::object changes);
void report_local_changes_quietly(store::JsonStore& store, const boost::json::object& changes);

// The active conversation's id. A missing or stale active id selects the
// first entry of the list; an empty list gets one "New chat" first. Never
// fails; concurrent callers are serialised by the store.
std::string ensure_active_conversation(store::JsonStore& store);

// Inserts a fresh "New chat" at the front (with the trimmed `activeAgent` as
// its agent when there is one) and makes it active; gives its id. The page
// refresh is start_new_chat (page_state.hpp).
std::string create_new_chat(store::JsonStore& store);

// Sets the conversation's `agent` (untrimmed); false when no conversation has the id.
bool set_conversation_agent(store::JsonStore& store, std::string_view conversation_id, std::string_view agent_id);

// The trimmed `agent` of the active conversation, else `activeAgent`, else "".
std::string read_active_agent_id(const store::JsonStore& store);

// The list stored under "conv:<id>"; empty when absent or not a list.
boost::json::array read_conversation_messages(const store::JsonStore& store, std::string_view id);

// White-space runs become one space, leading quotes (" ' “) and trailing
// quotes (" ' ”) are removed, then the text is trimmed.
std::string clean_generated_title(std::string_view text);

}  // namespace cvn::chat
