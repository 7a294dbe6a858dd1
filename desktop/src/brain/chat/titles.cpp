#include "brain/chat/titles.hpp"

#include <cmath>
#include <utility>

#include <boost/json/object.hpp>
#include <utf8proc.h>

#include "brain/brain.hpp"
#include "brain/chat/conversations_text.hpp"
#include "brain/providers/fallback.hpp"
#include "brain/providers/provider_ids.hpp"
#include "brain/settings/agent_registry.hpp"
#include "brain/settings/model_override.hpp"
#include "brain/settings/settings_store.hpp"
#include "common/ids.hpp"
#include "common/text.hpp"
#include "rt/runtime.hpp"
#include "rt/spawn.hpp"
#include "store/json_store.hpp"
#include "store/shortcuts.hpp"
#include "store/typed_update.hpp"

// Asio frees its coroutine frames with the function that matches their
// aligned allocation; GCC 12 cannot see through that pairing once it inlines
// the frame allocator here and warns falsely.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace cvn::chat {

namespace bj = boost::json;

namespace {

// The first user message with text: its text and whether it carried pictures.
struct TitleSource {
  std::string text;
  bool has_images = false;
};

std::optional<TitleSource> first_user_text(const bj::array& messages) {
  for (const auto& m : messages) {
    const auto* o = m.if_object();
    if (!o) continue;
    const auto* role = o->if_contains("role");
    const auto* text = o->if_contains("text");
    if (!role || !role->is_string() || role->get_string() != "user") continue;
    if (!text || !text->is_string() || text->get_string().empty()) continue;
    const auto* images = o->if_contains("images");
    return TitleSource{std::string(text->get_string()), images && images->is_array() && !images->get_array().empty()};
  }
  return std::nullopt;
}

bool is_titled_new_chat(const bj::array& list, std::string_view id) {
  const auto* record = find_conversation(list, id);
  const auto* title = record ? record->if_contains("title") : nullptr;
  return title && title->is_string() && title->get_string() == kNewChatTitle;
}

}  // namespace

std::string shorten_chat_title(std::string_view text, std::size_t limit) {
  const std::u32string chars = decode_utf8(common::collapse_whitespace(text));
  if (chars.size() <= limit) return encode_utf8(chars);
  if (limit == 0) return std::string();
  std::size_t cut = limit - 1;
  const auto space = std::u32string_view(chars).substr(0, limit - 1).rfind(U' ');
  if (space != std::u32string_view::npos && space > limit / 2) cut = space;
  std::u32string_view kept = std::u32string_view(chars).substr(0, cut);
  while (!kept.empty() && common::is_unicode_whitespace(kept.back())) kept.remove_suffix(1);
  if (kept.empty()) kept = std::u32string_view(chars).substr(0, limit - 1);
  return encode_utf8(kept) + "\u2026";
}

std::string fallback_chat_title(std::string_view text) {
  const std::string collapsed = common::collapse_whitespace(text);
  if (collapsed.empty()) return std::string();
  bool any_letter = false;
  bool all_capitals = true;
  for (unsigned char c : collapsed) {
    if (c >= 'a' && c <= 'z') all_capitals = false;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) any_letter = true;
  }
  if (!any_letter || !all_capitals) return shorten_chat_title(collapsed, kTitleChars);

  std::u32string lowered;
  for (char32_t c : decode_utf8(collapsed))
    lowered.push_back(static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
  std::u32string rewritten;
  // The first character's upper-case form (a few characters have a longer
  // full upper-case form; the simple mapping is one character).
  rewritten.push_back(static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(lowered.front()))));
  rewritten.append(lowered, 1);
  return shorten_chat_title(encode_utf8(rewritten), kTitleChars);
}

namespace {

boost::asio::awaitable<std::optional<std::string>> call_title_model(std::shared_ptr<brain::Brain> brain,
                                                                    PostToPage post, bj::value settings,
                                                                    std::string system_prompt, bj::array messages) {
  providers::PostUiMessage post_ui;
  if (post) post_ui = [post](bj::object message) { post(std::move(message)); };
  auto env = providers::ModelCallEnv::for_brain(std::move(brain), std::move(post_ui));
  bj::array no_tools;
  std::string no_memory;
  auto outcome = co_await providers::complete_with_fallback(std::move(env), std::move(settings), std::move(messages),
                                                            std::move(no_tools), std::move(system_prompt),
                                                            std::move(no_memory));
  if (!outcome) co_return std::nullopt;
  co_return outcome->reply_text;
}

}  // namespace

TitleModelCall provider_title_call(std::shared_ptr<brain::Brain> brain, PostToPage post) {
  return [brain = std::move(brain), post = std::move(post)](bj::value settings, std::string system_prompt,
                                                             bj::array messages) {
    return call_title_model(brain, post, std::move(settings), std::move(system_prompt), std::move(messages));
  };
}

boost::asio::awaitable<void> generate_conversation_title(std::shared_ptr<brain::Brain> brain,
                                                         std::string conversation_id, PostToPage post,
                                                         TitleModelCall call) {
  store::JsonStore& store = brain->store();
  if (!is_titled_new_chat(store::read_conversations(store), conversation_id)) co_return;
  const auto source = first_user_text(read_conversation_messages(store, conversation_id));
  if (!source) co_return;

  std::string title = fallback_chat_title(source->text);
  if (title.empty()) title = common::collapse_whitespace(source->text, kTitleChars);

  const bj::value config = store::read_local_store_value(store, "config");
  const auto registry = brain::build_agent_registry(config, store::read_local_store_value(store, "agents"),
                                                    store::read_local_store_value(store, "cloudAgents"));
  const brain::AgentDefinition* definition = brain::find_agent_profile(registry, "title");
  auto choice = brain::resolve_small_model_settings(bj::value(brain::read_settings_document(store)), config);

  const bool coding_assistant = !choice.changed && providers::read_provider_id(choice.settings) == "cliagent";
  if (!coding_assistant) {
    if (definition && definition->temperature && choice.settings.is_object()) {
      const double t = *definition->temperature;
      choice.settings.get_object()["temperature"] = std::isfinite(t) ? bj::value(t) : bj::value(nullptr);
    }
    std::string system_prompt =
        definition && !definition->prompt.empty() ? definition->prompt : std::string(kTitleInstruction);
    std::string text = common::take_chars(source->text, kTitleSourceChars);
    if (source->has_images) text += kPictureAttachedNote;
    bj::object message;
    message["role"] = "user";
    message["text"] = std::move(text);
    bj::array messages;
    messages.emplace_back(std::move(message));
    if (!call) call = provider_title_call(brain, post);
    const auto reply = co_await call(std::move(choice.settings), std::move(system_prompt), std::move(messages));
    if (reply) {
      const std::string cleaned = shorten_chat_title(clean_generated_title(*reply), kTitleChars);
      if (!cleaned.empty()) title = cleaned;
    }
  }
  if (title.empty()) co_return;

  // The list is changed under the store's lock: conversations created,
  // deleted or renamed while the model answered stay as they are, and a
  // conversation renamed meanwhile keeps the person's title.
  bool written = false;
  auto changes = store::update_local_key(store, "conversations", store::RecordArray{}, [&](bj::array& list) {
    if (!is_titled_new_chat(list, conversation_id)) return;
    auto* record = find_conversation(list, conversation_id);
    (*record)["title"] = title;
    (*record)["updatedAt"] = static_cast<std::int64_t>(common::now_unix_millis());
    written = true;
  });
  announce_local_changes(store, std::move(changes));
  if (!written) co_return;
  bj::object message;
  message["type"] = "title";
  message["id"] = conversation_id;
  message["title"] = title;
  if (post) post(std::move(message));
}

void spawn_conversation_title(std::shared_ptr<brain::Brain> brain, std::string conversation_id, PostToPage post) {
  auto& runtime = brain->runtime();
  rt::spawn(runtime,
            generate_conversation_title(std::move(brain), std::move(conversation_id), std::move(post)),
            "conversation title");
}

}  // namespace cvn::chat
