#include "brain/chat/router.hpp"

#include <cmath>

#include "brain/agent/run_registry.hpp"
#include "brain/brain.hpp"
#include "brain/chat/chat_path.hpp"
#include "brain/chat/notices.hpp"
#include "brain/chat/outgoing.hpp"
#include "brain/chat/router_handlers.hpp"
#include "brain/chat/router_hooks.hpp"
#include "brain/settings/settings_store.hpp"
#include "common/json_convert.hpp"
#include "common/log.hpp"
#include "rt/runtime.hpp"
#include "rt/spawn.hpp"
#include "store/shortcuts.hpp"

namespace cvn::chat {

namespace bj = boost::json;

inline constexpr std::uint32_t kMaxApprovalMinutes = 1440;
inline constexpr std::string_view kScreenShareStopReason = "stopped on the computer";

std::string read_text_field(const bj::object& message, std::string_view key) {
  const auto* v = message.if_contains(key);
  return v ? json_value_as_string(*v) : std::string();
}

bool read_truthy_field(const bj::object& message, std::string_view key) {
  const auto* v = message.if_contains(key);
  return v && json_value_is_truthy(*v);
}

bj::array read_list_field(const bj::object& message, std::string_view key) {
  const auto* v = message.if_contains(key);
  return v && v->is_array() ? v->get_array() : bj::array();
}

std::uint32_t read_confirm_minutes(const bj::object& message) {
  const auto* v = message.if_contains("minutes");
  if (!v) return 0;
  std::uint64_t minutes = 0;
  if (v->is_uint64()) {
    minutes = v->get_uint64();
  } else if (v->is_int64()) {
    if (v->get_int64() < 0) return 0;
    minutes = static_cast<std::uint64_t>(v->get_int64());
  } else if (v->is_double()) {
    // A whole float counts as that number; fractions and negatives as none.
    const double d = v->get_double();
    if (!(d >= 0) || std::floor(d) != d) return 0;
    minutes = d >= static_cast<double>(kMaxApprovalMinutes) ? kMaxApprovalMinutes : static_cast<std::uint64_t>(d);
  } else {
    return 0;
  }
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(minutes, kMaxApprovalMinutes));
}

namespace {

bool ux_asks_enabled(brain::Brain& brain) {
  const auto settings = brain::read_settings_document(brain.store());
  const auto* v = settings.if_contains("uxAsks");
  return v && v->is_bool() && v->get_bool();
}

void stop_everything(brain::Brain& brain, const RouterHooks& hooks) {
  hooks.stop_cognitive_work(brain);
  agent::stop_agent_runs(brain, agent::RunSelector::every());
  hooks.stop_all_graph_runs(brain);
  hooks.stop_orrin_chat_turn(brain);
  hooks.pause_retrieval_indexing(brain);
}

void handle_stop(brain::Brain& brain, const RouterHooks& hooks, const bj::object& message) {
  if (auto conv = read_text_field(message, "conv"); !conv.empty()) {
    agent::stop_agent_runs(brain, agent::RunSelector::of_conversation(std::move(conv)));
    return;
  }
  if (read_truthy_field(message, "active")) {
    const auto active = store::read_local_store_value(brain.store(), "activeConversationId");
    if (active.is_string() && !active.get_string().empty())
      agent::stop_agent_runs(brain, agent::RunSelector::of_conversation(std::string(active.get_string())));
    return;
  }
  stop_everything(brain, hooks);
}

void handle_confirm_response(brain::Brain& brain, const RouterHooks& hooks, const bj::object& message) {
  std::optional<bool> control;
  if (const auto* c = message.if_contains("control"); c && c->is_bool()) control = c->get_bool();
  hooks.resolve_tool_approval(brain, read_text_field(message, "id"), read_truthy_field(message, "approved"),
                              read_truthy_field(message, "always"), read_confirm_minutes(message), control, "local");
}

boost::asio::awaitable<void> handle_take_over(std::shared_ptr<brain::Brain> brain, const RouterHooks& hooks,
                                              const bj::object& message, bool take) {
  const std::string run_id = read_text_field(message, "id");
  if (!take) hand_back_errand_run(*brain, run_id);
  if (run_id.empty()) co_return;
  const bool changed = agent::set_run_taken_over(*brain, run_id, take);
  if (!take || !changed) co_return;
  auto op = hooks.activate_run_tab(brain, run_id);
  co_await std::move(op);
}

void handle_remember_page(const std::shared_ptr<brain::Brain>& brain) {
  // The router itself uses the person's browser, shared with foreground runs.
  if (auto refused = agent::claim_run_resource(*brain, agent::RunClaim::browser_session("shared"))) {
    post_ui_message(*brain, bj::object{{"type", "info"}, {"text", *refused}});
    return;
  }
  rt::spawn(brain->runtime(), remember_page_notice_task(brain), "remember page");
}

void handle_studio_tools(brain::Brain& brain, const RouterHooks& hooks, const bj::object& message) {
  auto specs = read_list_field(message, "specs");
  if (specs.empty()) {
    hooks.close_studio_tools(brain);
  } else {
    hooks.open_studio_tools(brain, read_text_field(message, "surface"), read_text_field(message, "projectId"), specs);
  }
}

void handle_studio_result(brain::Brain& brain, const RouterHooks& hooks, const bj::object& message) {
  const auto* note = message.if_contains("note");
  bj::object result{{"ok", read_truthy_field(message, "ok")}, {"note", note ? *note : bj::value(nullptr)}};
  hooks.deliver_studio_result(brain, read_text_field(message, "id"), std::move(result));
}

}  // namespace

boost::asio::awaitable<void> ui_message_router(std::shared_ptr<brain::Brain> brain, bj::value message) {
  static const bj::object empty;
  const bj::object& msg = message.is_object() ? message.get_object() : empty;
  const std::string type = read_text_field(msg, "type");
  const auto hooks = router_hooks(*brain);

  if (type.size() >= 10 && type.starts_with("cognitive_")) {
    auto op = hooks->handle_cognitive_request(brain, msg);
    const bool handled = co_await std::move(op);
    if (!handled) post_ui_info(*brain, std::string(kUnknownCognitiveRequest), "notice");
    co_return;
  }

  if (type == "chat") {
    auto op = handle_chat_message(brain, msg);
    co_await std::move(op);
  } else if (type == "stop") {
    handle_stop(*brain, *hooks, msg);
  } else if (type == "stop_all") {
    stop_everything(*brain, *hooks);
  } else if (type == "confirm_response") {
    handle_confirm_response(*brain, *hooks, msg);
  } else if (type == "replay_confirms") {
    if (ux_asks_enabled(*brain)) {
      const std::string conv = read_text_field(msg, "conv");
      replay_pending_cards(*brain, conv.empty() ? std::nullopt : std::optional<std::string>(conv));
    }
  } else if (type == "notify_ask") {
    if (ux_asks_enabled(*brain)) {
      auto op = handle_notify_ask(brain, msg);
      co_await std::move(op);
    }
  } else if (type == "take_over" || type == "hand_back") {
    auto op = handle_take_over(brain, *hooks, msg, type == "take_over");
    co_await std::move(op);
  } else if (type == "remember_page") {
    handle_remember_page(brain);
  } else if (type == "ide_focus") {
    hooks->set_ide_focus(*brain, msg);
  } else if (type == "tamsel_focus") {
    set_tamsel_focus(*brain, msg);
  } else if (type == "studio_tools") {
    handle_studio_tools(*brain, *hooks, msg);
  } else if (type == "studio_result") {
    handle_studio_result(*brain, *hooks, msg);
  } else if (type == "get_tool_image") {
    rt::spawn(brain->runtime(), hooks->serve_tool_image(brain, msg), "tool image");
  } else if (type == "stop_screen_share") {
    hooks->stop_screen_share(*brain, kScreenShareStopReason);
  } else if (auto it = hooks->handlers.find(type); it != hooks->handlers.end() && it->second) {
    auto op = it->second(brain, msg);
    co_await std::move(op);
  }
}

boost::asio::awaitable<void> run_ui_router(std::shared_ptr<brain::Brain> brain, rt::QueueReceiver<bj::value> queue) {
  co_await brain->wait_until_started();
  for (;;) {
    auto next = co_await queue.pop();
    if (!next) break;
    try {
      auto op = ui_message_router(brain, std::move(*next));
      co_await std::move(op);
    } catch (const std::exception& e) {
      // One message's fault never ends the panel's session.
      log::write("chat", "ui message failed: {}", e.what());
    }
  }
}

}  // namespace cvn::chat
