#include "brain/cloud/web_request_gate.hpp"

#include <algorithm>
#include <array>

#include <boost/json/array.hpp>
#include <fmt/format.h>

#include "brain/brain.hpp"
#include "brain/cloud/link_settings.hpp"
#include "brain/cloud/link_state.hpp"
#include "brain/cloud/remote_guards.hpp"
#include "brain/cloud/remote_tool_calls.hpp"
#include "brain/cloud/remote_workspaces.hpp"
#include "brain/cloud/web_grants.hpp"
#include "brain/hook_slot.hpp"
#include "brain/providers/list_filters.hpp"
#include "brain/settings/permission_policy.hpp"
#include "brain/settings/settings_store.hpp"
#include "brain/tools/agent_tools.hpp"
#include "brain/tools/computer_tools.hpp"
#include "brain/tools/confirmation_cards.hpp"
#include "brain/tools/governed_hooks.hpp"
#include "brain/tools/tool_execution.hpp"
#include "common/json.hpp"
#include "common/json_convert.hpp"
#include "common/text.hpp"
#include "os_tools/destructive_commands.hpp"
#include "platform/host/host.hpp"
#include "store/store_updates.hpp"

namespace cvn::cloud {

namespace asio = boost::asio;
namespace bj = boost::json;
using brain::PermissionDecision;

namespace {

constexpr std::array<std::string_view, 4> kOrrinRemoteTools = {"app_orrin_start", "app_orrin_list",
                                                               "app_orrin_status", "app_orrin_stop"};
constexpr std::array<std::string_view, 13> kReadOnlyIdeTools = {
    "ide_tree",        "ide_read",       "ide_show",          "ide_search",       "ide_outline",
    "ide_symbols",     "ide_summary",    "ide_git_diff",      "ide_workspace",    "ide_git_status",
    "ide_agent_result", "ide_build_result", "ide_agents_status"};
constexpr std::array<std::string_view, 6> kNeverGranted = {"ide_delete",      "ide_git_sync", "ide_open",
                                                           "ide_run",         "ide_build_start", "ide_build_all"};
constexpr std::array<std::string_view, 3> kCommandTools = {"ide_run", "ide_build_start", "ide_build_all"};
constexpr std::array<std::uint32_t, 3> kGrantMinutes = {15, 60, 240};

constexpr std::string_view kRidaNotShared =
    "Rida Vaziza on this computer is not shared with your web account. The person at this computer can share it in "
    "Rida Vaziza → Multi-Agent → \"Share with my web account\".";
constexpr std::string_view kOrrinNotShared =
    "Orrin on this computer is not shared with your web account. The person at this computer can share it in "
    "Settings → Advanced → Orrin → \"Share Orrin with my web account\" (Orrin must be on).";
constexpr std::string_view kSetOnComputer = "This is set on the computer itself, in the Corvane app.";

constexpr std::array<std::string_view, 74> kTamselWebOps = {
    "snapshot", "watch", "issue.get", "thread.page", "run.get", "approvals.list", "dashboard", "activity.list",
    "agent.get", "spend", "budget.list", "routine.get", "routine.runs", "document.list", "document.get",
    "document.history", "workProduct.list", "workProduct.preview", "search", "similar", "ask", "skill.list",
    "skill.get", "skill.tests", "agent.performance", "templates.list", "template.preview", "company.importPreview",
    "canvas.get", "company.select", "run.stop", "run.yield", "staged.cancel", "issue.create", "issue.update",
    "issue.comment", "issue.review", "issue.release", "issue.archive", "issue.runNow", "issue.markRead", "run.retry",
    "approval.decide", "approval.comment", "agent.upsert", "agent.action", "agent.hireNew", "company.upsert",
    "company.pause", "company.archive", "tamsel.pause", "project.upsert", "goal.upsert", "budget.set",
    "budget.delete", "incident.resolve", "routine.upsert", "routine.action", "document.put", "document.restore",
    "workProduct.add", "workProduct.update", "skill.upsert", "skill.restore", "skill.status", "skill.rollback",
    "skill.delete", "skill.saveInput", "skill.deleteInput", "skill.test", "company.export", "company.import",
    "template.install", "canvas.put"};
constexpr std::array<std::string_view, 5> kTamselLocalOnly = {"workProduct.open", "skill.import", "workProduct.pick",
                                                              "skill.importPick", "skill.export"};



bool truthy_member(const bj::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v && json_value_is_truthy(*v);
}


std::string trimmed_string(const bj::value* v) {
  return v && v->is_string() ? common::trim_unicode(v->get_string(), common::InvalidBytes::replace) : std::string();
}

std::string not_denied_text(std::string_view tool) {
  return fmt::format("This action ({}) is denied by the user's permission rules.", tool);
}

std::string_view approval_title(store::UiLanguage language) {
  switch (language) {
    case store::UiLanguage::german: return "Corvane — deine Zustimmung ist nötig";
    case store::UiLanguage::arabic: return "Corvane — مطلوب موافقتك";
    case store::UiLanguage::english: break;
  }
  return "Corvane — approval needed";
}

void notify_approval_needed(brain::Brain& brain, std::string_view text) {
  auto* host = brain.host();
  if (!host) return;
  (void)host->notify(std::string(approval_title(store::read_ui_language(brain.store()))), one_line_cut(text, 120));
}

std::optional<chat::Uuid> request_uuid(const std::string& id) { return chat::parse_uuid(id); }

void send_message(brain::Brain& brain, const DeviceToServer& message) {
  if (auto sender = device_sender(brain)) sender->send(serialize_device_to_server(message));
}

// Verdict of one code-workspace call.
struct IdeOutcome {
  Status status;
  std::string verdict;
  std::optional<std::string> grant;
};

asio::awaitable<Status> ask_on_card(brain::Brain& brain, const std::string& request_id, std::string message,
                                    bj::value action, std::string refusal, tools::ConfirmAnswer* out = nullptr) {
  send_approval_pending(brain, request_id);
  auto ask = tools::ask_remote_request_approval(brain, std::move(message), std::move(action));
  const auto answer = co_await std::move(ask);
  if (out) *out = answer;
  if (!answer.approved) co_return fail(std::move(refusal));
  co_return ok();
}

std::optional<std::string> project_root_of_ide_call(brain::Brain& brain, const RemoteWorkspaceHooks& hooks,
                                                    std::string_view tool, const bj::value& args) {
  if (tool == "ide_open" || tool == "ide_build_all" || tool == "ide_agent_result" || tool == "ide_build_result")
    return std::nullopt;
  if (tool == "ide_build_stop" || tool == "ide_agent_stop") {
    const auto* v = arg_member(args, tool == "ide_build_stop" ? "build" : "run");
    if (!v || !v->is_string()) return std::nullopt;
    const auto id = trimmed_string(v);
    return tool == "ide_build_stop" ? hooks.find_ide_build_root(brain, id) : hooks.find_ide_agent_run_root(brain, id);
  }
  return hooks.resolve_ide_project_root(brain, args);
}

bool grant_may_cover(std::string_view tool, const bj::value& args, bool outright, PermissionDecision rule_level) {
  if (is_listed(kReadOnlyIdeTools, tool) || is_listed(kNeverGranted, tool)) return false;
  if (outright || rule_level != PermissionDecision::allow) return false;
  for (auto key : {"path", "from", "to"}) {
    const auto text = arg_text(arg_member(args, key));
    if (!text.empty() && is_credential_path("/" + text)) return false;
  }
  return true;
}

asio::awaitable<IdeOutcome> decide_ide_call(brain::Brain& brain, const std::string& request_id, const std::string& tool,
                                            const bj::value& args, const std::optional<std::string>& label,
                                            std::optional<std::string>& root) {
  const auto settings = brain::read_settings_document(brain.store());
  const auto hooks = remote_workspace_hooks(brain);
  const auto refused = [](std::string text) { return IdeOutcome{fail(std::move(text)), "refused", std::nullopt}; };
  if (!code_studio_remote_on(settings)) co_return refused(std::string(kRidaNotShared));
  if (!is_offered_tool(tools::governed_hooks(brain)->ide_tool_definitions(brain), tool)) co_return refused(not_offered_text(tool));
  root = project_root_of_ide_call(brain, *hooks, tool, args);

  const bool outright = providers::is_tool_blanket_denied(read_remote_permission_rules(settings), tool);
  const auto policy = brain::resolve_permission_policy(brain, brain::AgentSelector::none());
  const auto rule_level = brain::match_permission_rules(policy, tool, "");
  const bool read_only = is_read_only_ide_tool(tool, args);
  auto level = outright                                   ? PermissionDecision::deny
               : rule_level == PermissionDecision::deny   ? PermissionDecision::deny
               : read_only                                ? rule_level
                                                          : PermissionDecision::ask;

  bool allow_listed = false;
  if (is_listed(kCommandTools, tool)) {
    const auto* command_value = arg_member(args, "command");
    const auto command = trimmed_string(command_value);
    if (!command.empty() && os_tools::is_destructive_command(command))
      co_return refused(fmt::format(
          "This command was refused before anyone was asked: from the web account a command that deletes, fetches "
          "and runs code, or touches credentials never runs, even with the person's click. {} Or ask the person to "
          "run `{}` in Rida Vaziza's terminal themselves.",
          hooks->ide_command_hint(command), common::take_chars(command, 120)));
    if (tool == "ide_run" && brain::read_os_automation_mode(settings) != "off" && root && command_value &&
        command_value->is_string() && !find_shell_metachar(command_value->get_string(), true)) {
      const auto allowed = hooks->read_project_allowed_commands(brain, *root);
      allow_listed = std::ranges::find(allowed, command) != allowed.end();
    }
  }
  if (tool == "ide_run" && allow_listed && level == PermissionDecision::ask && !outright &&
      rule_level == PermissionDecision::allow)
    level = PermissionDecision::allow;

  if (level == PermissionDecision::deny) co_return refused(not_denied_text(tool));
  if (level == PermissionDecision::allow) {
    if (allow_listed) mark_call_preapproved(brain, request_id);
    co_return IdeOutcome{ok(), "ran", std::nullopt};
  }
  if (!read_only)
    if (auto off = brain::ensure_system_control_allowed(brain)) co_return refused(std::move(*off));
  const bool candidate = label && root && grant_may_cover(tool, args, outright, rule_level);
  if (candidate) {
    if (auto grant = find_web_grant(brain, *label, *root)) {
      remember_call_root(brain, request_id, *root);
      co_return IdeOutcome{ok(), "grant", std::move(grant)};
    }
  }
  const auto card_label = build_code_studio_label(label, tool);
  notify_approval_needed(brain, card_label + " " + json::dump(args));
  bj::object action{{"name", "code_studio_from_web"},
                    {"args", bj::object{{"tool", tool}, {"args", args}}},
                    {"label", card_label},
                    {"remoteId", request_id}};
  if (candidate)
    action["grant"] = bj::object{
        {"app", *label}, {"root", *root}, {"minutes", bj::array{15, 60, 240}}, {"defaultMinutes", 60}};
  tools::ConfirmAnswer answer;
  auto ask = ask_on_card(brain, request_id, build_tool_approval_text(tool, args, ""), std::move(action),
                         "The person at this computer did not approve this in Rida Vaziza. Ask them what to do "
                         "instead — do not try another way to do it.",
                         &answer);
  auto asked = co_await std::move(ask);
  if (!asked) co_return IdeOutcome{std::move(asked), "declined", std::nullopt};
  if (candidate && std::ranges::find(kGrantMinutes, answer.minutes) != kGrantMinutes.end())
    create_web_grant(brain, *label, *root, answer.minutes);
  if (is_listed(kCommandTools, tool)) mark_call_preapproved(brain, request_id);
  co_return IdeOutcome{ok(), "approved", std::nullopt};
}

asio::awaitable<Status> ide_path(brain::Brain& brain, std::string request_id, std::string tool, bj::value args,
                                 std::optional<std::string> client) {
  const auto label = read_client_label(client);
  std::optional<std::string> root;
  auto decide = decide_ide_call(brain, request_id, tool, args, label, root);
  auto outcome = co_await std::move(decide);
  auto entry = build_web_activity_record(request_id, cloud_link_settings(brain).now_ms(), label, tool, args, root,
                                         outcome.verdict, outcome.grant);
  if (!outcome.status) entry.error = shorten_redacted_text(outcome.status.error(), 300);
  record_web_activity(brain, std::move(entry));
  co_return std::move(outcome.status);
}

asio::awaitable<Status> orrin_path(brain::Brain& brain, std::string request_id, std::string tool, bj::value args) {
  const auto settings = brain::read_settings_document(brain.store());
  if (!is_orrin_remote_on(settings)) co_return fail(std::string(kOrrinNotShared));
  if (!is_listed(kOrrinRemoteTools, tool)) co_return fail(not_offered_text(tool));
  const bool outright = providers::is_tool_blanket_denied(read_remote_permission_rules(settings), tool);
  const auto policy = brain::resolve_permission_policy(brain, brain::AgentSelector::none());
  const auto rule_level = brain::match_permission_rules(policy, tool, "");
  PermissionDecision level = PermissionDecision::allow;
  if (outright || rule_level == PermissionDecision::deny)
    level = PermissionDecision::deny;
  else if (tool == "app_orrin_start" || (tool == "app_orrin_stop" && rule_level == PermissionDecision::ask))
    level = PermissionDecision::ask;
  if (level == PermissionDecision::allow) co_return ok();
  if (level == PermissionDecision::deny) co_return fail(not_denied_text(tool));
  notify_approval_needed(brain, fmt::format("Orrin: {} {}", tool, json::dump(args)));
  bj::object action{{"name", "orrin_from_web"},
                    {"args", bj::object{{"tool", tool}, {"args", args}}},
                    {"label", "Orrin, from your web account: " + tool},
                    {"remoteId", request_id}};
  auto ask = ask_on_card(brain, request_id, build_tool_approval_text(tool, args, ""), std::move(action),
                         "The person at this computer did not allow this for Orrin. Ask them what to do instead — do "
                         "not try another way to do it.");
  co_return co_await std::move(ask);
}

asio::awaitable<Status> general_path(brain::Brain& brain, std::string request_id, std::string tool, bj::value args) {
  const auto settings = brain::read_settings_document(brain.store());
  const bool outright = providers::is_tool_blanket_denied(read_remote_permission_rules(settings), tool);
  if (!outright && !is_offered_tool(build_web_tool_list(brain), tool)) co_return fail(not_offered_text(tool));
  auto host_of = tools::browser_action_host(brain, tool, args);
  const std::string target = co_await std::move(host_of);
  const auto policy = brain::resolve_permission_policy(brain, brain::AgentSelector::none());
  const auto mode = brain::read_os_automation_mode(settings);
  auto level = outright ? PermissionDecision::deny : brain::match_permission_rules(policy, tool, target);
  level = apply_system_control_guard(level, tool, args, mode, brain.data_folder());
  if (level == PermissionDecision::deny) {
    if (target.empty()) co_return fail(not_denied_text(tool));
    co_return fail(fmt::format("This action ({}) is denied by the user's permission rules on {}.", tool, target));
  }
  if (level == PermissionDecision::ask) {
    notify_approval_needed(brain, fmt::format("{} {}", tool, json::dump(args)));
    bj::object action{
        {"name", tool}, {"args", args}, {"label", "Use a tool from your web account"}, {"remoteId", request_id}};
    auto ask = ask_on_card(brain, request_id, build_tool_approval_text(tool, args, target), std::move(action),
                           "The person at this computer did not approve this action. Ask them what to do instead — "
                           "do not try another way to do it.");
    auto asked = co_await std::move(ask);
    if (!asked) co_return asked;
  }
  if (tool == "wait") {
    const bool text = arg_member(args, "until_text") || arg_member(args, "until_gone");
    const bool url = arg_member(args, "until_url") != nullptr;
    if (text || url) {
      auto page_host = tools::browser_action_host(brain, "read_page", bj::value());
      const std::string page = co_await std::move(page_host);
      const auto allows = [&](std::string_view t) {
        return brain::match_permission_rules(policy, t, page) == PermissionDecision::allow;
      };
      if ((text && !allows("read_page")) || (url && !allows("get_current_url")))
        co_return fail(fmt::format("The rules for {} don't let me read it, so I can't watch it. Wait a number of "
                                   "seconds instead, without until_text, until_gone or until_url.",
                                   page.empty() ? std::string("this page") : page));
    }
  }
  co_return ok();
}

}  // namespace

std::string not_offered_text(std::string_view tool) {
  return fmt::format("This computer does not offer the tool {} to your web account.", tool);
}

std::shared_ptr<const RemoteWorkspaceHooks> remote_workspace_hooks(brain::Brain& brain) {
  return brain::read_hook_slot<RemoteWorkspaceHooks>(brain);
}

bool code_studio_remote_on(const bj::object& settings) {
  const auto* d = settings.if_contains("codeStudioRemoteDefaultOn");
  if (d && d->is_bool() && d->get_bool()) return truthy_member(settings, "codeStudioRemote");
  return true;
}

bool read_orrin_switch(const bj::object& settings) {
  const auto* v = settings.if_contains("orrin");
  return v && v->is_bool() && v->get_bool();
}

bool is_orrin_remote_on(const bj::object& settings) {
  const auto* v = settings.if_contains("orrinRemote");
  return v && v->is_bool() && v->get_bool() && read_orrin_switch(settings);
}

bool tamsel_web_on(const bj::object& settings) {
  const auto* v = settings.if_contains("tamselWeb");
  return !(v && v->is_bool() && !v->get_bool());
}

bool code_studio_web_branch_on(const bj::object& settings) {
  const auto* v = settings.if_contains("codeStudioWebBranch");
  return !(v && v->is_bool() && !v->get_bool());
}

std::vector<brain::PermissionRule> read_remote_permission_rules(const bj::object& settings) {
  const auto* mode = settings.if_contains("permissionMode");
  auto rules = brain::default_permission_rules(mode && mode->is_string() ? std::string_view(mode->get_string()) : "");
  if (const auto* p = settings.if_contains("permission")) {
    auto more = brain::parse_permission_rules(*p);
    rules.insert(rules.end(), more.begin(), more.end());
  }
  return rules;
}

bool is_read_only_ide_tool(std::string_view tool, const bj::value& args) {
  if (is_listed(kReadOnlyIdeTools, tool)) return true;
  if (tool != "ide_git_sync") return false;
  const auto* action = arg_member(args, "action");
  return !action || !action->is_string() || action->get_string() == "status";
}

asio::awaitable<Status> remote_request_handler(brain::Brain& brain, std::string request_id, std::string tool,
                                               bj::value args, std::optional<std::string> client) {
  if (tool.starts_with("ide_")) {
    auto path = ide_path(brain, std::move(request_id), std::move(tool), std::move(args), std::move(client));
    co_return co_await std::move(path);
  }
  if (tool.starts_with("app_orrin_")) {
    auto path = orrin_path(brain, std::move(request_id), std::move(tool), std::move(args));
    co_return co_await std::move(path);
  }
  auto path = general_path(brain, std::move(request_id), std::move(tool), std::move(args));
  co_return co_await std::move(path);
}

void send_approval_pending(brain::Brain& brain, const std::string& request_id) {
  if (auto id = request_uuid(request_id)) send_message(brain, ApprovalPending{.id = *id});
}

void send_request_error(brain::Brain& brain, const std::string& request_id, std::string code, std::string message) {
  if (auto id = request_uuid(request_id))
    send_message(brain, DeviceError{.id = *id, .code = std::move(code), .message = std::move(message)});
}

void send_turn_done(brain::Brain& brain, const std::string& request_id, std::string text) {
  if (auto id = request_uuid(request_id)) send_message(brain, TurnDone{.id = *id, .text = std::move(text), .served_by = ""});
}

std::string tamsel_web_refusal_message(const std::optional<std::string>& text) {
  if (text) return *text;
  return "Tamsel on the web is switched off on this computer, in the Corvane app's settings.";
}

Result<bj::value> filter_web_tamsel_request(std::string_view op, bj::value args) {
  if (is_listed(kTamselLocalOnly, op)) return fail(std::string(kSetOnComputer));
  if (!is_listed(kTamselWebOps, op)) return fail(fmt::format("Tamsel on the web cannot do \"{}\" (unknown op).", op));
  const auto is_set = [](const bj::value* v) {
    if (!v || v->is_null()) return false;
    if (v->is_string()) return !common::trim_unicode(v->get_string(), common::InvalidBytes::replace).empty();
    return true;
  };
  if (op == "workProduct.add" && is_set(arg_member(args, "path"))) return fail(std::string(kSetOnComputer));
  if (op == "project.upsert" || op == "agent.upsert") {
    if (is_set(arg_member(args, "workdir"))) return fail(std::string(kSetOnComputer));
    if (auto* o = args.if_object()) json::stable_erase(*o, "workdir");
  }
  return args;
}

bj::object adapt_tool_schema_for_web(bj::object definition) {
  const auto* name = definition.if_contains("name");
  if (!name || !name->is_string()) return definition;
  if (name->get_string() == "wait") {
    const auto soften = [](bj::value* v) {
      if (!v || !v->is_string()) return;
      std::string text(v->get_string());
      for (std::size_t at = 0; (at = text.find("up to 60", at)) != std::string::npos; at += 8) text.replace(at, 8, "up to 25");
      *v = text;
    };
    soften(definition.if_contains("description"));
    if (auto* params = definition.if_contains("parameters"); params && params->is_object())
      if (auto* props = params->as_object().if_contains("properties"); props && props->is_object())
        if (auto* seconds = props->as_object().if_contains("seconds"); seconds && seconds->is_object())
          soften(seconds->as_object().if_contains("description"));
  } else if (name->get_string() == "read_disk_file") {
    definition["description"] = "Read a text file from anywhere on the user's disk by absolute path.";
    definition["parameters"] = bj::object{{"type", "object"},
                                          {"properties", bj::object{{"path", bj::object{{"type", "string"}}}}},
                                          {"required", bj::array{"path"}}};
  }
  return definition;
}

std::vector<bj::object> drop_denied_tools(std::vector<bj::object> definitions,
                                          const std::vector<brain::PermissionRule>& rules) {
  std::erase_if(definitions, [&](const bj::object& d) {
    const auto* name = d.if_contains("name");
    return providers::is_tool_blanket_denied(rules, name && name->is_string() ? std::string_view(name->get_string()) : "");
  });
  return definitions;
}

std::vector<ToolEntry> adapt_offered_tools(std::vector<bj::object> definitions,
                                           const std::vector<brain::PermissionRule>& rules) {
  std::vector<ToolEntry> out;
  for (auto& d : drop_denied_tools(std::move(definitions), rules)) {
    auto def = tool_definition_from_json(bj::value(adapt_tool_schema_for_web(std::move(d))));
    if (def) out.push_back(ToolEntry{def->name, def->description, def->parameters});
  }
  return out;
}

bool is_offered_tool(const std::vector<bj::object>& list, std::string_view name) {
  return std::ranges::any_of(list, [&](const bj::object& d) {
    const auto* n = d.if_contains("name");
    return n && n->is_string() && n->get_string() == name;
  });
}

std::vector<bj::object> build_web_tool_list(brain::Brain& brain) {
  const auto settings = brain::read_settings_document(brain.store());
  std::vector<bj::object> list;
  const auto append = [&list](auto group) {
    for (auto& d : group) {
      if constexpr (std::is_same_v<std::decay_t<decltype(d)>, bj::value>) {
        if (d.is_object()) list.push_back(std::move(d.as_object()));
      } else {
        list.push_back(std::move(d));
      }
    }
  };
  append(tools::agent_tool_definitions());
  append(tools::os_tool_definitions());
  append(tools::copy_mcp_tool_list(brain));
  if (code_studio_remote_on(settings)) append(tools::governed_hooks(brain)->ide_tool_definitions(brain));
  if (is_orrin_remote_on(settings)) append(remote_workspace_hooks(brain)->orrin_app_tools(brain));
  return list;
}

}  // namespace cvn::cloud
