#include "brain/plugins/plugin_call.hpp"

#include <array>
#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "brain/brain.hpp"
#include "brain/plugins/plugin_status.hpp"
#include "brain/settings_switches.hpp"
#include "common/ids.hpp"
#include "common/record.hpp"
#include "common/text.hpp"
#include "ui/command_table.hpp"

// Asio pairs its coroutine frames' aligned allocation with its own aligned
// release; GCC 12 cannot see through that pairing once it inlines the frame
// allocator here and warns falsely.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace cvn::plugins {
namespace bj = boost::json;
namespace {

struct PluginHostSlot {
  std::mutex mutex;
  PluginHost host;
};

// ---- argument records: strict, an unknown key is refused

struct StateGet {
  std::optional<std::string> conv;
  static constexpr auto record() {
    return cvn::record<StateGet>("StateGet", field("conv", &StateGet::conv)).refuse_unknown_keys();
  }
};
struct CatalogList {
  std::optional<std::string> query;
  std::optional<PluginCategory> category;
  std::optional<std::string> tab;
  std::optional<std::uint32_t> cursor;
  std::optional<std::uint8_t> limit;
  std::optional<std::string> id;
  std::optional<std::string> binding_id;
  static constexpr auto record() {
    using C = CatalogList;
    return cvn::record<C>("CatalogList", field("query", &C::query), field("category", &C::category),
                          field("tab", &C::tab), field("cursor", &C::cursor), field("limit", &C::limit),
                          field("id", &C::id), field("bindingId", &C::binding_id))
        .refuse_unknown_keys();
  }
};
struct SyncArgs {
  bool force = false;
  static constexpr auto record() {
    return cvn::record<SyncArgs>("SyncArgs", field("force", &SyncArgs::force)).refuse_unknown_keys();
  }
};
struct InspectArgs {
  std::string source;
  std::optional<std::string> inspect_id;
  std::optional<bool> allow_spawn;
  std::optional<std::string> approve_sig;
  static constexpr auto record() {
    using I = InspectArgs;
    return cvn::record<I>("InspectArgs", field("source", &I::source, required), field("inspectId", &I::inspect_id),
                          field("allowSpawn", &I::allow_spawn), field("approveSig", &I::approve_sig))
        .refuse_unknown_keys();
  }
};
struct CancelInspect {
  std::string inspect_id;
  static constexpr auto record() {
    return cvn::record<CancelInspect>("CancelInspect", field("inspectId", &CancelInspect::inspect_id, required))
        .refuse_unknown_keys();
  }
};
struct ConnectArgs {
  std::string catalog_id;
  std::optional<std::string> slug;
  std::optional<std::string> binding_id;
  std::optional<std::map<std::string, std::optional<std::string>>> secrets;
  std::optional<std::string> approve_sig;
  std::uint64_t expected_revision = 0;
  static constexpr auto record() {
    using C = ConnectArgs;
    return cvn::record<C>("ConnectArgs", field("catalogId", &C::catalog_id, required), field("slug", &C::slug),
                          field("bindingId", &C::binding_id), field("secrets", &C::secrets),
                          field("approveSig", &C::approve_sig),
                          field("expectedRevision", &C::expected_revision, required))
        .refuse_unknown_keys();
  }
};
struct DisconnectArgs {
  std::string binding_id;
  bool forget = true;
  std::uint64_t expected_revision = 0;
  static constexpr auto record() {
    using D = DisconnectArgs;
    return cvn::record<D>("DisconnectArgs", field("bindingId", &D::binding_id, required), field("forget", &D::forget),
                          field("expectedRevision", &D::expected_revision, required))
        .refuse_unknown_keys();
  }
};
struct ToggleArgs {
  std::optional<std::string> conv;
  std::string binding_id;
  ChatToggle state = ChatToggle::auto_;
  static constexpr auto record() {
    using T = ToggleArgs;
    return cvn::record<T>("ToggleArgs", field("conv", &T::conv), field("bindingId", &T::binding_id, required),
                          field("state", &T::state, required))
        .refuse_unknown_keys();
  }
};
struct ExecuteArgs {
  std::string routed;
  bj::value arguments;
  static constexpr auto record() {
    using E = ExecuteArgs;
    return cvn::record<E>("ExecuteArgs", field("routed", &E::routed, required),
                          field("arguments", &E::arguments, required))
        .refuse_unknown_keys();
  }
};

constexpr std::array<std::string_view, 10> actions{
    "state.get",          "catalog.list", "catalog.syncFamous500", "admin.inspectMcp", "admin.cancelInspect",
    "admin.upsertPlugin", "user.connect", "user.disconnect",       "user.toggleChat",  "tool.execute"};

PluginError bad_args(std::string message) {
  return plugin_error(PluginErrorCode::bad_input, "args", std::move(message));
}

template <class T>
HubResult<T> read_args(const bj::value& args) {
  auto r = read_record<T>(args);
  if (!r) return std::unexpected(bad_args(std::move(r).error()));
  return std::move(*r);
}

// A status record from the MCP manager's state of a binding's server.
bj::object status_from_manager_state(const UserPluginBinding& b, const bj::object* state) {
  bj::object out;
  if (std::holds_alternative<StdioTransport>(b.transport.value) && !b.launch_sig) {
    out["state"] = "needs_review";
  } else {
    const auto* s = state ? state->if_contains("state") : nullptr;
    const std::string_view text = s && s->is_string() ? std::string_view(s->get_string()) : "";
    if (text == "connecting") {
      out["state"] = "starting";
      out["installing"] = false;
    } else if (text == "ready" || text == "closed") {
      out["state"] = text;
    } else if (text == "error") {
      out["state"] = "error";
      const auto* e = state->if_contains("error");
      out["message"] = e && e->is_string() && !e->get_string().empty() ? bj::value(e->get_string())
                                                                       : bj::value("It stopped answering.");
    } else {
      out["state"] = "declared";
    }
  }
  if (const auto* t = state ? state->if_contains("tools") : nullptr) {
    if (t->is_uint64()) out["tools"] = std::min<std::uint64_t>(t->get_uint64(), 4294967295u);
    if (t->is_int64() && t->get_int64() >= 0)
      out["tools"] = std::min<std::uint64_t>(static_cast<std::uint64_t>(t->get_int64()), 4294967295u);
  }
  return out;
}

using Body = boost::asio::awaitable<HubResult<bj::value>>;

Body state_get(brain::Brain& brain, PluginStore& store, const PluginHost& host, const StateGet& a) {
  const auto snap = state_snapshot(store, a.conv.value_or(""));
  const auto hub_states = host.hub_server_states ? host.hub_server_states(brain) : std::nullopt;
  const auto manager = host.mcp_server_states ? host.mcp_server_states(brain) : std::nullopt;
  bj::object status;
  bj::array bindings;
  for (const auto& b : snap.bindings) {
    bindings.push_back(write_record(b));
    const auto* listed = hub_states ? hub_states->if_contains(b.id) : nullptr;
    const bool needs_review = std::holds_alternative<StdioTransport>(b.transport.value) && !b.launch_sig;
    if (listed && listed->is_object() && !needs_review) {
      status[b.id] = *listed;
    } else {
      const auto* m = manager ? manager->if_contains(b.id) : nullptr;
      status[b.id] = status_from_manager_state(b, m ? m->if_object() : nullptr);
    }
  }
  bj::array collisions;
  for (auto& name : shared_routed_names(store)) collisions.push_back(bj::string(name));
  bj::object data;
  data["bindings"] = std::move(bindings);
  data["status"] = std::move(status);
  data["chat"] = snap.chat ? write_record(*snap.chat) : bj::value(nullptr);
  data["collisions"] = std::move(collisions);
  data["revision"] = snap.revision;
  data["statusGen"] = plugin_status_gen(brain);
  co_return bj::value(std::move(data));
}

Body toggle_chat(brain::Brain& brain, PluginStore& store, const PluginHost& host, const ToggleArgs& a) {
  std::string conv = common::trim_unicode(a.conv.value_or(""), common::InvalidBytes::keep);
  if (conv.empty() && host.active_conversation) {
    auto active = host.active_conversation(brain);
    conv = co_await std::move(active);
  }
  auto r = set_chat_toggle(store, conv, a.binding_id, a.state,
                           static_cast<std::int64_t>(common::now_unix_millis()));
  if (!r) co_return std::unexpected(r.error());
  bj::object data;
  data["conv"] = conv;
  data["on"] = write_record(r->value.on);
  data["off"] = write_record(r->value.off);
  data["revision"] = r->revision;
  co_return bj::value(std::move(data));
}

Body execute_tool(brain::Brain& brain, PluginStore& store, const PluginHost& host, ExecuteArgs a) {
  const auto tool_class = find_tool_class(store, list_binding_ids(store), a.routed);
  if (!tool_class)
    co_return std::unexpected(plugin_error(PluginErrorCode::not_found, "routed", "No such plugin tool."));
  if (*tool_class != ToolClass::read)
    co_return std::unexpected(plugin_error(PluginErrorCode::try_needs_chat, "routed",
                                           "Try runs read tools only; run this one from a chat."));
  if (!host.run_plugin_tool) co_return std::unexpected(unavailable_here());
  const auto started = std::chrono::steady_clock::now();
  auto run = host.run_plugin_tool(brain, std::move(a.routed), std::move(a.arguments));
  const std::string content = co_await std::move(run);
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  bj::object data;
  data["content"] = content;
  // Tool output always arrives wrapped; anything else is an error text.
  data["isError"] = !content.starts_with("<untrusted_tool_output");
  data["elapsedMs"] = static_cast<std::uint64_t>(elapsed.count());
  co_return bj::value(std::move(data));
}

Body disconnect(brain::Brain& brain, PluginStore& store, const PluginHost& host, const DisconnectArgs& a) {
  auto gateway = check_revision_and_gateway(store, a.binding_id, a.expected_revision);
  if (!gateway) co_return std::unexpected(gateway.error());
  if (*gateway) {
    if (!host.release_gateway_app) co_return std::unexpected(unavailable_here());
    auto release = host.release_gateway_app(brain, **gateway);
    auto released = co_await std::move(release);
    if (!released) co_return std::unexpected(released.error());
  }
  auto removed = remove_binding(store, a.binding_id, a.forget, a.expected_revision);
  if (!removed) co_return std::unexpected(removed.error());
  co_return bj::value(bj::object{{"revision", removed->revision}});
}

bool is_valid_inspect_id(std::string_view id) {
  return !id.empty() && id.size() <= 64 && std::ranges::all_of(id, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

Body run_action(brain::Brain& brain, PluginStore& store, const PluginHost& host, std::string_view action,
                const bj::value& args) {
  if (action == "state.get") {
    auto a = read_args<StateGet>(args);
    if (!a) co_return std::unexpected(a.error());
    auto body = state_get(brain, store, host, *a);
    co_return co_await std::move(body);
  }
  if (action == "user.toggleChat") {
    auto a = read_args<ToggleArgs>(args);
    if (!a) co_return std::unexpected(a.error());
    auto body = toggle_chat(brain, store, host, *a);
    co_return co_await std::move(body);
  }
  if (action == "tool.execute") {
    auto a = read_args<ExecuteArgs>(args);
    if (!a) co_return std::unexpected(a.error());
    auto body = execute_tool(brain, store, host, std::move(*a));
    co_return co_await std::move(body);
  }
  if (action == "user.disconnect") {
    auto a = read_args<DisconnectArgs>(args);
    if (!a) co_return std::unexpected(a.error());
    auto body = disconnect(brain, store, host, *a);
    co_return co_await std::move(body);
  }
  if (action == "admin.inspectMcp") {
    auto a = read_args<InspectArgs>(args);
    if (!a) co_return std::unexpected(a.error());
    if (a->inspect_id && !is_valid_inspect_id(*a->inspect_id))
      co_return std::unexpected(plugin_error(PluginErrorCode::bad_input, "inspectId",
                                             "An inspection id is 1 to 64 letters, digits, - or _."));
    co_return std::unexpected(unavailable_here());
  }
  // The bodies of these actions belong to modules not built yet; their
  // arguments are still checked so the page learns of a bad call.
  HubResult<bool> parsed = true;
  if (action == "catalog.list") {
    if (auto a = read_args<CatalogList>(args); !a) parsed = std::unexpected(a.error());
  } else if (action == "catalog.syncFamous500") {
    if (auto a = read_args<SyncArgs>(args); !a) parsed = std::unexpected(a.error());
  } else if (action == "admin.cancelInspect") {
    if (auto a = read_args<CancelInspect>(args); !a) parsed = std::unexpected(a.error());
  } else if (action == "user.connect") {
    if (auto a = read_args<ConnectArgs>(args); !a) parsed = std::unexpected(a.error());
  }
  if (!parsed) co_return std::unexpected(parsed.error());
  co_return std::unexpected(unavailable_here());
}

}  // namespace

PluginError unavailable_here() {
  return PluginError{PluginErrorCode::unsupported, "This is not available on this computer yet.", std::nullopt};
}

PluginHost plugin_host(brain::Brain& brain) {
  auto& slot = brain.state<PluginHostSlot>();
  std::lock_guard lock(slot.mutex);
  return slot.host;
}

void update_plugin_host(brain::Brain& brain, const std::function<void(PluginHost&)>& change) {
  auto& slot = brain.state<PluginHostSlot>();
  std::lock_guard lock(slot.mutex);
  change(slot.host);
}

bj::value hub_answer_ok(std::uint64_t revision, bj::value data) {
  return bj::object{{"ok", true}, {"revision", revision}, {"data", std::move(data)}};
}

bj::value hub_answer_error(const PluginError& error) {
  return bj::object{{"ok", false}, {"error", plugin_error_json(error)}};
}

boost::asio::awaitable<Result<bj::value>> plugin_call(brain::Brain& brain, std::string action, bj::value args) {
  if (std::ranges::find(actions, action) == actions.end())
    co_return fail(fmt::format("Unknown plugin action: {}", action));
  if (!brain::is_plugin_hub_enabled(brain.store()))
    co_return hub_answer_error(plugin_error(PluginErrorCode::unsupported, "pluginHub",
                                            "The Plugin Hub is off; turn it on under Settings, Advanced."));
  auto loading = load_plugin_hub(brain);
  auto hub = co_await std::move(loading);
  if (!hub) co_return fail(std::string("Plugins are still loading."));
  if (args.is_null()) args = bj::object{};
  const PluginHost host = plugin_host(brain);
  auto run = run_action(brain, *hub->store, host, action, args);
  auto result = co_await std::move(run);
  if (!result) co_return hub_answer_error(result.error());
  co_return hub_answer_ok(hub_revision(*hub->store), std::move(*result));
}

void register_plugin_commands(ui::CommandTable& table) {
  table.add<"plugin_call">([](const ui::CommandContext& cx, std::string action,
                              std::optional<bj::value> args) -> boost::asio::awaitable<Result<bj::value>> {
    auto brain = brain::require_brain(cx.host().states());
    if (!brain) co_return fail(std::move(brain).error());
    auto call = plugin_call(**brain, std::move(action), args ? std::move(*args) : bj::value(nullptr));
    co_return co_await std::move(call);
  });
}

}  // namespace cvn::plugins
