// Where the modules meet the brain: one line per module hook, in the order
// of BrainHooks. A module that is not built has no line, and the start-up,
// the store reactions and the refresh loop skip its steps.
#include <exception>
#include <string>
#include <vector>

#include "brain/brain.hpp"
#include "brain/chat/cloud_chat_state.hpp"
#include "brain/chat/folder_upkeep.hpp"
#include "brain/chat/legacy_store.hpp"
#include "brain/chat/outgoing.hpp"
#include "brain/chat/page_state.hpp"
#include "brain/cloud/device_linking.hpp"
#include "brain/cloud/device_socket.hpp"
#include "brain/cloud/local_bridge.hpp"
#include "brain/cloud/web_grants.hpp"
#include "brain/cloud/web_request_gate.hpp"
#include "brain/company/departments.hpp"
#include "brain/hooks.hpp"
#include "brain/plugins/plugin_hub.hpp"
#include "brain/retrieval/service.hpp"
#include "brain/settings/agent_registry.hpp"
#include "brain/settings/settings_store.hpp"
#include "brain/tools/system_actions.hpp"
#include "brain/workflow/graph_schedules.hpp"
#include "common/log.hpp"
#include "mcp/app_mcp_lifecycle.hpp"
#include "mcp/mcp_manager.hpp"
#include "store/shortcuts.hpp"

namespace cvn::brain {

namespace {

// The names of the registry's agents that can be delegated to (mode not
// "primary"), in registry order.
std::vector<std::string> delegable_agent_names(store::JsonStore& store) {
  const auto read = [&](std::string_view key) { return store::read_local_store_value(store, key); };
  std::vector<std::string> names;
  for (const auto& def : build_agent_registry(read("config"), read("agents"), read("cloudAgents")))
    if (def.mode != "primary") names.push_back(def.name);
  return names;
}

}  // namespace

BrainHooks module_brain_hooks() {
  BrainHooks h;
  h.remember_conversation_ids = [](Brain& b) { chat::remember_conversation_ids(b); };
  h.migrate_workflow_runs = [](Brain& b) { chat::migrate_legacy_workflow_runs(b.store()); };
  h.start_conversation_files_sweep = [](Brain& b) { chat::start_shots_sweep(b); };
  h.sync_bridge = [](Brain& b) { cloud::apply_bridge_settings(b); };
  h.resume_link_flow = [](Brain& b) { cloud::resume_link_flow(b); };
  h.sync_remote_control = [](Brain& b) -> boost::asio::awaitable<void> {
    cloud::sync_device_socket(b);
    co_return;
  };
  h.sync_chat_live_socket = [](Brain& b) { chat::sync_live_chat_socket(b); };
  h.queue_index_request = [](Brain& b, std::string_view owner) {
    if (auto s = retrieval::retrieval_service(b)) s->queue_index_request(owner);
  };
  h.ensure_company_departments = [](Brain& b) {
    company::ensure_company_departments(b.store(), [&b] { return delegable_agent_names(b.store()); });
  };
  h.send_agent_list = [](Brain& b) {
    chat::send_agent_list(b, [&b](boost::json::value m) { chat::post_ui_message(b, std::move(m)); });
  };
  h.read_remote_default_setting = [](Brain& b) {
    return cloud::code_studio_remote_on(read_settings_document(b.store()));
  };
  h.revoke_code_web_grants = [](Brain& b) { cloud::revoke_web_grants(b, std::nullopt, true); };
  h.prune_deleted_conversations = [](Brain& b) { chat::reap_deleted_conversation_folders(b); };
  h.refresh_tool_rules = [](Brain& b) { tools::settle_pending_by_rules(b); };
  h.load_plugin_hub = [](Brain& b) -> boost::asio::awaitable<bool> {
    auto loading = plugins::load_plugin_hub(b);
    co_return (co_await std::move(loading)) != nullptr;
  };
  h.start_mcp_tools_refresher = [](Brain& b) { mcp::start_mcp_refresh_loop(b); };
  h.sync_graph_schedules = [](Brain& b) { workflow::sync_graph_schedules(b); };
  h.sync_own_mcp_server = [](Brain& b) { mcp::reconcile_app_mcp_server(b); };
  h.has_waiting_sign_in = [](Brain& b, const std::vector<std::string>& connectors) {
    auto hub = plugins::loaded_plugin_hub(b);
    return hub && plugins::has_waiting_sign_in(*hub->store, connectors);
  };
  h.settle_waiting_sign_ins = [](Brain& b, const std::vector<std::string>& connectors, std::uint64_t now_ms) -> Status {
    auto hub = plugins::loaded_plugin_hub(b);
    if (!hub) return {};
    auto settled = plugins::settle_waiting_sign_ins(*hub->store, connectors, static_cast<std::int64_t>(now_ms));
    if (!settled) return fail(settled.error().message);
    return {};
  };
  return h;
}

void log_hook_failure(std::string_view step, std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    log::write("brain", "{} failed: {}", step, e.what());
  } catch (...) {
    log::write("brain", "{} failed", step);
  }
}

}  // namespace cvn::brain
