#include "brain/chat/outgoing.hpp"

#include <algorithm>
#include <limits>

#include <boost/json/object.hpp>

#include "brain/agent/run_registry.hpp"
#include "brain/brain.hpp"
#include "brain/chat/cognitive_observe.hpp"
#include "brain/chat/notices.hpp"
#include "brain/chat/remote_mirror.hpp"
#include "brain/chat/router_hooks.hpp"
#include "brain/chat/sidepanel_port.hpp"
#include "common/ids.hpp"
#include "rt/scope.hpp"

namespace cvn::chat {

namespace bj = boost::json;

bool is_chat_event_type(std::string_view type) {
  return std::ranges::find(kChatEventTypes, type) != kChatEventTypes.end();
}

namespace {

std::string_view type_of(const bj::value& message) {
  const auto* o = message.if_object();
  if (!o) return {};
  const auto* t = o->if_contains("type");
  if (!t || !t->is_string()) return {};
  return t->get_string();
}

bool conv_absent_or_null(const bj::object& o) {
  const auto* c = o.if_contains("conv");
  return !c || c->is_null();
}

void saturating_add(std::uint32_t& counter) {
  if (counter < std::numeric_limits<std::uint32_t>::max()) ++counter;
}

}  // namespace

bj::value stamp_chat_event_conv(bj::value message, const std::optional<std::string>& conversation) {
  auto* o = message.if_object();
  if (conversation && o && is_chat_event_type(type_of(message)) && conv_absent_or_null(*o)) (*o)["conv"] = *conversation;
  return message;
}

bj::value stamp_orrin_conv(bj::value message, const std::optional<std::string>& conversation) {
  auto* o = message.if_object();
  if (!conversation || !conversation->starts_with("orrin:") || !o) return message;
  const auto type = type_of(message);
  if (type.starts_with("orrin_") || type == "runs" || !conv_absent_or_null(*o)) return message;
  (*o)["conv"] = *conversation;
  return message;
}

bool is_orrin_conversation_message(const bj::value& message) {
  const auto* o = message.if_object();
  if (!o) return false;
  const auto* c = o->if_contains("conv");
  return c && c->is_string() && c->get_string().starts_with("orrin:");
}

bool running_light_on(brain::Brain& brain) { return brain.state<RunningLight>().on.load(); }

void set_running_light_wake(brain::Brain& brain, std::function<void()> wake) {
  auto& light = brain.state<RunningLight>();
  std::lock_guard lock(light.mutex);
  light.wake = std::move(wake);
}

void count_tamsel_tool_event(TamselChatRun& run, const bj::value& message) {
  if (type_of(message) != "tool") return;
  saturating_add(run.tool_calls);
  const auto* id = message.as_object().if_contains("id");
  if (id && id->is_string() && id->get_string().starts_with("ravik-")) saturating_add(run.adviser_tool_calls);
}

namespace {

// An Orrin conversation's messages never reach a page.
void consume_orrin_message(brain::Brain& brain, const RouterHooks& hooks, const bj::object& message,
                           std::string_view type) {
  if (type == "running") {
    const auto* value = message.if_contains("value");
    if (!value || !value->is_bool() || value->get_bool()) return;
    auto& wakes = brain.state<RunnerWakes>();
    wakes.orrin.notify_one();
    if (wakes.tamsel_started.load()) wakes.tamsel.notify_one();
    return;
  }
  if (type != "confirm") return;
  const auto* id = message.if_contains("id");
  if (!id || !id->is_string()) return;
  const std::string approval_id(id->get_string());
  std::optional<std::optional<std::string>> conv;
  {
    auto& pending = brain.state<PendingApprovals>();
    std::lock_guard lock(pending.mutex);
    if (auto it = pending.entries.find(approval_id); it != pending.entries.end()) conv = it->second.conversation;
  }
  if (!conv || !*conv || !(*conv)->starts_with("orrin:")) return;
  if (hooks.approval_wait_exists(brain, approval_id)) return;
  // No page would ever show this card: answer it as denied.
  hooks.resolve_tool_approval(brain, approval_id, false, false, 0, std::nullopt, "orrin");
}

void switch_running_light(brain::Brain& brain, const bj::object& message) {
  const auto* value = message.if_contains("value");
  bool on = value && value->is_bool() && value->get_bool();
  // The light stays on while any run still works.
  if (!on && agent::any_agent_runs(brain)) on = true;
  auto& light = brain.state<RunningLight>();
  if (light.on.exchange(on) == on) return;
  std::function<void()> wake;
  {
    std::lock_guard lock(light.mutex);
    wake = light.wake;
  }
  if (wake) wake();
}

void mirror_to_tamsel_log(brain::Brain& brain, const RouterHooks& hooks, const bj::value& message,
                          std::string_view type) {
  auto& link = brain.state<TamselChatLink>();
  std::string run_id, issue_id, agent_id;
  {
    std::lock_guard lock(link.run_mutex);
    if (!link.run) return;
    if (type == "decision" || type == "decision_outcome") {
      const auto* conv = message.as_object().if_contains("conv");
      if (!conv || !conv->is_string() || conv->get_string() != "tamsel:" + link.run->run_id) return;
    }
    count_tamsel_tool_event(*link.run, message);
    run_id = link.run->run_id;
    issue_id = link.run->issue_id;
    agent_id = link.run->agent_id;
  }
  auto lines = hooks.tamsel_log_lines(message, common::now_unix_millis());
  if (lines.empty()) return;
  {
    std::lock_guard lock(link.log_mutex);
    if (link.log)
      for (const auto& line : lines) link.log->push({run_id, line});
  }
  for (auto& line : lines) {
    post_ui_message(brain, bj::object{{"type", "tamsel_run"},
                                      {"runId", run_id},
                                      {"issueId", issue_id},
                                      {"agentId", agent_id},
                                      {"phase", "log"},
                                      {"line", std::move(line)}});
  }
}

void mark_tamsel_sub_agent(brain::Brain& brain) {
  auto& link = brain.state<TamselChatLink>();
  std::string run_id;
  {
    std::lock_guard lock(link.run_mutex);
    if (!link.run) return;
    run_id = link.run->run_id;
  }
  if (rt::scope_value<CurrentTamselRunId>() != run_id) return;
  std::lock_guard lock(link.turn_mutex);
  if (link.turn_run_id == run_id) link.turn_used_sub_agent = true;
}

}  // namespace

void post_ui_message(brain::Brain& brain, bj::value message) {
  auto conversation = agent::run_conversation_id(brain, agent::current_run_id());
  route_ui_message(brain, std::move(message), std::move(conversation));
}

void route_ui_message(brain::Brain& brain, bj::value message, std::optional<std::string> conversation) {
  message = stamp_chat_event_conv(std::move(message), conversation);
  message = stamp_orrin_conv(std::move(message), conversation);
  const auto hooks = router_hooks(brain);
  const std::string type(type_of(message));

  if (is_orrin_conversation_message(message)) {
    consume_orrin_message(brain, *hooks, message.as_object(), type);
    return;
  }

  if (type == "running" && conv_absent_or_null(message.as_object()) && agent::current_run_id())
    message.as_object()["scope"] = "run";

  deliver_to_side_panel(brain, message);

  hooks->mirror_to_remote_session(brain, message);
  const bool stopped = agent::current_run_stop_requested(brain);
  mirror_remote_turn(brain, message, conversation, stopped);

  if (type == "running") switch_running_light(brain, message.as_object());

  observe_ui_message(brain, message);

  if (type == "running") {
    const auto* value = message.as_object().if_contains("value");
    auto& wakes = brain.state<RunnerWakes>();
    if (value && value->is_bool() && !value->get_bool() && wakes.tamsel_started.load()) wakes.tamsel.notify_one();
  } else if (type == "sub_agent_start") {
    mark_tamsel_sub_agent(brain);
  } else if (type == "tool" || type == "info" || type == "decision" || type == "tool_result" ||
             type == "decision_outcome" || type == "cli_log") {
    mirror_to_tamsel_log(brain, *hooks, message, type);
  }
}

}  // namespace cvn::chat
