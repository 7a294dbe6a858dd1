#include "mcp/mcp_manager.hpp"
#include "mcp/mcp_results.hpp"
#include "mcp/mcp_sign_in.hpp"


#include <algorithm>
#include <chrono>

#include <boost/asio/this_coro.hpp>
#include <boost/json/array.hpp>

#include "brain/agent/agent_model.hpp"
#include "brain/brain.hpp"
#include "brain/chat/router_handlers.hpp"
#include "brain/hook_slot.hpp"
#include "brain/plugins/tool_names.hpp"
#include "brain/settings/agent_registry.hpp"
#include "brain/settings/permission_policy.hpp"
#include "brain/settings/permission_rules.hpp"
#include "brain/settings_switches.hpp"
#include "brain/tool_names.hpp"
#include "brain/tools/governed_hooks.hpp"
#include "brain/tools/tool_execution.hpp"
#include "common/json.hpp"
#include "common/json_convert.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "net/http_types.hpp"
#include "rt/runtime.hpp"
#include "rt/scope.hpp"
#include "rt/spawn.hpp"
#include "store/shortcuts.hpp"

// Asio frees its coroutine frames with the function that matches their
// aligned allocation; GCC 12 cannot see through that pairing once it inlines
// the frame allocator here and warns falsely.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace cvn::mcp {

namespace asio = boost::asio;
namespace bj = boost::json;

McpState& mcp_state(brain::Brain& brain) { return brain.state<McpState>(); }

namespace {

std::shared_ptr<const McpHubHooks> hub_hooks(brain::Brain& brain) {
  return brain::read_hook_slot<McpHubHooks>(brain);
}

std::vector<McpServerHandle> copy_handles(McpState& s) {
  std::lock_guard lock(s.handles_mutex);
  return s.handles;
}

std::string text_member(const bj::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

// A name in double quotes, with quotes, backslashes and control characters escaped.
std::string quoted_name(std::string_view name) { return json::dump(bj::value(bj::string(name))); }

}  // namespace

std::string mcp_tool_name(std::string_view server_id, std::string_view tool) {
  // A server id too long for the hashed form falls back to the plain cut.
  auto name = plugins::routed_tool_name(brain::sanitize_tool_name_part(server_id), tool);
  if (name.size() <= brain::kToolNameLimit) return name;
  return brain::mcp_tool_name_cut(server_id, tool);
}

bj::object mcp_status_object(brain::Brain& brain) {
  bj::object status;
  for (const auto& h : copy_handles(mcp_state(brain))) {
    const auto st = h.status();
    bj::object member;
    member["name"] = entry_display_name(h.entry);
    member["state"] = st.state;
    member["error"] = st.error;
    member["tools"] = static_cast<std::int64_t>(st.tools.size());
    status[h.id] = std::move(member);
  }
  return status;
}

std::vector<bj::object> list_mcp_server_tools(brain::Brain& brain) {
  std::vector<bj::object> entries;
  for (const auto& h : copy_handles(mcp_state(brain))) {
    const auto st = h.status();
    if (st.state != "ready") continue;
    for (const auto& tool : st.tools) {
      bj::object e;
      e["serverId"] = h.id;
      e["serverName"] = entry_display_name(h.entry);
      e["name"] = tool.name;
      e["description"] = tool.description;
      e["inputSchema"] = tool.input_schema;
      e["annotations"] = tool.annotations;
      entries.push_back(std::move(e));
    }
  }
  return entries;
}

void publish_mcp_tool_catalogue(brain::Brain& brain) {
  auto& s = mcp_state(brain);
  std::lock_guard publishing(s.publish_mutex);
  const auto status = mcp_status_object(brain);
  const auto entries = list_mcp_server_tools(brain);

  std::vector<bj::object> named;
  named.reserve(entries.size());
  for (const auto& e : entries) {
    bj::object n;
    n["name"] = mcp_tool_name(text_member(e, "serverId"), text_member(e, "name"));
    named.push_back(std::move(n));
  }
  const auto counts = agent::count_name_occurrences(named);

  McpToolIndex index;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    if (counts[i] > 1) {
      log::write("mcp", "{}: {} shares its tool name with another; left out", text_member(e, "serverId"),
                 quoted_name(text_member(e, "name")));
      index.descriptors.push_back(chat::McpToolDescriptor{e, std::nullopt});
      continue;
    }
    const std::string name(named[i].at("name").get_string());
    index.routes[name] = McpToolRoute{text_member(e, "serverId"), text_member(e, "name")};
    if (const auto* a = e.if_contains("annotations"); a && a->is_object()) index.annotations[name] = a->get_object();
    auto label = text_member(e, "serverName");
    if (label.empty()) label = text_member(e, "serverId");
    auto text = text_member(e, "description");
    if (text.empty()) text = text_member(e, "name");
    auto chars = common::decode_utf8("[MCP: " + label + "] " + text);
    if (chars.size() > 1024) chars.resize(1024);
    bj::object def;
    def["name"] = name;
    def["description"] = common::encode_utf8(chars);
    const auto* schema = e.if_contains("inputSchema");
    def["parameters"] = schema && (schema->is_object() || schema->is_array())
                            ? *schema
                            : bj::value(bj::object{{"type", "object"}, {"properties", bj::object()}});
    index.definitions.push_back(std::move(def));
    index.descriptors.push_back(chat::McpToolDescriptor{e, name});
  }
  {
    std::lock_guard lock(s.index_mutex);
    s.index = std::move(index);
  }
  store::write_local_store_value(brain.store(), "mcpStatus", status);
  chat::send_mcp_tools(brain);
}

void publish_mcp_status_soon(brain::Brain& brain) {
  auto self = brain.shared_from_this();
  rt::spawn(brain.runtime(), [self]() -> asio::awaitable<void> {
    publish_mcp_tool_catalogue(*self);
    co_return;
  }, "mcp publish");
}

bool is_mcp_signed_in(brain::Brain& brain, std::string_view name) {
  const auto stored = store::read_local_store_value(brain.store(), "mcpAuth:" + std::string(name));
  if (!stored.is_object()) return false;
  const auto& o = stored.get_object();
  for (const char* key : {"access", "accessToken"})
    if (const auto* v = o.if_contains(key); v && json_value_is_truthy(*v)) return true;
  return false;
}

asio::awaitable<bj::array> prepare_mcp_server_entries(brain::Brain& brain) {
  const auto configured = store::read_local_store_value(brain.store(), "mcpServers");
  bj::array out;
  if (!configured.is_array()) co_return out;
  for (const auto& entry : configured.get_array()) {
    if (!entry.is_object()) {
      out.push_back(entry);
      continue;
    }
    const auto& o = entry.get_object();
    const auto* permission = o.if_contains("permission");
    const auto* reconnect = o.if_contains("needsReconnect");
    const bool off = (permission && permission->is_string() && permission->get_string() == "disabled") ||
                     (reconnect && reconnect->is_bool() && reconnect->get_bool());
    const auto* enabled = o.if_contains("enabled");
    if (off) {
      bj::object copy = o;
      copy["enabled"] = false;
      out.push_back(std::move(copy));
      continue;
    }
    if (!enabled || !json_value_is_truthy(*enabled) || entry_transport(entry) != "http") {
      out.push_back(entry);
      continue;
    }
    auto id = entry_id(entry);
    auto token = co_await read_mcp_access_token(brain, std::move(id));
    out.push_back(token && !token->empty() ? with_bearer_header(entry, *token) : entry);
  }
  co_return out;
}

asio::awaitable<void> apply_mcp_server_entries(brain::Brain& brain, bj::array entries) {
  auto& s = mcp_state(brain);
  std::vector<std::pair<std::string, bj::value>> desired;
  for (auto& e : entries) {
    if (!e.is_object()) continue;
    const auto id = entry_id(e);
    const auto* enabled = e.get_object().if_contains("enabled");
    if (id.empty() || !enabled || !enabled->is_bool() || !enabled->get_bool()) continue;
    auto it = std::find_if(desired.begin(), desired.end(), [&](const auto& d) { return d.first == id; });
    if (it != desired.end()) {
      it->second = e;
    } else {
      desired.emplace_back(id, e);
    }
  }
  std::vector<McpServerHandle> closing;
  {
    std::lock_guard lock(s.handles_mutex);
    std::vector<McpServerHandle> kept;
    for (auto& h : s.handles) {
      auto it = std::find_if(desired.begin(), desired.end(), [&](const auto& d) { return d.first == h.id; });
      if (it != desired.end() && mcp_entry_fingerprint(it->second) == h.fingerprint) {
        kept.push_back(std::move(h));
      } else {
        closing.push_back(std::move(h));
      }
    }
    s.handles = std::move(kept);
  }
  for (auto& h : closing) co_await close_mcp_client(h);

  std::vector<McpServerHandle> starting;
  {
    std::lock_guard lock(s.handles_mutex);
    for (auto& [id, entry] : desired) {
      if (std::any_of(s.handles.begin(), s.handles.end(), [&](const auto& h) { return h.id == id; })) continue;
      std::weak_ptr<brain::Brain> weak = brain.shared_from_this();
      auto h = new_mcp_server_handle(brain.runtime().executor(), entry, [weak] {
        if (auto b = weak.lock()) publish_mcp_status_soon(*b);
      }, s.timings);
      s.handles.push_back(h);
      starting.push_back(std::move(h));
    }
  }
  for (auto& h : starting) rt::spawn(brain.runtime(), mcp_stdio_client_start(h), "mcp start");
  publish_mcp_status_soon(brain);
}

asio::awaitable<void> refresh_mcp_servers(brain::Brain& brain) {
  auto entries = co_await prepare_mcp_server_entries(brain);
  if (hub_hooks(brain)->hub_ready(brain)) entries = hub_hooks(brain)->route_hub_mcp_servers(brain, std::move(entries));
  co_await apply_mcp_server_entries(brain, std::move(entries));
  publish_mcp_tool_catalogue(brain);
}

void start_mcp_refresh_loop(brain::Brain& brain) {
  auto& s = mcp_state(brain);
  {
    std::lock_guard lock(s.refresh_mutex);
    if (s.loop_started) return;
    s.loop_started = true;
  }
  std::weak_ptr<brain::Brain> weak = brain.shared_from_this();
  rt::spawn(brain.runtime(), [weak]() -> asio::awaitable<void> {
    std::uint64_t served = 0;
    for (;;) {
      auto self = weak.lock();
      if (!self) co_return;
      auto& refresher = self->mcp_tools_refresher();
      const auto now = refresher.count();
      if (now == served) {
        auto signal = refresher.signal();
        self.reset();
        co_await signal.notified();
        continue;
      }
      served = now;
      co_await refresh_mcp_servers(*self);
    }
  }, "mcp refresh");
}

std::vector<bj::object> cached_mcp_tools(brain::Brain& brain) {
  if (brain::is_plugin_hub_enabled(brain.store())) return {};
  auto& s = mcp_state(brain);
  std::lock_guard lock(s.index_mutex);
  return s.index.definitions;
}

std::vector<chat::McpToolDescriptor> published_mcp_tool_descriptors(brain::Brain& brain) {
  auto& s = mcp_state(brain);
  std::lock_guard lock(s.index_mutex);
  return s.index.descriptors;
}

bool has_mcp_route(brain::Brain& brain, std::string_view name) {
  auto& s = mcp_state(brain);
  std::lock_guard lock(s.index_mutex);
  return s.index.routes.contains(std::string(name));
}

namespace {

bool employee_registered(brain::Brain& brain, std::string_view employee) {
  auto& store = brain.store();
  const auto registry = brain::build_agent_registry(store::read_local_store_value(store, "config"),
                                                    store::read_local_store_value(store, "agents"),
                                                    store::read_local_store_value(store, "cloudAgents"));
  for (const auto& def : registry) {
    for (const auto* id : {&def.settings_id, &def.cloud_id})
      if (*id && net::iequals(**id, employee)) return true;
    if (net::iequals(def.key, employee) || net::iequals(def.name, employee) || def.name == employee) return true;
  }
  return false;
}

std::optional<McpServerHandle> find_handle(brain::Brain& brain, std::string_view id) {
  auto& s = mcp_state(brain);
  std::lock_guard lock(s.handles_mutex);
  for (const auto& h : s.handles)
    if (h.id == id) return h;
  return std::nullopt;
}

}  // namespace

asio::awaitable<common::ToolOutput> execute_mcp_tool(brain::Brain& brain, std::string name, bj::value arguments) {
  const auto context = rt::scope_value<tools::TrustedToolContext>();
  if (!context) co_return common::make_tool_error_output("MCP execution has no trusted permission context.");
  const auto& employee = *context;
  if (employee && !employee_registered(brain, *employee))
    co_return common::make_tool_error_output("MCP execution is blocked because the employee is no longer registered.");
  const auto rules = brain::resolve_permission_policy(
      brain, employee ? brain::AgentSelector::named(*employee) : brain::AgentSelector::none());
  if (brain::match_permission_rules(rules, name, "") == brain::PermissionDecision::deny)
    co_return common::into_tool_error_output(fmt::format("MCP tool {} is denied by current permissions.", name));
  if (auto policy = tools::governed_hooks(brain)->resolve_mcp_tool(brain, name);
      policy && policy->level == brain::PermissionDecision::deny)
    co_return common::into_tool_error_output(
        policy->reason ? *policy->reason : fmt::format("MCP tool {} is denied by plugin policy.", name));

  std::optional<McpToolRoute> route;
  {
    auto& s = mcp_state(brain);
    std::lock_guard lock(s.index_mutex);
    if (auto it = s.index.routes.find(name); it != s.index.routes.end()) route = it->second;
  }
  if (!route) co_return common::make_tool_failure_output_owned("Unknown MCP tool: " + name);

  // MCP takes an object of arguments; anything else is sent as {}.
  bj::value args = arguments.is_object() ? arguments : bj::value(bj::object());
  auto handle = find_handle(brain, route->server_id);
  if (!handle)
    co_return mcp_result_to_tool_result(fail(fmt::format("Unknown MCP server \"{}\".", route->server_id)));
  const auto st = handle->status();
  if (st.state != "ready")
    co_return mcp_result_to_tool_result(fail(fmt::format("MCP server \"{}\" is not connected ({}{}).", handle->id,
                                                         st.state, st.error.empty() ? "" : ": " + st.error)));
  bj::object params;
  params["name"] = route->tool;
  params["arguments"] = std::move(args);
  std::string method = "tools/call";
  auto outcome = co_await mcp_request(*handle, std::move(method), std::move(params), handle->timings.call);
  co_return mcp_result_to_tool_result(outcome);
}

void stop_all_mcp_servers(brain::Brain& brain) {
  auto& s = mcp_state(brain);
  std::vector<McpServerHandle> taken;
  {
    std::lock_guard lock(s.handles_mutex);
    taken.swap(s.handles);
  }
  std::vector<std::shared_ptr<TakenChild>> children;
  for (const auto& h : taken)
    if (auto c = take_child_for_exit(h)) children.push_back(std::move(c));
  end_taken_children(std::move(children), std::chrono::milliseconds(2000));
}

}  // namespace cvn::mcp
