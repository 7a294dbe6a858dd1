// The hook slots that no module built into this program fills. Each module
// that fills one changes this list on purpose.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "brain/agent/agent_hooks.hpp"
#include "brain/chat/cloud_chat_state.hpp"
#include "brain/chat/page_state.hpp"
#include "brain/chat/router_hooks.hpp"
#include "brain/chrome/orrin_browser_hooks.hpp"
#include "brain/cloud/device_socket.hpp"
#include "brain/cloud/remote_workspaces.hpp"
#include "brain/cloud/site_link.hpp"
#include "brain/hooks.hpp"
#include "brain/prompts/system_prompt.hpp"
#include "brain/providers/embed.hpp"
#include "brain/retrieval/retrieval_hooks.hpp"
#include "brain/slash/slash_hooks.hpp"
#include "brain/tools/errand_checks.hpp"
#include "brain/tools/governed_hooks.hpp"
#include "brain/tools/upload_staging.hpp"
#include "mcp/app_mcp_hooks.hpp"
#include "mcp/studio_bridge_server.hpp"
#include "mcp/app_tool_hooks.hpp"
#include "os_tools/desktop_control.hpp"
#include "platform/host/app_states.hpp"
#include "shell/entry.hpp"
#include "support/not_built_slots.hpp"

namespace cvn::shell {
namespace {

std::vector<std::string> not_built_slots() {
  std::vector<std::string> out;
  test::add_not_built_slots(out, "BrainHooks", brain::module_brain_hooks());
  test::add_not_built_slots(out, "RouterHooks", chat::module_router_hooks());
  test::add_not_built_slots(out, "PageStateHooks", chat::module_page_state_hooks());
  test::add_not_built_slots(out, "SlashHooks", slash::SlashHooks{});
  test::add_not_built_slots(out, "PromptHooks", prompts::initial_hooks(std::type_identity<prompts::PromptHooks>{}));
  test::add_not_built_slots(out, "DeviceLinkHooks", cloud::initial_hooks(std::type_identity<cloud::DeviceLinkHooks>{}));
  test::add_not_built_slots(out, "SiteModelHooks", cloud::SiteModelHooks{});
  test::add_not_built_slots(out, "CloudChatLinks", chat::program_chat_links());
  host::AppStates states;
  test::add_not_built_slots(out, "DesktopControlHooks", module_desktop_control_hooks(states));
  test::add_not_built_slots(out, "DesktopControlNeighbours", os_tools::DesktopControlNeighbours{});
  test::add_not_built_slots(out, "AgentHooks", agent::module_agent_hooks());
  test::add_not_built_slots(out, "GovernedHooks", tools::module_governed_hooks());
  test::add_not_built_slots(out, "EmbeddingHooks",
                            providers::initial_hooks(std::type_identity<providers::EmbeddingHooks>{}));
  test::add_not_built_slots(out, "RetrievalHooks", retrieval::RetrievalHooks{});
  test::add_not_built_slots(out, "OrrinBrowserHooks", chrome::OrrinBrowserHooks{});
  test::add_not_built_slots(out, "AppMcpHooks", mcp::module_app_mcp_hooks());
  test::add_not_built_slots(out, "StudioBridgeHooks", mcp::module_studio_bridge_hooks());
  test::add_not_built_slots(out, "AppToolHooks", mcp::module_app_tool_hooks());
  test::add_not_built_slots(out, "TamselOutsideHooks", mcp::initial_hooks(std::type_identity<mcp::TamselOutsideHooks>{}));
  test::add_not_built_slots(out, "TamselOwnerHooks", mcp::initial_hooks(std::type_identity<mcp::TamselOwnerHooks>{}));
  test::add_not_built_slots(out, "OrrinAppHooks", mcp::initial_hooks(std::type_identity<mcp::OrrinAppHooks>{}));
  test::add_not_built_slots(out, "UploadHooks", tools::UploadHooks{});
  test::add_not_built_slots(out, "ErrandCheckHooks", tools::ErrandCheckHooks{});
  test::add_not_built_slots(out, "RemoteWorkspaceHooks", cloud::RemoteWorkspaceHooks{});
  test::add_empty_steps(out, "ModuleSetup", module_setup(),
                        {"register_states", "start_brain", "serve_studio_bridge", "start_local_model_engine",
                         "register_local_speech_models", "start_cli_agent_task", "ui_shim_script", "tab_page_scripts",
                         "tab_isolated_scripts", "tab_navigation", "tab_downloads", "mark_tabs_ready",
                         "on_settings_changed", "start_running_light", "create_tray", "set_autostart",
                         "create_desktop_control_window"});
  test::add_empty_steps(out, "WorkerMains", module_worker_mains(), {"studio_bridge", "speech", "embedding"});
  return out;
}

TEST(ModuleWiring, SlotsStillNotBuilt) {
  const std::vector<std::string> expected = {
      "BrainHooks.migrate_plugins_v3",
      "BrainHooks.migrate_plugin_hub_v4",
      "BrainHooks.sync_plugins",
      "BrainHooks.sync_cloud_employees",
      "BrainHooks.sync_call_socket",
      "BrainHooks.sync_workflow_webhook_listener",
      "BrainHooks.sync_mail_triggers",
      "BrainHooks.sync_cognitive_runtime",
      "BrainHooks.start_company_rhythm",
      "BrainHooks.boot_tamsel",
      "BrainHooks.start_tamsel_runner",
      "BrainHooks.start_orrin",
      "BrainHooks.stop_orrin_browser",
      "BrainHooks.sync_cognitive_tasks",
      "RouterHooks.handle_cognitive_request",
      "RouterHooks.note_cognitive_request",
      "RouterHooks.stop_cognitive_work",
      "RouterHooks.cognitive_enabled",
      "RouterHooks.wake_cognitive_runtime",
      "RouterHooks.select_evidence_lines",
      "RouterHooks.hold_chat_for_tamsel",
      "RouterHooks.tamsel_log_lines",
      "RouterHooks.stop_orrin_chat_turn",
      "RouterHooks.errand_id_of_run",
      "RouterHooks.end_errand_takeover",
      "RouterHooks.emit_orrin_changed",
      "RouterHooks.approval_wait_exists",
      "RouterHooks.remember_page",
      "RouterHooks.run_graph",
      "RouterHooks.run_graph_node",
      "RouterHooks.run_graph_chat",
      "RouterHooks.evaluate_graph_expression",
      "RouterHooks.test_email_settings",
      "RouterHooks.stop_screen_share",
      "RouterHooks.set_ide_focus",
      "RouterHooks.clear_code_chat_focus",
      "PageStateHooks.send_call_status",
      "PageStateHooks.emit_screen_share_state",
      "PageStateHooks.teach_state_message",
      "PageStateHooks.send_tamsel_state",
      "SlashHooks.plan_assistant_command",
      "SlashHooks.list_assistant_commands",
      "SlashHooks.run_assistant_command",
      "DeviceLinkHooks.sync_device_shares",
      "DeviceLinkHooks.handle_device_message",
      "SiteModelHooks.read_cli_agent_status",
      "SiteModelHooks.check_cli_agents",
      "SiteModelHooks.handle_cli_slash_command",
      "SiteModelHooks.run_cli_agent_slash_command",
      "CloudChatLinks.handle_chat_signal",
      "CloudChatLinks.find_peer_chat_file",
      "CloudChatLinks.offer_chat_file_to_peer",
      "CloudChatLinks.notify_incoming_call",
      "DesktopControlNeighbours.stop_screen_share",
      "AgentHooks.ide_tool_names",
      "AgentHooks.distill_turn_memory",
      "AgentHooks.orrin_turn_waits_for_person",
      "AgentHooks.take_errand_message",
      "AgentHooks.take_new_errand_usage_rows",
      "AgentHooks.lookup_memory_space",
      "AgentHooks.personal_memory_space",
      "AgentHooks.refresh_employee_grants",
      "AgentHooks.check_employee_device_grant",
      "AgentHooks.load_site_tools",
      "AgentHooks.errand_has_own_browser",
      "AgentHooks.wrap_untrusted_content",
      "AgentHooks.tamsel_run_of_current_task",
      "AgentHooks.plugin_hub_loaded",
      "AgentHooks.build_plugin_slate",
      "AgentHooks.route_plugin_tools",
      "AgentHooks.call_plugin_tool",
      "AgentHooks.code_studio_note",
      "AgentHooks.retrieve_for_turn",
      "AgentHooks.recall_memory_for_turn",
      "GovernedHooks.route_plugin_call",
      "GovernedHooks.is_hub_tool",
      "GovernedHooks.hub_tool_first_mark",
      "GovernedHooks.hub_tool_gate",
      "GovernedHooks.remember_hub_tool_approval",
      "GovernedHooks.resolve_mcp_tool",
      "GovernedHooks.site_tool_gate",
      "GovernedHooks.record_site_tool_approval",
      "GovernedHooks.device_grant_gate",
      "GovernedHooks.orrin_step_needs_card",
      "GovernedHooks.ask_orrin_approval",
      "GovernedHooks.guard_orrin_step",
      "GovernedHooks.release_orrin_step",
      "GovernedHooks.wrap_untrusted_output",
      "GovernedHooks.tamsel_card_listing",
      "GovernedHooks.ravik_browse_tool",
      "GovernedHooks.ide_tool_definitions",
      "GovernedHooks.tamsel_chat_tool_definitions",
      "RetrievalHooks.refresh_memory_sources",
      "OrrinBrowserHooks.errand_id_of_run",
      "OrrinBrowserHooks.errand_session_port",
      "OrrinBrowserHooks.live_browser_port",
      "OrrinBrowserHooks.browser_problem",
      "OrrinBrowserHooks.is_errand_page_hidden",
      "OrrinBrowserHooks.errand_page_slot",
      "OrrinBrowserHooks.forget_errand_page",
      "OrrinBrowserHooks.is_errand_browser_taken_over",
      "OrrinBrowserHooks.persona_errand_browser",
      "AppMcpHooks.ide_tool_schemas",
      "AppMcpHooks.plugin_gate_tool_defs",
      "StudioBridgeHooks.scoped_tool_list",
      "StudioBridgeHooks.other_tools",
      "StudioBridgeHooks.own_tool_call",
      "AppToolHooks.run_ide_tool",
      "TamselOutsideHooks.open_tamsel_state",
      "TamselOutsideHooks.list_outside_tasks",
      "TamselOutsideHooks.resolve_outside_task",
      "TamselOutsideHooks.read_task_thread_tail",
      "TamselOutsideHooks.describe_outside_task",
      "TamselOutsideHooks.checkout_outside_task",
      "TamselOutsideHooks.append_outside_activity",
      "TamselOutsideHooks.verify_outside_run_key",
      "TamselOutsideHooks.run_tamsel_agent_tool",
      "TamselOutsideHooks.edit_outside_task",
      "TamselOwnerHooks.open_tamsel_workspace",
      "TamselOwnerHooks.owner_companies_answer",
      "TamselOwnerHooks.prepare_owner_action",
      "TamselOwnerHooks.run_owner_action",
      "TamselOwnerHooks.owner_approval_companies",
      "TamselOwnerHooks.handle_tamsel_request",
      "TamselOwnerHooks.owner_approval_view",
      "OrrinAppHooks.open_orrin_for_app",
      "OrrinAppHooks.run_orrin_app_request",
      "OrrinAppHooks.parse_errand_start",
      "OrrinAppHooks.read_errands",
      "UploadHooks.set_file",
      "UploadHooks.capture_page_screenshot",
      "UploadHooks.staged_upload",
      "UploadHooks.resolve_errand_upload",
      "ErrandCheckHooks.errand_page_rules",
      "ErrandCheckHooks.errand_exists",
      "ErrandCheckHooks.errand_request_waiting",
      "ErrandCheckHooks.errand_file_context",
      "ErrandCheckHooks.resolve_errand_path",
      "ErrandCheckHooks.check_outside_path",
      "ErrandCheckHooks.persona_tool_rules",
      "RemoteWorkspaceHooks.resolve_ide_project_root",
      "RemoteWorkspaceHooks.find_ide_build_root",
      "RemoteWorkspaceHooks.find_ide_agent_run_root",
      "RemoteWorkspaceHooks.ide_command_hint",
      "RemoteWorkspaceHooks.read_project_allowed_commands",
      "RemoteWorkspaceHooks.run_ide_tool",
      "RemoteWorkspaceHooks.find_web_copy",
      "RemoteWorkspaceHooks.ensure_web_copy",
      "RemoteWorkspaceHooks.web_copy_created",
      "RemoteWorkspaceHooks.orrin_app_tools",
      "RemoteWorkspaceHooks.run_orrin_app_tool",
      "ModuleSetup.start_local_model_engine",
      "ModuleSetup.register_local_speech_models",
      "ModuleSetup.start_cli_agent_task",
      "ModuleSetup.tab_page_scripts",
      "ModuleSetup.set_autostart",
      "WorkerMains.speech",
  };
  EXPECT_EQ(not_built_slots(), expected);
}

}  // namespace
}  // namespace cvn::shell
