#include "brain/chat/conversations.hpp"

#include <array>
#include <utility>

#include "brain/chat/conversations_text.hpp"
#include "common/ids.hpp"
#include "common/text.hpp"
#include "store/json_store.hpp"
#include "store/shortcuts.hpp"
#include "store/storage_commands.hpp"
#include "store/typed_update.hpp"

namespace cvn::chat {

namespace bj = boost::json;

namespace {

std::int64_t now_ms() { return static_cast<std::int64_t>(common::now_unix_millis()); }

std::string_view text_of(const bj::value& v) { return v.is_string() ? std::string_view(v.get_string()) : ""; }

bj::array& as_list(bj::value& v) {
  if (!v.is_array()) v = bj::array();
  return v.get_array();
}

}  // namespace

bj::object new_conversation(std::string_view title) {
  const auto now = now_ms();
  bj::object c;
  c["id"] = "c_" + common::random_string(8);
  c["title"] = title;
  c["createdAt"] = now;
  c["updatedAt"] = now;
  return c;
}

std::string conversation_messages_key(std::string_view id) { return "conv:" + std::string(id); }
std::string conversation_plan_key(std::string_view id) { return "plan:" + std::string(id); }

std::optional<std::size_t> conversation_index(const bj::array& conversations, std::string_view id) {
  for (std::size_t i = 0; i < conversations.size(); ++i)
    if (const auto* o = conversations[i].if_object())
      if (const auto* v = o->if_contains("id"); v && v->is_string() && v->get_string() == id) return i;
  return std::nullopt;
}

bj::object* find_conversation(bj::array& conversations, std::string_view id) {
  const auto i = conversation_index(conversations, id);
  return i ? &conversations[*i].get_object() : nullptr;
}

const bj::object* find_conversation(const bj::array& conversations, std::string_view id) {
  const auto i = conversation_index(conversations, id);
  return i ? &conversations[*i].get_object() : nullptr;
}

void announce_local_changes(store::JsonStore& store, bj::object changes) {
  store.notify_store_subscribers("local", changes);
  store::emit_storage_changed(store, "local", std::move(changes));
}

void report_local_changes_quietly(store::JsonStore& store, const bj::object& changes) {
  store.notify_store_subscribers("local", changes);
}

std::string ensure_active_conversation(store::JsonStore& store) {
  const std::array<std::string, 2> keys = {"conversations", "activeConversationId"};
  std::string active;
  auto changes = store::update_local_keys(store, keys, [&](bj::object& doc) {
    bj::value& list_value = doc["conversations"];
    const bj::value active_value = doc["activeConversationId"];
    if (list_value.is_array() && active_value.is_string() &&
        find_conversation(list_value.get_array(), active_value.get_string())) {
      active = std::string(active_value.get_string());
      return;
    }
    bj::array& list = as_list(list_value);
    if (list.empty()) list.emplace_back(new_conversation(kNewChatTitle));
    const auto* first = list.front().if_object();
    const auto* id = first ? first->if_contains("id") : nullptr;
    active = id ? std::string(text_of(*id)) : std::string();
    doc["activeConversationId"] = active;
  });
  announce_local_changes(store, std::move(changes));
  return active;
}

std::string create_new_chat(store::JsonStore& store) {
  const std::array<std::string, 3> keys = {"conversations", "activeConversationId", "activeAgent"};
  bj::object record = new_conversation(kNewChatTitle);
  const std::string id(record.at("id").get_string());
  auto changes = store::update_local_keys(store, keys, [&](bj::object& doc) {
    const auto agent = common::trim_unicode(text_of(doc["activeAgent"]), common::InvalidBytes::keep);
    if (!agent.empty()) record["agent"] = agent;
    bj::array& list = as_list(doc["conversations"]);
    list.insert(list.begin(), bj::value(std::move(record)));
    doc["activeConversationId"] = id;
  });
  announce_local_changes(store, std::move(changes));
  return id;
}

bool set_conversation_agent(store::JsonStore& store, std::string_view conversation_id, std::string_view agent_id) {
  bool found = false;
  auto changes = store::update_local_key(store, "conversations", store::RecordArray{}, [&](bj::array& list) {
    if (auto* record = find_conversation(list, conversation_id)) {
      (*record)["agent"] = agent_id;
      found = true;
    }
  });
  announce_local_changes(store, std::move(changes));
  return found;
}

std::string read_active_agent_id(const store::JsonStore& store) {
  const bj::value active = store::read_local_store_value(store, "activeConversationId");
  const bj::array list = store::read_conversations(store);
  if (const auto* record = find_conversation(list, text_of(active)))
    if (const auto* agent = record->if_contains("agent"))
      if (const auto trimmed = common::trim_unicode(text_of(*agent), common::InvalidBytes::keep); !trimmed.empty())
        return std::string(trimmed);
  return std::string(text_of(store::read_local_store_value(store, "activeAgent")));
}

bj::array read_conversation_messages(const store::JsonStore& store, std::string_view id) {
  auto v = store.read_store_value(conversation_messages_key(id));
  return v && v->is_array() ? std::move(v->get_array()) : bj::array();
}

std::string clean_generated_title(std::string_view text) {
  std::u32string collapsed;
  for (char32_t c : decode_utf8(text)) {
    if (common::is_unicode_whitespace(c)) {
      if (collapsed.empty() || collapsed.back() != U' ') collapsed.push_back(U' ');
    } else {
      collapsed.push_back(c);
    }
  }
  std::u32string_view t = collapsed;
  while (!t.empty() && (t.front() == U'"' || t.front() == U'\'' || t.front() == U'\u201C')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == U'"' || t.back() == U'\'' || t.back() == U'\u201D')) t.remove_suffix(1);
  return encode_utf8(trim_chars(t));
}

}  // namespace cvn::chat
