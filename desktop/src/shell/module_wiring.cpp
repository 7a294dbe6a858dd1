// Where the modules meet the shell: their command bodies, their set-up
// steps and their worker loops, one line per module. A module that is not
// built has no line; its commands answer that they are not available and
// its set-up steps are skipped.
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "brain/agent/agent_commands.hpp"
#include "brain/brain.hpp"
#include "brain/chat/agent_order.hpp"
#include "brain/chat/outgoing.hpp"
#include "brain/chat/cloud_chat_commands.hpp"
#include "brain/cloud/device_linking.hpp"
#include "brain/cloud/web_grants.hpp"
#include "brain/chat/cloud_chat_state.hpp"
#include "brain/chat/history_export.hpp"
#include "brain/chat/page_state.hpp"
#include "brain/chat/sidepanel_port.hpp"
#include "brain/chrome/chrome_launch.hpp"
#include "brain/providers/client_registry.hpp"
#include "brain/providers/codex_models.hpp"
#include "brain/providers/voice_transcription.hpp"
#include "brain/retrieval/memory_operations.hpp"
#include "brain/plugins/plugin_call.hpp"
#include "brain/retrieval/service.hpp"
#include "brain/startup.hpp"
#include "common/log.hpp"
#include "cvn-retrieval/worker.hpp"
#include "desk/desktop_control.hpp"
#include "mcp/app_mcp_lifecycle.hpp"
#include "mcp/studio_bridge_mode.hpp"
#include "mcp/studio_bridge_server.hpp"
#include "os_tools/desktop_control.hpp"
#include "os_tools/lease_watch.hpp"
#include "os_tools/pointer_settings.hpp"
#include "os_tools/running_light.hpp"
#include "os_tools/screen_share.hpp"
#include "rt/spawn.hpp"
#include "shell/entry.hpp"
#include "shell/external_link.hpp"
#include "shell/history.hpp"
#include "shell/settings_health.hpp"
#include "shell/shell_commands.hpp"
#include "shell/shell_commands_window.hpp"
#include "shell/storage_clear.hpp"
#include "shell/tab_commands.hpp"
#include "shell/tabs_setup.hpp"
#include "shell/theme.hpp"
#include "shell/tray.hpp"
#include "shell/ui_shim.hpp"
#include "studio/studio_media.hpp"
#include "ui/drive_list.hpp"
#include "ui/status_announce.hpp"

namespace cvn::shell {

ui::CommandTable module_commands() {
  ui::CommandTable table;
  register_shell_commands(table);
  agent::register_agent_commands(table);
  chat::register_cloud_chat_commands(table);
  cloud::register_cloud_link_commands(table);
  cloud::register_web_grant_commands(table);
  chat::register_history_export_commands(table);
  register_store_commands(table);
  register_window_commands(table);
  register_storage_clear_commands(table);
  ui::register_status_commands(table);
  register_settings_health_commands(table);
  register_external_link_commands(table);
  ui::register_drive_list_commands(table);
  mcp::register_app_mcp_commands(table);
  register_tab_commands(table);
  register_history_commands(table);
  providers::register_voice_transcription_commands(table);
  providers::register_codex_models_commands(table);
  retrieval::register_retrieval_commands(table);
  chrome::register_chrome_commands(table);
  plugins::register_plugin_commands(table);
  return table;
}

ModuleSetup module_setup() {
  ModuleSetup m;
  add_browser_setup(m);
  m.register_states.push_back([](SetupContext& cx) { os_tools::register_desktop_control_readers(cx.host.states()); });
  m.register_states.push_back([](SetupContext& cx) { os_tools::use_host_pointer_settings(&cx.host); });
  m.register_states.push_back([](SetupContext& cx) {
    cx.host.states().manage(std::make_shared<studio::StudioMedia>(studio::make_studio_media(cx.data_folder)));
  });
  m.start_brain = [](SetupContext& cx) {
    providers::register_hosted_provider_clients();
    brain::BrainContext c;
    c.store = cx.app->store;
    c.runtime = &cx.runtime;
    c.data_folder = cx.data_folder;
    c.host = &cx.host;
    auto brain = brain::create_brain(cx.host.states(), std::move(c));
    chat::attach_side_panel_port(brain, cx.app->ports);
    if (auto started = retrieval::start_retrieval_service(brain); !started)
      log::write("retrieval", "the retrieval service did not start: {}", started.error());
  };
  m.serve_studio_bridge = [](SetupContext& cx, LoopbackListener listener, StudioBridgeEndpoint endpoint) {
    const host::AppStates* states = &cx.host.states();
    mcp::BrainFinder find_brain = [states]() -> std::shared_ptr<brain::Brain> {
      auto b = brain::require_brain(*states);
      return b ? *b : nullptr;
    };
    // It serves for the program's whole life.
    rt::spawn(cx.runtime,
              mcp::run_studio_bridge_server(listener.release(), std::move(endpoint.key), std::move(find_brain), {}, {}),
              "studio bridge");
  };
  m.ui_shim_script = [] { return ui_shim_script(); };
  // The theme first: the tray's labels follow the language the settings now name.
  m.on_settings_changed.push_back([](SetupContext& c) { apply_app_theme(c.host, *c.app); });
  m.on_settings_changed.push_back([](SetupContext& c) { relabel_tray(c.host); });
  m.create_tray = [](SetupContext& c) { return create_tray(c.host); };
  m.create_desktop_control_window = [](SetupContext& c) {
    return desk::create_desktop_control_window(c.host, module_desktop_control_hooks(c.host.states()));
  };
  m.start_running_light = [](SetupContext& c, std::uint64_t) -> Status {
    auto brain = brain::require_brain(c.host.states());
    if (!brain) return fail(brain.error());
    return desk::start_running_light(c.host, [b = *brain](std::optional<std::uint64_t> main_window) {
      os_tools::RunningLightLinks links;
      links.active = [b] { return chat::running_light_on(*b); };
      links.hold_still = [] { return desk::desktop_session_active() || os_tools::screen_share_streaming(); };
      links.set_wake = [b](std::function<void()> wake) { chat::set_running_light_wake(*b, std::move(wake)); };
      os_tools::run_running_light(main_window, std::move(links));
    });
  };
  return m;
}

// Taking control back and the lease watch find the brain when they need
// it; before the brain is built there is nothing to take back.
desk::DesktopControlHooks module_desktop_control_hooks(host::AppStates& states) {
  desk::DesktopControlHooks h;
  h.take_back = [&states] {
    if (auto brain = brain::require_brain(states)) os_tools::revoke_desktop_control(**brain, false);
  };
  h.watchdog = [&states] { os_tools::watch_desktop_lease(states); };
  return h;
}

WorkerMains module_worker_mains() {
  WorkerMains w;
  w.studio_bridge = [](const StudioBridgeArgs& a) {
    mcp::run_studio_mcp_bridge(a.port, a.key, std::cin);
    // At the end of input the process ends at once: calls still waiting on
    // their threads get no answer, and nothing is torn down under them.
    std::fflush(stdout);
    std::_Exit(0);
    return 0;
  };
  w.embedding = [](const EmbeddingWorkerArgs& a) {
    return retrieval::embedding_worker_main(a.runtime, a.model, a.threads);
  };
  return w;
}

}  // namespace cvn::shell
