#include "brain/tools/tool_families.hpp"

#include <algorithm>
#include <array>

#include "brain/chat/outgoing.hpp"
#include "common/text.hpp"
#include "rt/scope.hpp"

namespace cvn::tools {

namespace {

namespace bj = boost::json;

constexpr std::array<std::string_view, kOrrinWindowToolCount> kOrrinWindowTools = {
    "orrin_window_read", "orrin_window_screenshot", "orrin_window_scroll", "orrin_window_set_text", "orrin_window_do"};

constexpr std::array<std::string_view, kOrrinErrandToolCount> kOrrinErrandTools = {"orrin_set_status",
                                                                                   "orrin_ask",
                                                                                   "orrin_send",
                                                                                   "orrin_errand_start",
                                                                                   "orrin_errand_list",
                                                                                   "orrin_errand_reply",
                                                                                   "orrin_errand_stop",
                                                                                   "orrin_errand_update",
                                                                                   "orrin_errand_finish",
                                                                                   "orrin_web_fetch",
                                                                                   "orrin_rule_propose",
                                                                                   "orrin_usage",
                                                                                   "orrin_note_save",
                                                                                   "orrin_note_forget",
                                                                                   "orrin_note_find",
                                                                                   "orrin_vault_logins",
                                                                                   "orrin_login_fields",
                                                                                   "orrin_sign_in",
                                                                                   "orrin_request_private",
                                                                                   "orrin_use_session",
                                                                                   "orrin_file_list",
                                                                                   "orrin_file_read",
                                                                                   "orrin_file_write",
                                                                                   "orrin_file_copy",
                                                                                   "orrin_file_delete",
                                                                                   "orrin_file_share",
                                                                                   "orrin_watch_propose",
                                                                                   "orrin_instruction_propose",
                                                                                   "orrin_prepared_read",
                                                                                   "orrin_nudge",
                                                                                   "orrin_instruction_fire",
                                                                                   "orrin_schedule_add",
                                                                                   "orrin_schedule_change",
                                                                                   "orrin_schedule_remove",
                                                                                   "orrin_schedule_list",
                                                                                   "orrin_schedule_run",
                                                                                   "orrin_find_fields",
                                                                                   "orrin_prepare_payment",
                                                                                   "orrin_request_code",
                                                                                   "orrin_computer",
                                                                                   "orrin_guide"};

constexpr std::array<std::string_view, kTamselEmployeeToolCount> kTamselEmployeeTools = {
    "tamsel_context",    "tamsel_comment",        "tamsel_set_status",    "tamsel_create_subtask",
    "tamsel_list_tasks", "tamsel_get_task",       "tamsel_release",       "tamsel_request_approval",
    "tamsel_hire",       "tamsel_write_document", "tamsel_read_document", "tamsel_attach",
    "tamsel_add_link",   "tamsel_read_skill"};

constexpr std::array<std::string_view, kTamselChatToolCount> kTamselChatTools = {
    "tamsel_overview",    "tamsel_find_tasks",   "tamsel_read_task", "tamsel_new_task",
    "tamsel_update_task", "tamsel_comment_task", "tamsel_start_task"};

// Server names that belong to the program itself.
constexpr std::array<std::string_view, 10> kOwnToolFamilies = {"studio", "corvane", "app",     "ide", "tamsel",
                                                               "ravik",  "plugin",  "plugins", "mcp", "cloud"};

// A short initialiser list would leave empty names behind.
template <std::size_t N>
constexpr bool all_named(const std::array<std::string_view, N>& names) {
  return std::none_of(names.begin(), names.end(), [](std::string_view n) { return n.empty(); });
}
static_assert(all_named(kOrrinWindowTools) && all_named(kOrrinErrandTools) && all_named(kTamselEmployeeTools) &&
              all_named(kTamselChatTools) && all_named(kOwnToolFamilies));

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// An ASCII letter, digit, "-" or "_".
bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool is_safe_id(const bj::value* v) {
  const auto* s = v ? v->if_string() : nullptr;
  return s && !s->empty() && s->size() <= 64 && std::all_of(s->begin(), s->end(), is_name_char);
}

constexpr std::string_view kMcpPrefix = "mcp__";

// The server part of a qualified name: from after "mcp__" to the next "__".
std::string_view server_part(std::string_view name) {
  const auto rest = name.substr(kMcpPrefix.size());
  const auto end = rest.find("__");
  return end == std::string_view::npos ? std::string_view() : rest.substr(0, end);
}

}  // namespace

bool is_orrin_window_tool(std::string_view name) { return contains(kOrrinWindowTools, name); }

bool is_orrin_tool(std::string_view name) { return is_orrin_window_tool(name) || contains(kOrrinErrandTools, name); }

bool is_tamsel_employee_tool(std::string_view name) { return contains(kTamselEmployeeTools, name); }

bool is_tamsel_chat_tool(std::string_view name) { return contains(kTamselChatTools, name); }

bool in_employee_run() {
  const auto run = rt::scope_value<chat::CurrentTamselRunId>();
  return run && !run->empty();
}

bool has_valid_run_ref(const bj::object& settings) {
  const auto* ref = settings.if_contains("_tamselRun");
  const auto* o = ref ? ref->if_object() : nullptr;
  if (!o) return false;
  constexpr std::array<std::string_view, 4> kIds = {"runId", "issueId", "agentId", "companyId"};
  return std::all_of(kIds.begin(), kIds.end(), [o](std::string_view key) { return is_safe_id(o->if_contains(key)); });
}

std::optional<std::string> owner_tool_refusal(const bj::object& settings) {
  if (has_valid_run_ref(settings) || in_employee_run()) return std::string(kOwnerToolRefusal);
  return std::nullopt;
}

bool is_qualified_plugin_tool_name(std::string_view name) {
  if (name.size() < 6 || name.size() > 64 || !name.starts_with(kMcpPrefix)) return false;
  const auto rest = name.substr(kMcpPrefix.size());
  if (!std::all_of(rest.begin(), rest.end(), is_name_char)) return false;
  const auto server = server_part(name);
  if (server.empty() || server.size() > 32) return false;
  if (rest.size() <= server.size() + 2) return false;  // the tool part is empty
  return server != "ide" && server != "studio";
}

std::variant<PluginRunTarget, PluginRunRefusal> plugin_run_target(const bj::value& arguments) {
  using K = PluginRunRefusalKind;
  const auto* args = arguments.if_object();
  if (!args) return PluginRunRefusal{K::not_an_object, {}};
  const auto* tool_value = args->if_contains("tool");
  std::string tool = tool_value && tool_value->is_string() ? std::string(tool_value->get_string()) : std::string();
  if ((tool.size() > 12 && tool.starts_with("mcp__studio__")) || (tool.size() > 9 && tool.starts_with("mcp__ide__")))
    return PluginRunRefusal{K::own_tool, {}};
  if (!is_qualified_plugin_tool_name(tool)) return PluginRunRefusal{K::not_allowed, tool};
  if (contains(kOwnToolFamilies, common::ascii_lower(server_part(tool)))) return PluginRunRefusal{K::not_allowed, tool};
  const auto* inner = args->if_contains("arguments");
  if (!inner || !inner->is_object()) return PluginRunRefusal{K::arguments_missing, {}};
  return PluginRunTarget{std::move(tool), inner->get_object()};
}

GateVerdict plugin_tool_gate_decision(std::uint8_t origin, std::uint8_t level, bool exposed, std::uint8_t policy) {
  using K = GateVerdict::Kind;
  const GateVerdict keep_deny{K::keep, kLevelDeny, 0, {}};
  if (origin == kOriginMcpApp) {
    if (!exposed) return {K::refuse, kLevelDeny, 0, kPluginsNotForMcpApps};
    if (level == kLevelDeny) return keep_deny;
    return {K::ask, kLevelAsk, 300, {}};
  }
  if (level == kLevelDeny) return keep_deny;
  if (origin == 1) {
    if (level == kLevelAsk) return {K::ask, kLevelAsk, 600, {}};
    return {K::keep, kLevelAllow, 0, {}};
  }
  if (origin == kOriginTryRun) {
    if (policy != 0 || level == kLevelAsk) return {K::refuse, kLevelDeny, 0, kTryRunsReadOnly};
    return {K::keep, kLevelAllow, 0, {}};
  }
  return {K::keep, level, 0, {}};
}

}  // namespace cvn::tools
