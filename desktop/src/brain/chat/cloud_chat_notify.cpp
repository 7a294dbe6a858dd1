#include "brain/chat/cloud_chat_notify.hpp"

#include <fmt/format.h>

#include "brain/brain.hpp"
#include "brain/chat/cloud_chat_state.hpp"
#include "common/placeholders.hpp"
#include "common/text.hpp"

namespace cvn::chat {
namespace bj = boost::json;
namespace {

using store::UiLanguage;

struct Texts {
  std::string_view mentioned, unreadable, voice, image, file_word, call, missed_call, empty;
};

const Texts& texts(UiLanguage language) {
  static const Texts en{"{sender} mentioned you @ {title}", "🔒 New message", "🎤 Voice message", "📷 Photo", "File",
                        "📞 Call", "📞 Missed call", "New message"};
  static const Texts de{"{sender} hat dich erwähnt @ {title}", "🔒 Neue Nachricht", "🎤 Sprachnachricht", "📷 Foto",
                        "Datei", "📞 Anruf", "📞 Verpasster Anruf", "Neue Nachricht"};
  static const Texts ar{"{sender} أشار إليك @ {title}", "🔒 رسالة جديدة", "🎤 رسالة صوتية", "📷 صورة", "ملف",
                        "📞 مكالمة", "📞 مكالمة فائتة", "رسالة جديدة"};
  switch (language) {
    case UiLanguage::german: return de;
    case UiLanguage::arabic: return ar;
    default: return en;
  }
}

constexpr std::size_t kBodyChars = 160;

std::string with_caption(std::string label, const std::string& caption) {
  return caption.empty() ? label : fmt::format("{} · {}", label, caption);
}

}  // namespace

std::string chat_notification_body(const MessageView& message, const bj::value& opened, UiLanguage language) {
  const auto& t = texts(language);
  const auto* o = opened.if_object();
  if (o)
    if (const auto* u = o->if_contains("unreadable"); u && u->is_bool() && u->get_bool()) return std::string(t.unreadable);
  std::string caption;
  if (o)
    if (const auto* b = o->if_contains("body"); b && b->is_string())
      caption = common::trim_unicode(b->get_string(), common::InvalidBytes::keep);
  std::string text;
  if (message.kind == "voice") {
    text = t.voice;
  } else if (message.kind == "image") {
    text = with_caption(std::string(t.image), caption);
  } else if (message.kind == "file") {
    const std::string name = message.attachment ? message.attachment->name.value_or("") : std::string(t.file_word);
    text = with_caption(fmt::format("📄 {}", name), caption);
  } else if (message.kind == "call") {
    text = message.call && message.call->outcome == "missed" ? t.missed_call : t.call;
  } else {
    text = caption;
  }
  std::string cut = common::take_chars(text, kBodyChars);
  if (cut != text) cut += "…";
  if (cut.empty()) return std::string(t.empty);
  return cut;
}

boost::asio::awaitable<void> notify_incoming_chat_message(brain::Brain& brain, std::string chat, MessageView message,
                                                          bj::value opened) {
  auto& st = chat_state(brain);
  std::optional<ChatTitle> title;
  std::optional<std::string> caller;
  bool in_view = false;
  {
    std::lock_guard lock(st.mutex);
    auto& highest = st.highest_seq[chat];
    const std::int64_t prev = highest;
    highest = std::max(prev, message.seq);
    const bool muted = st.muted_chats.contains(chat);
    if (message.seq <= prev || message.mine || message.deleted || (muted && !message.mentions_me)) co_return;
    if (auto it = st.chat_titles.find(chat); it != st.chat_titles.end()) title = it->second;
    if (message.sender)
      if (auto it = st.contact_call_addresses.find(message.sender->text()); it != st.contact_call_addresses.end())
        caller = it->second;
    in_view = st.focused_chat == chat;
  }
  if (message.kind == "system") co_return;
  const auto links = chat_links(brain);
  if (in_view) {
    auto asking = links.main_window_has_focus(brain);
    auto focused = co_await std::move(asking);
    if (focused && *focused) co_return;
  }
  if (message.kind == "call" && message.call && message.call->outcome == "ringing") {
    if (auto call = message.client_id ? parse_uuid(*message.client_id) : std::nullopt; call && caller)
      links.notify_incoming_call(brain, *call, *caller);
    co_return;
  }
  const UiLanguage language = store::read_ui_language(brain.store());
  const std::string sender_name = message.sender_name.value_or("");
  std::string heading;
  if (title && title->kind == ChatKind::group) {
    heading = message.mentions_me
                  ? common::fill_placeholders(texts(language).mentioned, {{"sender", sender_name}, {"title", title->title}})
                  : fmt::format("{} @ {}", sender_name, title->title);
  } else {
    heading = !sender_name.empty() ? sender_name : (title ? title->title : std::string());
  }
  links.show_notification(brain, heading, chat_notification_body(message, opened, language));
}

}  // namespace cvn::chat
