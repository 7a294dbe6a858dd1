#include "brain/slash/local_messages.hpp"

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "brain/agent/run_registry.hpp"
#include "brain/brain.hpp"
#include "brain/chat/conversation_load.hpp"
#include "brain/chat/conversation_save.hpp"
#include "brain/chat/conversations.hpp"
#include "brain/chat/notices.hpp"
#include "brain/chat/outgoing.hpp"
#include "brain/chat/page_state.hpp"
#include "brain/settings/model_override.hpp"
#include "brain/settings/settings_store.hpp"
#include "store/shortcuts.hpp"

namespace cvn::slash {

namespace bj = boost::json;

bj::object local_assistant_message(std::string_view text) {
  return bj::object{{"role", "assistant"}, {"text", text}, {"local", true}};
}

void append_local_assistant_message(brain::Brain& brain, std::string_view text) {
  const std::string conversation = chat::ensure_active_conversation(brain.store());
  bj::array messages = chat::load_conversation_messages(brain, conversation);
  messages.push_back(local_assistant_message(text));
  const chat::PostToPage post = [&brain](bj::value message) { chat::post_ui_message(brain, std::move(message)); };
  chat::save_conversation_messages(brain, conversation, messages, post);
  // The page redraws from the whole history; no assistant event is posted.
  chat::send_history(brain, post);
}

void post_notice(brain::Brain& brain, std::string text) { chat::post_ui_info(brain, std::move(text), "notice"); }

void post_conversation_idle(brain::Brain& brain) {
  const bj::value active = store::read_local_store_value(brain.store(), "activeConversationId");
  bj::object message{{"type", "running"}, {"value", false}};
  if (active.is_string() && !active.get_string().empty()) {
    const std::string id(active.get_string());
    if (agent::conversation_has_run(brain, id)) return;
    message["conv"] = id;
  }
  chat::post_ui_message(brain, std::move(message));
}

bj::object effective_settings(brain::Brain& brain) {
  const bj::value settings = brain::read_settings_document(brain.store());
  bj::value config = store::read_local_store_value(brain.store(), "config");
  if (!config.is_object()) config = bj::object();
  bj::value merged = brain::apply_config_provider_options(settings, config);
  return merged.is_object() ? std::move(merged.get_object()) : bj::object();
}

}  // namespace cvn::slash
