#include "brain/startup.hpp"

#include <string>
#include <utility>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "brain/context_menus.hpp"
#include "brain/outbox.hpp"
#include "brain/reactions.hpp"
#include "brain/settings_switches.hpp"
#include "brain/state_loader.hpp"
#include "common/ids.hpp"
#include "common/json_convert.hpp"
#include "common/log.hpp"
#include "platform/host/app_states.hpp"
#include "rt/runtime.hpp"
#include "rt/spawn.hpp"
#include "store/json_store.hpp"
#include "store/shortcuts.hpp"
#include "store/storage_commands.hpp"
#include "store/typed_update.hpp"

namespace cvn::brain {

namespace bj = boost::json;

std::shared_ptr<Brain> create_brain(host::AppStates& states, BrainContext context, BrainHooks hooks) {
  auto brain = std::make_shared<Brain>(std::move(context), std::make_shared<const BrainHooks>(std::move(hooks)));
  states.manage(brain);
  rt::spawn(brain->runtime(), brain_startup_task(brain), "brain start-up");
  return brain;
}

void pause_long_tasks_on_restart(store::JsonStore& store) {
  const bj::value index = store::read_local_store_value(store, "longtaskIndex");
  if (!index.is_array()) return;
  for (const auto& element : index.get_array()) {
    if (!element.is_string()) continue;
    const std::string id(element.get_string());
    const std::vector<std::string> keys = {"longtaskIndex", "longtask:" + id};
    // The record and the index change together: the index keeps the ids of
    // running and paused tasks, the one just saved last.
    auto changes = store::update_local_keys(store, keys, [&](bj::object& doc) {
      auto* record = doc[keys[1]].if_object();
      if (!record) return;
      const auto* status = record->if_contains("status");
      if (!status || !status->is_string() || status->get_string() != "running") return;
      (*record)["status"] = "paused";
      (*record)["pauseReason"] = "app_restart";
      (*record)["updatedMs"] = static_cast<std::int64_t>(common::now_unix_millis());
      bj::array ids;
      if (const auto* stored = doc["longtaskIndex"].if_array())
        for (const auto& v : *stored)
          if (!(v.is_string() && v.get_string() == id)) ids.push_back(v);
      ids.emplace_back(id);
      doc["longtaskIndex"] = std::move(ids);
    });
    store::emit_storage_changed(store, "local", std::move(changes));
  }
}

boost::asio::awaitable<void> brain_startup_task(std::shared_ptr<Brain> brain) {
  Brain& b = *brain;
  const BrainHooks& h = b.hooks();
  store::JsonStore& store = b.store();

  // 1. The stored state in its current form; the plugins' migration last.
  brain_state_loader(store);
  call_hook("migrate_plugins_v3", h.migrate_plugins_v3, b);

  // 2. First launch marker.
  if (!json_value_is_truthy(store::read_local_store_value(store, "__installed")))
    store::write_local_store_value(store, "__installed", true);

  // 3-4.
  register_context_menus(store);
  call_hook("remember_conversation_ids", h.remember_conversation_ids, b);

  // 5. From here on store changes reach the reactions.
  rt::spawn(b.runtime(), store_change_loop(store.subscribe(), brain), "store change loop");

  // 6-8.
  call_hook("migrate_workflow_runs", h.migrate_workflow_runs, b);
  call_hook("start_conversation_files_sweep", h.start_conversation_files_sweep, b);
  b.mark_started();

  // 9-13.
  call_hook("sync_bridge", h.sync_bridge, b);
  refresh_remote_approval_scope(b);
  call_hook("resume_link_flow", h.resume_link_flow, b);
  pause_long_tasks_on_restart(store);
  co_await await_hook("sync_remote_control", h.sync_remote_control, b);

  // 14. The plugin hub, only when switched on.
  const bool hub_on = is_plugin_hub_enabled(store);
  b.exchange_plugin_hub(hub_on);
  if (hub_on) co_await load_and_sync_plugin_hub(b);

  // 15. The modules follow the settings.
  call_hook("sync_cloud_employees", h.sync_cloud_employees, b);
  call_hook("sync_chat_live_socket", h.sync_chat_live_socket, b);
  call_hook("sync_call_socket", h.sync_call_socket, b);
  call_hook("start_mcp_tools_refresher", h.start_mcp_tools_refresher, b);
  b.mcp_tools_refresher().bump();
  call_hook("sync_graph_schedules", h.sync_graph_schedules, b);
  call_hook("sync_workflow_webhook_listener", h.sync_workflow_webhook_listener, b);
  call_hook("sync_mail_triggers", h.sync_mail_triggers, b);
  call_hook("sync_own_mcp_server", h.sync_own_mcp_server, b);
  call_hook("sync_cognitive_runtime", h.sync_cognitive_runtime, b);
  call_hook("ensure_company_departments", h.ensure_company_departments, b);
  call_hook("start_company_rhythm", h.start_company_rhythm, b);

  // 16-17. The workspace, and what the last launch left behind in it.
  if (auto workspace = co_await await_hook("boot_tamsel", h.boot_tamsel, b)) {
    if (!*workspace) {
      log::line("tamsel", workspace->error());
    } else if (**workspace) {
      try {
        co_await recover_workspace_at_start(***workspace);
      } catch (...) {
        log_hook_failure("workspace recovery", std::current_exception());
      }
    }
  }

  // 18-20.
  call_hook("start_tamsel_runner", h.start_tamsel_runner, b);
  call_hook("start_orrin", h.start_orrin, b);
  rt::spawn(b.runtime(), brain_refresh_loop(brain), "brain refresh loop");
}

}  // namespace cvn::brain
