// The governed path of one tool call: announce it, judge it by the
// person's rules and the gates of the modules that own the tool, ask the
// person where that is the verdict, check again after the answer (the rules
// may have changed meanwhile), guard Orrin's steps, then hand the call to
// the desktop-control stage, which runs the dispatcher.
#include <algorithm>
#include <chrono>

#include "brain/agent/run_registry.hpp"
#include "brain/brain.hpp"
#include "brain/chat/outgoing.hpp"
#include "brain/tools/confirmation_cards.hpp"
#include "brain/tools/system_actions.hpp"
#include "brain/tools/tool_execution.hpp"
#include "brain/tools/tool_families.hpp"
#include "common/ids.hpp"
#include "rt/scope.hpp"

// Asio frees its coroutine frames with the function that matches their
// aligned allocation; GCC 12 cannot see through that pairing and warns falsely.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace cvn::tools {

namespace asio = boost::asio;
namespace bj = boost::json;
using brain::PermissionDecision;

namespace {

constexpr std::string_view kNotApproved = "The user did not approve this action. Ask the user how to proceed.";

constexpr std::array<std::string_view, 5> kScreenGestures = {"system_click", "system_scroll", "system_press_keys",
                                                             "system_drag", "system_draw"};

// The level so far and the reason of the last gate that denied with one.
struct Verdict {
  PermissionDecision level = PermissionDecision::allow;
  std::optional<std::string> reason;

  void combine(const GateWord& word) {
    level = std::max(level, word.level);
    if (word.level == PermissionDecision::deny && word.reason) reason = word.reason;
  }
};

// What the UI is told about one call.
struct CallEvents {
  brain::Brain& brain;
  const brain::AgentSelector& selector;
  const providers::ToolCall& call;
  std::string label;
  bool on;

  void stamp_agent(bj::object& m) const {
    if (selector.kind == brain::AgentSelector::Kind::none) m["agent"] = "";
    if (selector.kind == brain::AgentSelector::Kind::named) m["agent"] = selector.id;
  }
  void announce() const {
    if (!on) return;
    bj::object m{{"type", "tool"}, {"id", call.id}, {"name", call.name}, {"args", call.args}, {"label", label}};
    stamp_agent(m);
    chat::post_ui_message(brain, std::move(m));
  }
  void refused(std::string_view shown) const {
    if (!on) return;
    bj::object m{{"type", "tool_result"}, {"id", call.id}, {"name", call.name}, {"result", shown},
                 {"rejected", true},      {"label", label}};
    stamp_agent(m);
    chat::post_ui_message(brain, std::move(m));
  }
  void finished(const ToolResult& result) const {
    if (!on) return;
    bj::object m{{"type", "tool_result"}, {"id", call.id}, {"name", call.name}, {"result", result.text},
                 {"label", label}};
    if (result.image) {
      const auto* img = result.image->if_object();
      const auto text = [img](std::string_view key) {
        const auto* v = img ? img->if_contains(key) : nullptr;
        return v && v->is_string() ? std::string(v->get_string()) : std::string();
      };
      m["imageDataUrl"] = "data:" + text("mediaType") + ";base64," + text("data");
    }
    stamp_agent(m);
    chat::post_ui_message(brain, std::move(m));
  }
};

ToolResult refusal(const CallEvents& events, std::string text, std::optional<std::string_view> shown = {}) {
  events.refused(shown ? *shown : std::string_view(text));
  return ToolResult{.id = events.call.id, .name = events.call.name, .text = std::move(text), .blocked = true};
}

std::string denied_text(std::string_view name, const std::optional<std::string>& reason, std::string_view host) {
  const std::string head = "This action (" + std::string(name) + ") is denied";
  if (reason) return head + ": " + *reason;
  if (!host.empty()) return head + " by the user's permission rules on " + std::string(host) + ".";
  return head + " by the user's permission rules.";
}

bool has_member(const bj::value& args, std::string_view key) {
  const auto* o = args.if_object();
  return o && o->contains(key);
}

// A wait that watches the page must be let read it.
asio::awaitable<std::optional<std::string>> watch_refusal(brain::Brain& brain, const bj::value& args,
                                                          const std::vector<brain::PermissionRule>& policy) {
  const bool text = has_member(args, "until_text") || has_member(args, "until_gone");
  const bool url = has_member(args, "until_url");
  if (!text && !url) co_return std::nullopt;
  auto host_of_tab = browser_action_host(brain, "read_page", bj::object{});
  const std::string host = co_await std::move(host_of_tab);
  const auto allows = [&](std::string_view tool) {
    return brain::match_permission_rules(policy, tool, host) == PermissionDecision::allow;
  };
  if ((!text || allows("read_page")) && (!url || allows("get_current_url"))) co_return std::nullopt;
  co_return "The rules for " + (host.empty() ? std::string("this page") : host) +
      " don't let me read it, so I can't watch it. Wait a number of seconds instead, without until_text, until_gone "
      "or until_url.";
}

}  // namespace

asio::awaitable<ToolResult> run_governed_tool(brain::Brain& brain, brain::AgentSelector selector,
                                              providers::ToolCall call, bj::object settings, bool post_tool_events,
                                              GovernedBody body) {
  const auto hooks = governed_hooks(brain);
  const CallEvents events{brain, selector, call, indexed_element_label(brain, call).value_or(""), post_tool_events};
  const std::string& name = call.name;

  // A. announce and target
  events.announce();
  auto resolve = resolve_relative_navigation(brain, name, call.args);
  bj::value args = co_await std::move(resolve);
  auto host_of = browser_action_host(brain, name, args);
  const std::string host = co_await std::move(host_of);
  const auto agent = brain::selected_agent_id(brain, selector);
  const bool persona = agent::is_current_run_orrin(brain);

  // B. the verdict: every gate is asked, in order
  const auto policy = brain::resolve_permission_policy(brain, selector);
  Verdict verdict{brain::match_permission_rules(policy, name, host), std::nullopt};
  if (auto mcp = hooks->resolve_mcp_tool(brain, name)) verdict.combine(*mcp);
  if (name.starts_with("site__")) verdict.combine(hooks->site_tool_gate(brain, name, args));
  std::optional<HubEntry> hub_entry;
  const bool hub_tool = is_hub_mcp_tool(brain, name);
  if (hub_tool) {
    auto hub = hooks->hub_tool_gate(brain, name, verdict.level);
    verdict.level = hub.level;
    hub_entry = std::move(hub.entry);
    if (hub.level == PermissionDecision::deny && hub.reason) verdict.reason = std::move(hub.reason);
  }
  bool governed_ask = false;
  const auto grant = hooks->device_grant_gate(brain, agent, name, args);
  if (grant.level == PermissionDecision::deny) {
    verdict.level = PermissionDecision::deny;
    if (grant.reason) verdict.reason = grant.reason;
  } else if (grant.level == PermissionDecision::ask) {
    governed_ask = true;
    verdict.combine(grant);
  }
  const bool needs_card = hooks->orrin_step_needs_card(brain, name, verdict.level, policy);
  verdict.combine(hooks->orrin_tool_gate(brain, name, args));

  // C. deny
  if (verdict.level == PermissionDecision::deny) co_return refusal(events, denied_text(name, verdict.reason, host));

  // D. a wait that watches the page
  if (name == "wait") {
    auto check = watch_refusal(brain, args, policy);
    if (auto refused = co_await std::move(check)) co_return refusal(events, std::move(*refused));
  }

  bool asked = false;
  bool always = false;
  const auto gate_approved = rt::scope_value<ApprovedByRemoteGate>();
  if (verdict.level == PermissionDecision::ask && !(gate_approved && *gate_approved)) {
    // E. ask
    asked = true;
    bj::object action{{"name", name}, {"args", args}, {"label", events.label}};
    if (governed_ask) action["governedAsk"] = true;
    std::optional<std::chrono::seconds> limit;
    if (hub_entry) {
      action["plugin"] = bj::object{{"name", hub_entry->plugin}, {"class", hub_entry->plugin_class}};
      if (hub_entry->card_has_limit && !in_employee_run()) limit = std::chrono::seconds(hub_entry->seconds);
    }
    ConfirmAnswer answer;
    if (persona) {
      auto ask = hooks->ask_orrin_approval(brain, std::move(action), host, needs_card);
      answer = co_await std::move(ask);
    } else if (limit) {
      auto ask = request_confirmation(brain, common::new_uuid_v4(), std::move(action), host, *limit);
      answer = co_await std::move(ask);
    } else {
      auto ask = ask_person(brain, std::move(action), host);
      answer = co_await std::move(ask);
    }
    if (!answer.approved)
      co_return refusal(events, take_current_run_decline_note(brain).value_or(std::string(kNotApproved)),
                        "Rejected by user");
    always = answer.always;
    if (always && !host.empty()) set_site_permission(brain, host, "auto");

    // F. the rules again, fresh: only a deny stops the call now
    const auto fresh = brain::resolve_permission_policy(brain, selector);
    Verdict again{brain::match_permission_rules(fresh, name, host), std::nullopt};
    if (auto mcp = hooks->resolve_mcp_tool(brain, name)) again.combine(*mcp);
    if (name.starts_with("site__")) {
      auto site = hooks->site_tool_gate(brain, name, args);
      if (site.level == PermissionDecision::deny) again.combine(site);
    }
    auto regrant = hooks->device_grant_gate(brain, agent, name, args);
    if (regrant.level == PermissionDecision::deny) again.combine(regrant);
    if (again.level == PermissionDecision::deny)
      co_return refusal(events, again.reason.value_or("This action (" + name +
                                                       ") was blocked because access was revoked before execution."));
    if (hub_tool) hooks->remember_hub_tool_approval(brain, name, always);
    if (name.starts_with("site__")) hooks->record_site_tool_approval(brain, name, args);
  }

  // G. Orrin's step guard, for a persona step that went through a card
  bool claimed = false;
  if (persona && asked) {
    providers::ToolCall step{call.id, name, args, std::nullopt};
    auto guard_op = hooks->guard_orrin_step(brain, std::move(step));
    auto guard = co_await std::move(guard_op);
    if (guard.refusal) co_return refusal(events, std::move(*guard.refusal));
    if (guard.args) args = std::move(*guard.args);
    claimed = guard.claimed;
  }

  // H. no picture of the screen unless the rules allow one outright
  if (std::ranges::find(kScreenGestures, name) != kScreenGestures.end() &&
      brain::match_permission_rules(policy, "screenshot_desktop", "") != PermissionDecision::allow)
    settings["_noScreenPicture"] = true;

  // I. run
  providers::ToolCall ran{call.id, name, args, std::nullopt};
  auto stage = body ? body(brain, name, std::move(args), std::move(settings))
                    : hooks->desktop_control_permission(brain, name, std::move(args), std::move(settings));
  common::ToolOutput output;
  if (gate_approved) {
    // The gate's approval covers this call only, not the calls its tool makes.
    auto one_call = rt::within(rt::current_scope()->without<ApprovedByRemoteGate>(), std::move(stage));
    output = co_await std::move(one_call);
  } else {
    output = co_await std::move(stage);
  }
  if (claimed) hooks->release_orrin_step(brain, ran);
  auto wrap = hooks->wrap_untrusted_output(brain, std::move(output));
  output = co_await std::move(wrap);

  // J. result
  ToolResult result{.id = call.id,
                    .name = name,
                    .text = std::move(output.text),
                    .image = std::move(output.image),
                    .blocked = output.blocked,
                    .is_error = output.is_error};
  result.blocked = result.blocked || is_system_refusal_text(result.text);
  events.finished(result);
  co_return result;
}

}  // namespace cvn::tools
