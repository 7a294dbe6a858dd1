#include "brain/reactions.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/value.hpp>

#include "brain/brain.hpp"
#include "brain/hooks.hpp"
#include "brain/settings_switches.hpp"
#include "common/ids.hpp"
#include "common/json_convert.hpp"
#include "common/log.hpp"
#include "rt/spawn.hpp"
#include "store/shortcuts.hpp"

namespace cvn::brain {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kSignInPrefix = "mcpAuth:";
constexpr std::array<std::string_view, 4> kMemoryKeys = {"knowledge", "memoryEpisodes", "memorySkills",
                                                          "memoryProfile"};

// The keys of one announcement, in the change map's order.
struct ChangedKeys {
  std::vector<std::string> keys;
  bool has(std::string_view key) const { return std::find(keys.begin(), keys.end(), key) != keys.end(); }
};

using Reaction = asio::awaitable<void> (*)(Brain&, const ChangedKeys&);

// One line of the table: when any key of `when` changed (an empty list: on
// every announcement), call the named hook, or run the reaction's own steps.
struct KeyReaction {
  std::vector<std::string_view> when;
  std::string_view name;
  Hook<> BrainHooks::*hook = nullptr;
  Reaction run = nullptr;
};

asio::awaitable<void> queue_index_requests(Brain& b, const ChangedKeys& c) {
  for (const auto& key : c.keys)
    if (auto owner = index_owner_of_key(key))
      call_hook("queue_index_request", b.hooks().queue_index_request, b, std::string_view(*owner));
  co_return;
}

asio::awaitable<void> follow_remote_settings(Brain& b, const ChangedKeys&) {
  refresh_remote_approval_scope(b);
  co_await await_hook("sync_remote_control", b.hooks().sync_remote_control, b);
}

asio::awaitable<void> close_orrin_browser_when_off(Brain& b, const ChangedKeys&) {
  if (b.hooks().stop_orrin_browser && !is_orrin_enabled(b.store()))
    call_hook("stop_orrin_browser", b.hooks().stop_orrin_browser, b);
  co_return;
}

asio::awaitable<void> revoke_code_grants_unless_default(Brain& b, const ChangedKeys&) {
  const auto& h = b.hooks();
  if (h.revoke_code_web_grants && h.read_remote_default_setting && !h.read_remote_default_setting(b))
    call_hook("revoke_code_web_grants", h.revoke_code_web_grants, b);
  co_return;
}

asio::awaitable<void> follow_plugin_hub_switch(Brain& b, const ChangedKeys&) {
  // Exchanged, so of two overlapping reactions only one sees a change.
  const bool on = is_plugin_hub_enabled(b.store());
  if (b.exchange_plugin_hub(on) == on) co_return;
  log::write("plugins", "the Plugin Hub is {}", on ? "on" : "off");
  if (on) co_await load_and_sync_plugin_hub(b);
  b.mcp_tools_refresher().bump();
}

asio::awaitable<void> refresh_mcp_tools(Brain& b, const ChangedKeys& c) {
  if (std::any_of(c.keys.begin(), c.keys.end(),
                  [](const std::string& k) { return k == "mcpServers" || k.starts_with(kSignInPrefix); }))
    b.mcp_tools_refresher().bump();
  co_return;
}

asio::awaitable<void> settle_plugin_sign_ins(Brain& b, const ChangedKeys& c) {
  std::vector<std::string> connectors;
  for (const auto& k : c.keys)
    if (k.starts_with(kSignInPrefix)) connectors.push_back(k.substr(kSignInPrefix.size()));
  react_to_hub_key_changes(b, connectors);
  co_return;
}

// Which calls follow which changed keys, in the order they run.
const KeyReaction kReactions[] = {
    {{}, "index requests", nullptr, &queue_index_requests},
    {{"settings"}, "sync_bridge", &BrainHooks::sync_bridge},
    {{"settings", "cloudSession"}, "remote approval scope and remote control", nullptr, &follow_remote_settings},
    {{"cloudSession"}, "sync_chat_live_socket", &BrainHooks::sync_chat_live_socket},
    {{"cloudSession"}, "sync_call_socket", &BrainHooks::sync_call_socket},
    {{"cloudSession"}, "sync_cloud_employees", &BrainHooks::sync_cloud_employees},
    {{"settings", "sitePermissions", "config", "mcpServers"}, "refresh_tool_rules", &BrainHooks::refresh_tool_rules},
    {{"settings"}, "stop_orrin_browser", nullptr, &close_orrin_browser_when_off},
    {{"settings"}, "revoke_code_web_grants", nullptr, &revoke_code_grants_unless_default},
    {{"config", "agents", "activeAgent", "cloudAgents"}, "send_agent_list", &BrainHooks::send_agent_list},
    {{"workflowGraphs", "settings", "cloudSession"}, "sync_graph_schedules", &BrainHooks::sync_graph_schedules},
    {{"workflowGraphs"}, "sync_workflow_webhook_listener", &BrainHooks::sync_workflow_webhook_listener},
    {{"settings"}, "sync_workflow_webhook_listener", &BrainHooks::sync_workflow_webhook_listener},
    {{"workflowGraphs", "settings"}, "sync_mail_triggers", &BrainHooks::sync_mail_triggers},
    {{"settings"}, "sync_own_mcp_server", &BrainHooks::sync_own_mcp_server},
    {{"settings"}, "sync_cognitive_runtime", &BrainHooks::sync_cognitive_runtime},
    {{"settings"}, "plugin hub switch", nullptr, &follow_plugin_hub_switch},
    {{"tasks"}, "sync_cognitive_tasks", &BrainHooks::sync_cognitive_tasks},
    {{"conversations"}, "prune_deleted_conversations", &BrainHooks::prune_deleted_conversations},
    {{}, "MCP tools refresher", nullptr, &refresh_mcp_tools},
    {{}, "plugin sign-ins", nullptr, &settle_plugin_sign_ins},
};

bool applies(const KeyReaction& r, const ChangedKeys& changed) {
  if (r.when.empty()) return true;
  return std::any_of(r.when.begin(), r.when.end(), [&](std::string_view k) { return changed.has(k); });
}

}  // namespace

std::optional<std::string> index_owner_of_key(std::string_view key) {
  if (key == "workflowGraphs") return std::string("personal");
  for (std::string_view memory : kMemoryKeys) {
    if (key == memory) return std::string("personal");
    if (key.starts_with(memory) && key.substr(memory.size()).starts_with("@employee:"))
      return std::string(key.substr(memory.size() + 1));
  }
  return std::nullopt;
}

asio::awaitable<void> load_and_sync_plugin_hub(Brain& b) {
  const auto& h = b.hooks();
  const auto loaded = co_await await_hook("load_plugin_hub", h.load_plugin_hub, b);
  if (!loaded || !*loaded) co_return;
  co_await await_hook("migrate_plugin_hub_v4", h.migrate_plugin_hub_v4, b);
  call_hook("sync_plugins", h.sync_plugins, b, false);
}

void react_to_hub_key_changes(Brain& b, const std::vector<std::string>& connectors) {
  if (connectors.empty() || !b.plugin_hub_on() || !is_plugin_hub_enabled(b.store())) return;
  const auto& h = b.hooks();
  if (!h.has_waiting_sign_in || !h.settle_waiting_sign_ins) return;

  std::vector<std::string> signed_in;
  for (const auto& name : connectors) {
    const auto entry = store::read_local_store_value(b.store(), std::string(kSignInPrefix) + name);
    const auto* o = entry.if_object();
    if (!o) continue;
    const auto truthy = [&](std::string_view k) {
      const auto* v = o->if_contains(k);
      return v && json_value_is_truthy(*v);
    };
    if (truthy("access") || truthy("accessToken")) signed_in.push_back(name);
  }
  if (signed_in.empty()) return;

  try {
    if (!h.has_waiting_sign_in(b, signed_in)) return;
    if (auto saved = h.settle_waiting_sign_ins(b, signed_in, common::now_unix_millis()); !saved)
      log::write("plugins", "a new sign-in was not recorded: {}", saved.error());
  } catch (...) {
    log_hook_failure("settle_waiting_sign_ins", std::current_exception());
  }
}

asio::awaitable<void> react_to_store_change(std::shared_ptr<Brain> brain, store::StoreChange change) {
  if (change.area != "local") co_return;
  ChangedKeys changed;
  changed.keys.reserve(change.changes.size());
  for (const auto& kv : change.changes) changed.keys.emplace_back(kv.key());
  for (const auto& reaction : kReactions) {
    if (!applies(reaction, changed)) continue;
    if (reaction.hook)
      call_hook(reaction.name, brain->hooks().*reaction.hook, *brain);
    else
      co_await reaction.run(*brain, changed);
  }
}

asio::awaitable<void> store_change_loop(rt::BroadcastReceiver<store::StoreChange> changes,
                                        std::shared_ptr<Brain> brain) {
  for (;;) {
    auto received = co_await changes.recv();
    if (received.closed) co_return;
    if (!received.value) continue;  // fell behind: go on with the next one
    rt::spawn(brain->runtime(), react_to_store_change(brain, std::move(*received.value)), "store reaction");
  }
}

asio::awaitable<void> brain_refresh_loop(std::shared_ptr<Brain> brain) {
  Brain& b = *brain;
  const auto& h = b.hooks();
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // A periodic timer whose first tick is now, so the first refresh comes
  // one interval after the loop starts.
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    next += b.timings().refresh_interval;
    timer.expires_at(next);
    co_await timer.async_wait(asio::use_awaitable);
    call_hook("sync_bridge", h.sync_bridge, b);
    co_await await_hook("sync_remote_control", h.sync_remote_control, b);
    call_hook("sync_chat_live_socket", h.sync_chat_live_socket, b);
    call_hook("sync_call_socket", h.sync_call_socket, b);
  }
}

}  // namespace cvn::brain
