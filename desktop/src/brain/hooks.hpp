#pragma once
// The operations of other modules that the brain's start-up, its store
// reactions and its refresh loop call. Each module fills its lines in
// brain_wiring.cpp when it lands; a hook that is empty is skipped, so a
// module that is not built simply does nothing here.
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

#include "common/result.hpp"

namespace cvn::brain {

class Brain;
class StartupWorkspace;

template <class... Args>
using Hook = std::function<void(Brain&, Args...)>;
// A step the caller waits for.
template <class R>
using AwaitedHook = std::function<boost::asio::awaitable<R>(Brain&)>;

struct BrainHooks {
  // ---- start-up, in the order of the start-up task
  Hook<> migrate_plugins_v3;              // plugins: last step of the state repair
  Hook<> remember_conversation_ids;       // chat
  Hook<> migrate_workflow_runs;           // chat
  Hook<> start_conversation_files_sweep;  // chat: at most once per process
  Hook<> sync_bridge;                     // cloud link
  Hook<> resume_link_flow;                // cloud link
  AwaitedHook<void> sync_remote_control;  // cloud link
  AwaitedHook<bool> load_plugin_hub;      // plugins: true once loaded
  AwaitedHook<void> migrate_plugin_hub_v4;
  Hook<bool> sync_plugins;  // the force flag
  Hook<> sync_cloud_employees;             // company
  Hook<> sync_chat_live_socket;            // cloud chats
  Hook<> sync_call_socket;                 // peers
  Hook<> start_mcp_tools_refresher;        // MCP client
  Hook<> sync_graph_schedules;             // workflow graphs
  Hook<> sync_workflow_webhook_listener;   // workflow graphs
  Hook<> sync_mail_triggers;               // e-mail
  Hook<> sync_own_mcp_server;              // own MCP server
  Hook<> sync_cognitive_runtime;           // cognitive runtime
  Hook<> ensure_company_departments;       // company
  Hook<> start_company_rhythm;             // company
  // Tamsel: opens the workspace once; later calls give the same result.
  AwaitedHook<Result<std::shared_ptr<StartupWorkspace>>> boot_tamsel;
  Hook<> start_tamsel_runner;  // at most once
  Hook<> start_orrin;

  // ---- store reactions (the start-up calls some of the above too)
  Hook<std::string_view> queue_index_request;  // retrieval: the owner to re-index
  Hook<> refresh_tool_rules;                   // tools
  Hook<> stop_orrin_browser;                   // Orrin
  // Code workspace: whether remote control is on by default.
  std::function<bool(Brain&)> read_remote_default_setting;
  Hook<> revoke_code_web_grants;        // cloud link
  Hook<> send_agent_list;               // chat
  Hook<> sync_cognitive_tasks;          // cognitive runtime
  Hook<> prune_deleted_conversations;   // chat

  // ---- plugin sign-ins settled after store changes (plugin hub)
  // Whether a plugin waits for a sign-in of one of these connectors.
  std::function<bool(Brain&, const std::vector<std::string>& connectors)> has_waiting_sign_in;
  // Marks those plugins usable again at the time and saves the hub's state.
  std::function<Status(Brain&, const std::vector<std::string>& connectors, std::uint64_t now_ms)>
      settle_waiting_sign_ins;
};

// The hooks of the modules built into this program (brain_wiring.cpp).
BrainHooks module_brain_hooks();

// Logs that a hook threw: one "[brain]" line naming the step.
void log_hook_failure(std::string_view step, std::exception_ptr error);

// Calls the hook when it is set. What escapes it is logged, so one module's
// fault never stops the steps after it.
template <class F, class... Args>
void call_hook(std::string_view step, const F& hook, Brain& brain, Args&&... args) {
  if (!hook) return;
  try {
    hook(brain, std::forward<Args>(args)...);
  } catch (...) {
    log_hook_failure(step, std::current_exception());
  }
}

// Waits for an awaited hook when it is set. Nothing when it is not set or
// threw (which is logged); otherwise its result (true for a void hook).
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
