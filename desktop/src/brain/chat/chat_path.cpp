#include "brain/chat/chat_path.hpp"

#include <array>

#include "brain/agent/run_context.hpp"
#include "brain/agent/run_registry_task.hpp"
#include "brain/brain.hpp"
#include "brain/chat/long_task_offer.hpp"
#include "brain/chat/long_task_state.hpp"
#include "brain/chat/outgoing.hpp"
#include "brain/chat/router.hpp"
#include "brain/chat/router_hooks.hpp"
#include "brain/settings/settings_store.hpp"
#include "common/text.hpp"
#include "store/shortcuts.hpp"

namespace cvn::chat {

namespace bj = boost::json;

bool mentions_long_task(std::string_view text) {
  static constexpr std::array<std::string_view, 12> kPhrases = {
      "long task",          "long-running task",      "long running task",          "don't stop until",
      "do not stop until",  "keep going until",       "keep working until",         "work on this overnight",
      "however long it takes", "however many steps it takes", "until it's completely done",
      "until it is completely done"};
  const std::string lower = common::lower_unicode(text, common::InvalidBytes::keep);
  for (auto p : kPhrases)
    if (lower.find(p) != std::string::npos) return true;
  return false;
}

std::string clip_text(std::string_view text, std::size_t n) {
  std::string head = common::take_chars(text, n);
  if (head.size() == text.size()) return head;
  return head + "…";
}

agent::RunRequest chat_run_request(const bj::object& message, const std::string& conversation) {
  const bool external = read_text_field(message, "origin") == "external";
  std::string agent(common::trim_unicode(read_text_field(message, "agent"), common::InvalidBytes::keep));
  const auto origin = external ? agent::RunOrigin::external : agent::RunOrigin::panel;
  auto request =
      agent::set_run_conversation(agent::new_run_request(origin, agent::run_origin_label(origin, agent)), conversation);
  if (!agent.empty()) request.agent = agent;
  request.files = read_list_field(message, "files");
  return request;
}

std::string stored_active_conversation(brain::Brain& brain) {
  const auto active = store::read_local_store_value(brain.store(), "activeConversationId");
  return active.is_string() ? std::string(active.get_string()) : std::string();
}

namespace {

std::string active_conversation(brain::Brain& brain, const RouterHooks& hooks) {
  return hooks.ensure_active_conversation(brain);
}

void offer_long_task_for_phrase(brain::Brain& brain, const RouterHooks& hooks, const std::string& text) {
  if (!long_task_offers_on(brain::read_settings_document(brain.store()))) return;
  const std::string conv = active_conversation(brain, hooks);
  if (const auto task = load_long_task(brain, conv); task && is_open(task->status)) return;
  offer_long_task(brain, conv, text, "user_phrase");
}

}  // namespace

boost::asio::awaitable<void> handle_chat_message(std::shared_ptr<brain::Brain> brain, bj::object message) {
  const auto hooks = router_hooks(*brain);
  if (hooks->hold_chat_for_tamsel(*brain, message)) co_return;

  const std::string text = read_text_field(message, "text");
  bj::array images = read_list_field(message, "images");
  {
    auto op = hooks->handle_slash_command(brain, text, images);
    if (co_await std::move(op)) co_return;
  }

  const std::string conv = active_conversation(*brain, *hooks);
  if (!conv.empty() && agent::conversation_has_run(*brain, conv)) {
    const agent::RunRefusal busy{agent::RunRefusal::Kind::held, agent::RunClaim::conversation(conv), {}};
    post_ui_message(*brain, bj::object{{"type", "info"},
                                       {"level", "notice"},
                                       {"conv", conv},
                                       {"text", agent::describe_run_refusal(busy)}});
    co_return;
  }

  if (mentions_long_task(text)) offer_long_task_for_phrase(*brain, *hooks, text);

  {
    const auto active = store::read_local_store_value(brain->store(), "activeConversationId");
    hooks->note_cognitive_request(*brain, text,
                                  active.is_string() ? std::optional<std::string>(active.get_string()) : std::nullopt);
  }

  agent::spawn_agent_run(brain, text, std::move(images), chat_run_request(message, conv));
}

}  // namespace cvn::chat
