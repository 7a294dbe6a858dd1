#pragma once
// The operations of other modules that the brain's start-up, its store
// reactions and its refresh loop call. Each module fills its lines in
// brain_wiring.cpp when it lands; a hook no module fills does nothing and
// says once in the log that its module is not built.
#include <cstdint>
#include <functional>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/not_built.hpp"
#include "common/result.hpp"

namespace cvn::brain {

using common::not_built;

class Brain;
class StartupWorkspace;

template <class... Args>
using Hook = std::function<void(Brain&, Args...)>;
// A step the caller waits for.
template <class R>
using AwaitedHook = std::function<boost::asio::awaitable<R>(Brain&)>;

struct BrainHooks {
  // ---- start-up, in the order of the start-up task
  // plugins: last step of the state repair
  Hook<> migrate_plugins_v3 = not_built("migrate_plugins_v3", "The plugin hub");
  Hook<> remember_conversation_ids = not_built("remember_conversation_ids", "The chat module");
  Hook<> migrate_workflow_runs = not_built("migrate_workflow_runs", "The chat module");
  // chat: at most once per process
  Hook<> start_conversation_files_sweep = not_built("start_conversation_files_sweep", "The chat module");
  Hook<> sync_bridge = not_built("sync_bridge", "The cloud link");
  Hook<> resume_link_flow = not_built("resume_link_flow", "The cloud link");
  AwaitedHook<void> sync_remote_control = not_built("sync_remote_control", "The cloud link");
  // plugins: true once loaded
  AwaitedHook<bool> load_plugin_hub = not_built("load_plugin_hub", "The plugin hub");
  AwaitedHook<void> migrate_plugin_hub_v4 = not_built("migrate_plugin_hub_v4", "The plugin hub");
  Hook<bool> sync_plugins = not_built("sync_plugins", "The plugin hub");  // the force flag
  Hook<> sync_cloud_employees = not_built("sync_cloud_employees", "The company runtime");
  Hook<> sync_chat_live_socket = not_built("sync_chat_live_socket", "The cloud chats' live link");
  Hook<> sync_call_socket = not_built("sync_call_socket", "Peer calls");
  Hook<> start_mcp_tools_refresher = not_built("start_mcp_tools_refresher", "The MCP client");
  Hook<> sync_graph_schedules = not_built("sync_graph_schedules", "Workflow graphs");
  Hook<> sync_workflow_webhook_listener = not_built("sync_workflow_webhook_listener", "Workflow graphs");
  Hook<> sync_mail_triggers = not_built("sync_mail_triggers", "E-mail");
  Hook<> sync_own_mcp_server = not_built("sync_own_mcp_server", "The program's own MCP server");
  Hook<> sync_cognitive_runtime = not_built("sync_cognitive_runtime", "The cognitive runtime");
  Hook<> ensure_company_departments = not_built("ensure_company_departments", "The company runtime");
  Hook<> start_company_rhythm = not_built("start_company_rhythm", "The company runtime");
  // Tamsel: opens the workspace once; later calls give the same result.
  AwaitedHook<Result<std::shared_ptr<StartupWorkspace>>> boot_tamsel =
      not_built("boot_tamsel", "The Tamsel workspace");
  Hook<> start_tamsel_runner = not_built("start_tamsel_runner", "The Tamsel workspace");  // at most once
  Hook<> start_orrin = not_built("start_orrin", "Orrin");

  // ---- store reactions (the start-up calls some of the above too)
  // retrieval: the owner to re-index
  Hook<std::string_view> queue_index_request = not_built("queue_index_request", "Retrieval indexing");
  Hook<> refresh_tool_rules = not_built("refresh_tool_rules", "The tools module");
  Hook<> stop_orrin_browser = not_built("stop_orrin_browser", "Orrin");
  // Code workspace: whether remote control is on by default.
  std::function<bool(Brain&)> read_remote_default_setting =
      not_built("read_remote_default_setting", "The code workspace");
  Hook<> revoke_code_web_grants = not_built("revoke_code_web_grants", "The cloud link");
  Hook<> send_agent_list = not_built("send_agent_list", "The chat module");
  Hook<> sync_cognitive_tasks = not_built("sync_cognitive_tasks", "The cognitive runtime");
  Hook<> prune_deleted_conversations = not_built("prune_deleted_conversations", "The chat module");

  // ---- plugin sign-ins settled after store changes (plugin hub)
  // Whether a plugin waits for a sign-in of one of these connectors.
  std::function<bool(Brain&, const std::vector<std::string>& connectors)> has_waiting_sign_in =
      not_built("has_waiting_sign_in", "The plugin hub");
  // Marks those plugins usable again at the time and saves the hub's state.
  std::function<Status(Brain&, const std::vector<std::string>& connectors, std::uint64_t now_ms)>
      settle_waiting_sign_ins = not_built("settle_waiting_sign_ins", "The plugin hub");
};

// The hooks of the modules built into this program (brain_wiring.cpp).
BrainHooks module_brain_hooks();

// Logs that a hook threw: one "[brain]" line naming the step.
void log_hook_failure(std::string_view step, std::exception_ptr error);

// Calls the hook; one that is not built says so once in the log. What
// escapes it is logged, so one module's fault never stops the steps after it.
template <class F, class... Args>
void call_hook(std::string_view step, const F& hook, Brain& brain, Args&&... args) {
  if (!hook) return;
  try {
    hook(brain, std::forward<Args>(args)...);
  } catch (...) {
    log_hook_failure(step, std::current_exception());
  }
}

// Waits for an awaited hook. Nothing when it is empty or threw (which is
// logged); otherwise its result (true for a void hook), the neutral one
// for a hook that is not built.
template <class R>
boost::asio::awaitable<std::optional<std::conditional_t<std::is_void_v<R>, bool, R>>> await_hook(
    std::string_view step, const AwaitedHook<R>& hook, Brain& brain) {
  if (!hook) co_return std::nullopt;
  try {
    if constexpr (std::is_void_v<R>) {
      co_await hook(brain);
      co_return true;
    } else {
      co_return co_await hook(brain);
    }
  } catch (...) {
    log_hook_failure(step, std::current_exception());
  }
  co_return std::nullopt;
}

}  // namespace cvn::brain
