#include "brain/chat/cloud_chat_open.hpp"

#include <mutex>

#include "brain/brain.hpp"
#include "brain/chat/cloud_chat_state.hpp"
#include "common/ids.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "store/shortcuts.hpp"
#include "store/store_secrets.hpp"

namespace cvn::chat {
namespace bj = boost::json;
namespace {

constexpr std::string_view kSealKeyStoreKey = "chatSealKey";
constexpr std::size_t kPreviewChars = 120;

enum class Stored { usable, unusable, unreadable };

Stored read_stored_secret(brain::Brain& brain, Key32& out) {
  auto v = brain.store().read_store_value(kSealKeyStoreKey);
  if (!v) return Stored::unusable;
  if (store::is_vault_placeholder(*v)) return Stored::unreadable;
  const auto* o = v->if_object();
  const auto* secret = o ? o->if_contains("secret") : nullptr;
  if (!secret || !secret->is_string()) return Stored::unusable;
  auto bytes = base64_decode(secret->get_string());
  if (!bytes || bytes->size() != out.size()) return Stored::unusable;
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return Stored::usable;
}

std::string chat_id_text(const bj::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

void open_each(brain::Brain& brain, std::string_view chat, bj::value* list) {
  if (!list || !list->is_array()) return;
  for (auto& m : list->get_array()) open_message_body(brain, chat, m);
}

}  // namespace

Result<Key32> load_chat_seal_secret(brain::Brain& brain) {
  Key32 secret{};
  switch (read_stored_secret(brain, secret)) {
    case Stored::usable: return secret;
    case Stored::unreadable: return fail(std::string(kSealKeyUnreadable));
    case Stored::unusable: break;
  }
  auto& st = chat_state(brain);
  std::lock_guard lock(st.seal_key_mutex);
  // Another task may have made one meanwhile.
  switch (read_stored_secret(brain, secret)) {
    case Stored::usable: return secret;
    case Stored::unreadable: return fail(std::string(kSealKeyUnreadable));
    case Stored::unusable: break;
  }
  common::fill_random(secret.data(), secret.size());
  bj::object value;
  value["secret"] = base64_encode(std::string_view(reinterpret_cast<const char*>(secret.data()), secret.size()));
  value["createdAt"] = common::now_unix_millis();
  store::write_local_store_value(brain.store(), kSealKeyStoreKey, value);
  log::line("chats", "made a new chat key for this computer");
  return secret;
}

std::optional<Uuid> read_device_uuid(brain::Brain& brain) { return parse_uuid(chat_links(brain).device_id(brain)); }

void open_sealed_field(brain::Brain& brain, std::string_view chat, bj::value& message, std::string_view field) {
  auto* o = message.if_object();
  if (!o) return;
  const auto* enc = o->if_contains("enc");
  if (!enc || enc->is_null()) return;
  const auto opened = [&]() -> std::optional<std::string> {
    auto envelope = read_record<Envelope>(*enc);
    auto chat_id = parse_uuid(chat);
    if (!envelope || !chat_id) return std::nullopt;
    auto device = read_device_uuid(brain);
    const auto* text = o->if_contains(field);
    if (!device || !text || !text->is_string()) return std::nullopt;
    auto secret = load_chat_seal_secret(brain);
    if (!secret) return std::nullopt;
    auto body = open_chat_body(*secret, *device, *chat_id, *envelope, text->get_string());
    if (!body) return std::nullopt;
    return std::move(*body);
  }();
  (*o)["sealed"] = true;
  if (opened) {
    (*o)[field] = *opened;
  } else {
    (*o)[field] = "";
    (*o)["unreadable"] = true;
  }
}

void open_message_body(brain::Brain& brain, std::string_view chat, bj::value& message) {
  open_sealed_field(brain, chat, message, "body");
  if (auto* o = message.if_object())
    if (auto* reply = o->if_contains("reply_to"); reply && reply->is_object()) open_sealed_field(brain, chat, *reply, "text");
}

void open_preview_text(brain::Brain& brain, std::string_view chat, bj::value* preview) {
  if (!preview || !preview->is_object()) return;
  open_sealed_field(brain, chat, *preview, "text");
  auto& o = preview->get_object();
  if (auto* text = o.if_contains("text"); text && text->is_string())
    *text = common::take_chars(text->get_string(), kPreviewChars);
}

void open_inbox_previews(brain::Brain& brain, bj::value& answer) {
  auto* o = answer.if_object();
  auto* chats = o ? o->if_contains("chats") : nullptr;
  if (!chats || !chats->is_array()) return;
  for (auto& c : chats->get_array()) {
    auto* chat = c.if_object();
    if (!chat) continue;
    open_preview_text(brain, chat_id_text(*chat, "id"), chat->if_contains("last"));
  }
}

void open_chat_detail(brain::Brain& brain, bj::value& answer) {
  auto* o = answer.if_object();
  if (!o) return;
  std::string chat_id;
  if (auto* chat = o->if_contains("chat"); chat && chat->is_object()) {
    chat_id = chat_id_text(chat->get_object(), "id");
    open_preview_text(brain, chat_id, chat->get_object().if_contains("last"));
  }
  open_each(brain, chat_id, o->if_contains("messages"));
}

void open_thread_view(brain::Brain& brain, bj::value& answer) {
  auto* o = answer.if_object();
  if (!o) return;
  std::string chat_id;
  if (auto* root = o->if_contains("root"); root && root->is_object()) {
    chat_id = chat_id_text(root->get_object(), "chat");
    open_message_body(brain, chat_id, *root);
  }
  open_each(brain, chat_id, o->if_contains("messages"));
}

void open_chat_last(brain::Brain& brain, bj::value& answer) {
  auto* o = answer.if_object();
  if (!o) return;
  const auto* id = o->if_contains("id");
  if (!id || !id->is_string()) return;
  const std::string chat(id->get_string());
  open_preview_text(brain, chat, o->if_contains("last"));
}

}  // namespace cvn::chat
