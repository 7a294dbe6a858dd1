#pragma once
// The one list of UI command names. The dispatcher builds its table from it
// and the permission manifest and the grants are derived from it, so the
// two cannot drift apart: everything below is checked while compiling.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace cvn::context {

enum class CommandKind : std::uint8_t {
  Sync,    // read the arguments, run and answer on the delivering thread
  Async,   // start one task that reads the arguments, runs and answers
  Inline,  // synchronous, with the argument reading written in the dispatcher
};

struct CommandInfo {
  std::string_view name;
  CommandKind kind;
  // JSON argument keys in reading order, separated by single spaces; an
  // optional key ends with '?'.
  std::string_view args;
};

namespace detail {
using enum CommandKind;
}

// In byte order of the names.
inline constexpr std::array<CommandInfo, 228> command_table{{
    {"agent_delete", detail::Async, "id"},
    {"agent_save", detail::Async, "input"},
    {"app_get_platform", detail::Inline, ""},
    {"app_get_version", detail::Sync, ""},
    {"app_is_remote_session", detail::Inline, ""},
    {"autostart_set", detail::Sync, "on?"},
    {"avatar_live_audio", detail::Sync, "sessionId audio"},
    {"avatar_live_start", detail::Async, "agent voice"},
    {"avatar_live_stop", detail::Sync, "sessionId"},
    {"avatar_live_text", detail::Sync, "sessionId text"},
    {"bookmark_add", detail::Sync, "url title"},
    {"bookmark_list", detail::Sync, ""},
    {"bookmark_remove", detail::Sync, "url"},
    {"bus_subscribe", detail::Inline, ""},
    {"call_ice_servers", detail::Async, ""},
    {"call_send", detail::Sync, "frame"},
    {"chat_focus", detail::Sync, "chat?"},
    {"chat_pin_set", detail::Sync, "on?"},
    {"chrome_control", detail::Async, "port? start?"},
    {"cli_agent_install", detail::Async, "id"},
    {"cli_agent_sign_in", detail::Async, "id action text?"},
    {"cli_agent_terminal", detail::Async, "id action"},
    {"cli_agent_update", detail::Async, "id"},
    {"cli_agents_commands", detail::Async, "model?"},
    {"cli_agents_list", detail::Async, ""},
    {"cli_agents_refresh", detail::Async, ""},
    {"cli_agents_updates", detail::Async, "force?"},
    {"cli_session_list", detail::Async, ""},
    {"cli_session_send", detail::Async, "sessionId message"},
    {"cli_session_start", detail::Async, "model?"},
    {"cli_session_stop", detail::Async, "sessionId"},
    {"cloud_chat", detail::Async, "action args?"},
    {"cloud_chat_file", detail::Async, "args"},
    {"cloud_chat_save_file", detail::Async, "args"},
    {"cloud_chat_send_file", detail::Async, "args"},
    {"cloud_console_url", detail::Async, "path"},
    {"cloud_device_forget", detail::Async, "deviceId"},
    {"cloud_device_rename", detail::Async, "deviceId displayName?"},
    {"cloud_link_poll", detail::Async, "pollToken"},
    {"cloud_link_start", detail::Async, ""},
    {"cloud_meeting_create", detail::Async, "title?"},
    {"cloud_mission_act", detail::Async, "kind id verb"},
    {"cloud_missions", detail::Async, ""},
    {"cloud_plugins", detail::Async, "action args?"},
    {"cloud_voice_action", detail::Async, "body"},
    {"cloud_workspace", detail::Async, ""},
    {"codex_models", detail::Async, ""},
    {"company_clear", detail::Sync, ""},
    {"company_decision_settle", detail::Sync, "decisionId dismiss note?"},
    {"company_department_set_enabled", detail::Sync, "departmentId enabled"},
    {"company_eod_review", detail::Async, "synthesize"},
    {"company_focus_accept", detail::Sync, ""},
    {"company_focus_set", detail::Sync, "ids"},
    {"company_goal_activate", detail::Sync, "goalId"},
    {"company_goal_cancel", detail::Sync, "goalId"},
    {"company_goal_create", detail::Sync, "title description successCriteria constraints targetDate? priority? budgetEuro?"},
    {"company_kpi_create", detail::Sync, "goalId? name unit direction target? metricKey?"},
    {"company_kpi_set_metric_key", detail::Sync, "kpiId metricKey?"},
    {"company_kpi_set_value", detail::Sync, "kpiId value evidence?"},
    {"company_morning_review", detail::Async, "synthesize"},
    {"company_objective_set_status", detail::Sync, "objectiveId status reason?"},
    {"company_period_close", detail::Sync, "periodId"},
    {"company_period_open", detail::Sync, "kind"},
    {"company_period_set_paused", detail::Sync, "periodId paused"},
    {"company_plan_goal", detail::Async, "goalId"},
    {"company_profile_set", detail::Sync, "name description mission vision? operatingPrinciples primaryMarket? productsServices currentStage?"},
    {"company_project_set_status", detail::Sync, "projectId status reason?"},
    {"company_review", detail::Async, "synthesize"},
    {"company_rhythm_view", detail::Sync, ""},
    {"company_sync", detail::Sync, ""},
    {"company_weekly_review", detail::Async, "synthesize"},
    {"company_work_item_set_status", detail::Sync, "itemId status"},
    {"context_menus_sync", detail::Sync, "items"},
    {"desktop_control_action", detail::Inline, "action task?"},
    {"desktop_control_status", detail::Inline, "task?"},
    {"dictate_audio", detail::Async, "audio mime model? language? prompt?"},
    {"dictate_live_decode", detail::Async, "audio language model? profile? prompt?"},
    {"dictate_live_warm", detail::Async, "model?"},
    {"dictate_vad_model", detail::Sync, ""},
    {"download_open", detail::Sync, "path reveal"},
    {"export_history", detail::Async, "convIds"},
    {"focus_main_window", detail::Sync, ""},
    {"history_query", detail::Sync, "q"},
    {"ide_agent_run_stop_local", detail::Async, "id"},
    {"ide_agent_runs_list", detail::Async, "id?"},
    {"ide_allowed_commands_get", detail::Sync, "root"},
    {"ide_allowed_commands_set", detail::Sync, "root commands"},
    {"ide_build_all_local", detail::Async, "roots?"},
    {"ide_build_log", detail::Async, "id"},
    {"ide_build_start_local", detail::Async, "root command?"},
    {"ide_build_stop_local", detail::Async, "id"},
    {"ide_builds_list", detail::Sync, ""},
    {"ide_create_dir", detail::Sync, "workspaceRoot relPath"},
    {"ide_create_file", detail::Sync, "workspaceRoot relPath"},
    {"ide_delete_path", detail::Sync, "workspaceRoot relPath"},
    {"ide_git_commit", detail::Sync, "workspaceRoot message"},
    {"ide_git_diff", detail::Sync, "workspaceRoot filePath? staged?"},
    {"ide_git_stage", detail::Sync, "workspaceRoot filePath"},
    {"ide_git_status", detail::Sync, "workspaceRoot"},
    {"ide_git_sync", detail::Async, "workspaceRoot action"},
    {"ide_git_unstage", detail::Sync, "workspaceRoot filePath"},
    {"ide_github_connect", detail::Async, "action"},
    {"ide_list_tree", detail::Sync, "workspaceRoot subPath? maxDepth?"},
    {"ide_open_workspace", detail::Sync, "path"},
    {"ide_pick_folder", detail::Async, ""},
    {"ide_projects_overview", detail::Async, ""},
    {"ide_read_file", detail::Sync, "workspaceRoot relPath"},
    {"ide_rename_path", detail::Sync, "workspaceRoot oldRel newRel"},
    {"ide_riv_evedu_status", detail::Async, "workspaceRoot"},
    {"ide_search_files", detail::Sync, "workspaceRoot query caseSensitive? maxResults?"},
    {"ide_terminal_exec", detail::Sync, "workspaceRoot command"},
    {"ide_thread_create", detail::Async, "workspaceRoot title base?"},
    {"ide_thread_diff", detail::Async, "worktree baseSha"},
    {"ide_thread_list", detail::Async, "workspaceRoot"},
    {"ide_thread_remove", detail::Async, "workspaceRoot worktree force"},
    {"ide_web_activity", detail::Async, ""},
    {"ide_web_branch_diff", detail::Async, "root"},
    {"ide_web_branch_discard", detail::Async, "root"},
    {"ide_web_branch_merge", detail::Async, "root"},
    {"ide_web_branch_status", detail::Async, "root"},
    {"ide_web_grant_revoke", detail::Async, "id? all?"},
    {"ide_web_grants_list", detail::Async, ""},
    {"ide_write_file", detail::Sync, "workspaceRoot relPath content"},
    {"identity_launch", detail::Async, "url interactive redirectUri?"},
    {"local_delete", detail::Async, "modelId"},
    {"local_download", detail::Async, "modelId"},
    {"local_manifest_refresh", detail::Async, ""},
    {"local_start", detail::Async, "modelId speed? engine?"},
    {"local_status", detail::Async, ""},
    {"local_stop", detail::Async, ""},
    {"mcp_server_op", detail::Inline, "op"},
    {"meet_call", detail::Async, "meetingId? verb body?"},
    {"meet_close", detail::Sync, ""},
    {"meet_open", detail::Sync, "meetingId"},
    {"meet_send", detail::Sync, "frame"},
    {"memory_op", detail::Async, "op payload?"},
    {"open_external", detail::Async, "url"},
    {"open_options", detail::Sync, "page?"},
    {"open_sidebar", detail::Sync, ""},
    {"orrin_call", detail::Async, "op args"},
    {"orrin_private_submit", detail::Async, "formId values"},
    {"page_bridge", detail::Sync, "kind payload"},
    {"plugin_call", detail::Async, "action args?"},
    {"port_connect", detail::Sync, "portId name"},
    {"port_disconnect", detail::Sync, "portId"},
    {"port_post", detail::Sync, "portId message"},
    {"remote_call", detail::Async, "deviceId verb body?"},
    {"retrieval_op", detail::Async, "op payload?"},
    {"settings_health", detail::Sync, ""},
    {"share_create", detail::Async, "path? label?"},
    {"share_install_drive", detail::Async, ""},
    {"share_list", detail::Async, ""},
    {"share_list_drives", detail::Async, ""},
    {"share_mount", detail::Async, "shareId label? host? letter?"},
    {"share_remove", detail::Async, "shareId"},
    {"share_set_mode", detail::Async, "shareId writable"},
    {"share_unmount", detail::Async, "shareId"},
    {"shell_open_app_menu", detail::Sync, ""},
    {"shell_ready", detail::Sync, ""},
    {"shell_run_command", detail::Sync, "cmd"},
    {"shell_viewport", detail::Sync, "browser sidebar head?"},
    {"speech_local_cancel", detail::Async, ""},
    {"speech_local_delete", detail::Async, "modelId"},
    {"speech_local_download", detail::Async, "modelId"},
    {"speech_local_refresh", detail::Async, ""},
    {"speech_local_status", detail::Async, ""},
    {"speech_local_synthesize", detail::Async, "body"},
    {"storage_clear", detail::Inline, "area"},
    {"storage_get", detail::Sync, "area keys"},
    {"storage_remove", detail::Sync, "area keys"},
    {"storage_set", detail::Sync, "area items?"},
    {"studio_asset_delete", detail::Async, "ids"},
    {"studio_asset_import", detail::Async, "kind"},
    {"studio_asset_import_bytes", detail::Async, "kind fileName dataBase64"},
    {"studio_asset_import_path", detail::Async, "kind path"},
    {"studio_asset_save_audio", detail::Async, "dataBase64 ext label?"},
    {"studio_asset_save_video", detail::Async, "dataBase64 ext name?"},
    {"studio_cancel_pipeline", detail::Async, "jobId"},
    {"studio_compose_begin", detail::Async, "width height fps frames"},
    {"studio_compose_cancel", detail::Async, "jobId"},
    {"studio_compose_finish", detail::Async, "jobId name? quality?"},
    {"studio_compose_frame", detail::Async, "jobId index pngBase64"},
    {"studio_execute_pipeline", detail::Async, "payload"},
    {"studio_export_cancel", detail::Async, "jobId"},
    {"studio_export_dir_get", detail::Async, ""},
    {"studio_export_dir_set", detail::Async, ""},
    {"studio_export_image", detail::Async, "dataUrl suggestedName"},
    {"studio_export_video", detail::Async, "projectJson overlays suggestedName destination? captions?"},
    {"studio_hyperframes_cancel", detail::Async, "jobId"},
    {"studio_hyperframes_check", detail::Async, "projectId"},
    {"studio_hyperframes_ensure", detail::Async, "projectId resolution?"},
    {"studio_hyperframes_read", detail::Async, "projectId file?"},
    {"studio_hyperframes_render", detail::Async, "projectId composition? quality? name?"},
    {"studio_hyperframes_write", detail::Async, "projectId file? html"},
    {"studio_image_process", detail::Async, "dataUrl ops previewMax? histogram? format? quality? matte?"},
    {"studio_open", detail::Sync, ""},
    {"studio_panel_expand", detail::Sync, "mode"},
    {"studio_read_image_file", detail::Async, "path"},
    {"studio_register_project", detail::Async, "projectName sourcePaths"},
    {"studio_save_file", detail::Async, "dataBase64 suggestedName kind"},
    {"studio_save_subtitles", detail::Async, "text suggestedName format destination?"},
    {"studio_speech_live_close", detail::Async, "sessionId flush?"},
    {"studio_speech_live_open", detail::Async, "sessionId profile threads?"},
    {"studio_speech_live_push", detail::Async, "sessionId pcm"},
    {"studio_speech_model_download", detail::Async, "profile"},
    {"studio_speech_status", detail::Sync, ""},
    {"studio_speech_transcribe", detail::Async, "assetId ext spans profile threads?"},
    {"studio_transcribe", detail::Async, "assetId ext spans model language?"},
    {"studio_transcribe_cancel", detail::Async, "jobId"},
    {"studio_transcribe_model_download", detail::Async, "model"},
    {"studio_transcribe_status", detail::Sync, ""},
    {"tabs_back", detail::Sync, "tabId?"},
    {"tabs_capture_active", detail::Async, ""},
    {"tabs_create", detail::Sync, "url? active?"},
    {"tabs_find", detail::Sync, "tabId text opts"},
    {"tabs_find_stop", detail::Sync, "tabId"},
    {"tabs_forward", detail::Sync, "tabId?"},
    {"tabs_get", detail::Sync, "tabId"},
    {"tabs_navigate", detail::Sync, "tabId? url"},
    {"tabs_query", detail::Sync, "info"},
    {"tabs_reload", detail::Sync, "tabId?"},
    {"tabs_remove", detail::Sync, "tabId"},
    {"tabs_send_message", detail::Async, "tabId message"},
    {"tabs_stop", detail::Sync, "tabId?"},
    {"tabs_switch", detail::Sync, "tabId"},
    {"tabs_update", detail::Sync, "tabId? props"},
    {"tamsel_call", detail::Async, "op args"},
    {"transcribe_audio", detail::Async, "audio mime"},
}};

inline constexpr std::size_t command_count = command_table.size();

inline constexpr std::array<std::string_view, command_count> command_names = [] {
  std::array<std::string_view, command_count> names{};
  for (std::size_t i = 0; i < command_count; ++i) names[i] = command_table[i].name;
  return names;
}();

// Position of a name in the table; exact, case-sensitive, whole name.
// Binary search: a handful of comparisons and no allocation per call.
constexpr std::optional<std::size_t> command_index(std::string_view name) noexcept {
  auto it = std::lower_bound(command_names.begin(), command_names.end(), name);
  if (it == command_names.end() || *it != name) return std::nullopt;
  return static_cast<std::size_t>(it - command_names.begin());
}

constexpr bool is_command(std::string_view name) noexcept { return command_index(name).has_value(); }

// Splits CommandInfo::args into keys; calls f(key, optional) for each.
template <class F>
constexpr void for_each_arg(std::string_view args, F&& f) {
  while (!args.empty()) {
    auto space = args.find(' ');
    auto key = args.substr(0, space);
    bool optional = !key.empty() && key.back() == '?';
    if (optional) key.remove_suffix(1);
    f(key, optional);
    if (space == std::string_view::npos) break;
    args.remove_prefix(space + 1);
  }
}

namespace detail {

constexpr bool names_ascend() {
  for (std::size_t i = 1; i < command_count; ++i)
    if (!(command_names[i - 1] < command_names[i])) return false;
  return true;
}

// Lower-case ASCII letters and underscores, 8 to 32 characters: the form the
// permission identifiers rely on to keep the order of the names.
constexpr bool names_well_formed() {
  for (auto n : command_names) {
    if (n.size() < 8 || n.size() > 32) return false;
    for (char c : n)
      if (!((c >= 'a' && c <= 'z') || c == '_')) return false;
  }
  return true;
}

constexpr bool args_well_formed() {
  for (const auto& c : command_table) {
    auto a = c.args;
    if (a.empty()) continue;
    if (a.front() == ' ' || a.back() == ' ' || a.find("  ") != std::string_view::npos) return false;
    bool ok = true;
    for_each_arg(a, [&](std::string_view key, bool) {
      if (key.empty() || !(key.front() >= 'a' && key.front() <= 'z')) ok = false;
      for (char ch : key)
        if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9'))) ok = false;
    });
    if (!ok) return false;
  }
  return true;
}

constexpr std::size_t count_kind(CommandKind k) {
  std::size_t n = 0;
  for (const auto& c : command_table) n += c.kind == k ? 1 : 0;
  return n;
}

}  // namespace detail

static_assert(command_count == 228);
static_assert(detail::names_ascend(), "command names must be unique and in byte order");
static_assert(detail::names_well_formed());
static_assert(detail::args_well_formed());
static_assert(detail::count_kind(CommandKind::Sync) == 88);
static_assert(detail::count_kind(CommandKind::Async) == 133);
static_assert(detail::count_kind(CommandKind::Inline) == 7);
static_assert(command_names.front() == "agent_delete" && command_names.back() == "transcribe_audio");

}  // namespace cvn::context
