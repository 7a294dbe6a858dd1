// The chat and conversation tools: they post the side panel's own messages
// to the chat router and watch the run registry and the stored
// conversations; they never run a turn themselves.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <fmt/format.h>

#include "brain/agent/run_registry.hpp"
#include "brain/brain.hpp"
#include "brain/chat/conversation_load.hpp"
#include "brain/chat/conversations.hpp"
#include "brain/chat/router.hpp"
#include "common/json_convert.hpp"
#include "common/text.hpp"
#include "mcp/app_tool_hooks.hpp"
#include "mcp/app_tools.hpp"
#include "rt/time.hpp"
#include "store/shortcuts.hpp"

namespace bj = boost::json;

namespace cvn::mcp {

namespace {

constexpr std::array<std::string_view, 6> kChatTools = {"app_chat",      "app_stop",     "app_chats",
                                                        "app_read_chat", "app_open_chat", "app_new_chat"};

// A number argument read leniently: finite and above 0, its whole part
// capped at `most`; else `fallback`.
std::int64_t whole_limit(const bj::object &args, std::string_view key, std::int64_t fallback, std::int64_t most) {
  const auto *v = args.if_contains(key);
  if (!v) return fallback;
  const double n = json_value_to_f64(*v);
  if (!std::isfinite(n) || n <= 0) return fallback;
  return static_cast<std::int64_t>(std::min(std::trunc(n), static_cast<double>(most)));
}

std::string stored_active_id(brain::Brain &brain) {
  const auto v = store::read_local_store_value(brain.store(), "activeConversationId");
  return v.is_string() ? std::string(v.get_string()) : std::string();
}

boost::asio::awaitable<void> post_to_router(brain::Brain &brain, bj::object message) {
  auto handled = chat::ui_message_router(brain.shared_from_this(), std::move(message));
  co_await std::move(handled);
}

std::string_view text_of(const bj::object &o, std::string_view key) {
  const auto *v = o.if_contains(key);
  return v && v->is_string() ? std::string_view(v->get_string()) : std::string_view();
}

boost::asio::awaitable<AppToolOutcome> app_chat(brain::Brain &brain, const bj::object &args) {
  const std::string text = app_tool_str_arg(args, "text");
  if (text.empty()) co_return app_tool_error("app_chat needs some text to send.");
  const std::string conversation = chat::ensure_active_conversation(brain.store());
  if (agent::conversation_has_run(brain, conversation))
    co_return app_tool_error("Corvane is still answering in this chat. Wait for it, or call app_stop first.");
  const std::size_t before = chat::load_conversation_messages(brain, conversation).size();

  bj::object message{{"type", "chat"}, {"text", text}, {"origin", "external"}};
  if (auto agent = app_tool_str_arg(args, "agent"); !agent.empty()) message["agent"] = std::move(agent);
  co_await post_to_router(brain, std::move(message));

  if (const auto *wait = args.if_contains("wait"); wait && !json_value_is_truthy(*wait))
    co_return app_tool_ok(fmt::format("Sent to conversation {}.", conversation));

  const std::int64_t limit = whole_limit(args, "timeoutSeconds", 300, 1800);
  const auto poll = brain.state<AppToolTimings>().chat_poll;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit);
  while (agent::conversation_has_run(brain, conversation) && std::chrono::steady_clock::now() < deadline)
    co_await rt::sleep(poll);
  if (agent::conversation_has_run(brain, conversation))
    co_return app_tool_ok(fmt::format(
        "The turn is still running after {}s. Call app_state to watch it, app_read_chat to read what it has said so "
        "far, or app_stop to end it.",
        limit));

  const std::string now_active = stored_active_id(brain);
  if (now_active.empty() || now_active == conversation) {
    const auto messages = chat::load_conversation_messages(brain, conversation);
    const bj::array after(messages.begin() + static_cast<std::ptrdiff_t>(std::min(before, messages.size())),
                          messages.end());
    co_return app_tool_ok(summarize_turn_answer(after));
  }
  const auto other = chat::load_conversation_messages(brain, now_active);
  const std::size_t from = other.size() > 6 ? other.size() - 6 : 0;
  const bj::array last(other.begin() + static_cast<std::ptrdiff_t>(from), other.end());
  co_return app_tool_ok(fmt::format("(the conversation changed to {})\n\n{}", now_active, summarize_turn_answer(last)));
}

boost::asio::awaitable<AppToolOutcome> app_stop(brain::Brain &brain) {
  if (!agent::any_agent_runs(brain)) co_return app_tool_ok("Nothing was running.");
  bj::object stop{{"type", "stop"}};
  co_await post_to_router(brain, std::move(stop));
  co_return app_tool_ok("Stopped.");
}

AppToolOutcome app_chats(brain::Brain &brain) {
  const auto active = store::read_local_store_value(brain.store(), "activeConversationId");
  bj::array chats;
  for (const auto &c : store::read_conversations(brain.store())) {
    const auto *o = c.if_object();
    const bj::object empty;
    const auto &conv = o ? *o : empty;
    const auto get = [&](std::string_view key) {
      const auto *v = conv.if_contains(key);
      return v ? *v : bj::value(nullptr);
    };
    const auto *id = conv.if_contains("id");
    const bool is_active = active.is_string() && id && id->is_string() && id->get_string() == active.get_string();
    chats.push_back(bj::object{{"id", get("id")}, {"title", get("title")}, {"updatedAt", get("updatedAt")},
                               {"active", is_active}});
  }
  return app_tool_json(bj::object{{"chats", std::move(chats)}});
}

bj::object chat_message_view(const bj::value &message) {
  const auto *o = message.if_object();
  const bj::object empty;
  const auto &m = o ? *o : empty;
  if (text_of(m, "role") == "tool") {
    bj::array tools;
    if (const auto *results = m.if_contains("results"); results && results->is_array())
      for (const auto &r : results->get_array())
        if (const auto *ro = r.if_object())
          if (const auto *n = ro->if_contains("name"); n && n->is_string()) tools.push_back(*n);
    return bj::object{{"role", "tool"}, {"tools", std::move(tools)}};
  }
  const auto *text = m.if_contains("text");
  return bj::object{{"role", text_of(m, "role")}, {"text", text ? *text : bj::value(nullptr)}};
}

AppToolOutcome app_read_chat(brain::Brain &brain, const bj::object &args) {
  std::string id = app_tool_str_arg(args, "id");
  if (id.empty()) id = chat::ensure_active_conversation(brain.store());
  const std::int64_t limit = whole_limit(args, "limit", 20, 200);
  const auto messages = chat::load_conversation_messages(brain, id);
  if (messages.empty()) return app_tool_ok(fmt::format("Conversation {} has no messages.", id));
  const std::size_t take = std::min(static_cast<std::size_t>(limit), messages.size());
  bj::array views;
  for (std::size_t i = messages.size() - take; i < messages.size(); ++i) views.push_back(chat_message_view(messages[i]));
  return app_tool_json(bj::object{{"id", id}, {"messages", std::move(views)}});
}

boost::asio::awaitable<AppToolOutcome> app_open_chat(brain::Brain &brain, const bj::object &args) {
  const std::string id = app_tool_str_arg(args, "id");
  if (id.empty()) co_return app_tool_error("app_open_chat needs a conversation id — app_chats lists them.");
  const auto conversations = store::read_conversations(brain.store());
  if (!chat::find_conversation(conversations, id)) co_return app_tool_error(fmt::format("There is no conversation {}.", id));
  bj::object open{{"type", "switch_chat"}, {"id", id}};
  co_await post_to_router(brain, std::move(open));
  co_return app_tool_ok(fmt::format("Switched to conversation {}.", id));
}

boost::asio::awaitable<AppToolOutcome> app_new_chat(brain::Brain &brain) {
  bj::object fresh{{"type", "new_chat"}};
  co_await post_to_router(brain, std::move(fresh));
  co_return app_tool_ok(fmt::format("Started a new conversation ({}).", stored_active_id(brain)));
}

}  // namespace

bool is_app_chat_tool(std::string_view name) {
  return std::find(kChatTools.begin(), kChatTools.end(), name) != kChatTools.end();
}

std::string summarize_turn_answer(const bj::array &messages) {
  std::vector<std::string> answers;
  std::vector<std::string> tools;
  for (const auto &message : messages) {
    const auto *m = message.if_object();
    if (!m) continue;
    const auto role = text_of(*m, "role");
    if (role == "assistant") {
      if (const auto *t = m->if_contains("text"); t && t->is_string()) {
        auto trimmed = common::trim_unicode(t->get_string(), common::InvalidBytes::keep);
        if (!trimmed.empty()) answers.push_back(std::move(trimmed));
      }
    } else if (role == "tool") {
      const auto *results = m->if_contains("results");
      if (!results || !results->is_array()) continue;
      for (const auto &r : results->get_array()) {
        const auto *ro = r.if_object();
        const auto name = ro ? text_of(*ro, "name") : std::string_view();
        if (!name.empty() && std::find(tools.begin(), tools.end(), name) == tools.end()) tools.emplace_back(name);
      }
    }
  }
  std::string text = answers.empty() ? std::string("The turn ended without a written answer.")
                                     : fmt::format("{}", fmt::join(answers, "\n\n"));
  if (!tools.empty()) text += fmt::format("\n\n(tools used: {})", fmt::join(tools, ", "));
  return text;
}

boost::asio::awaitable<AppToolOutcome> execute_app_chat_tool(brain::Brain &brain, const std::string &name,
                                                             const bj::object &args) {
  if (name == "app_chat") {
    auto op = app_chat(brain, args);
    co_return co_await std::move(op);
  }
  if (name == "app_stop") {
    auto op = app_stop(brain);
    co_return co_await std::move(op);
  }
  if (name == "app_chats") co_return app_chats(brain);
  if (name == "app_read_chat") co_return app_read_chat(brain, args);
  if (name == "app_open_chat") {
    auto op = app_open_chat(brain, args);
    co_return co_await std::move(op);
  }
  auto op = app_new_chat(brain);
  co_return co_await std::move(op);
}

}  // namespace cvn::mcp
