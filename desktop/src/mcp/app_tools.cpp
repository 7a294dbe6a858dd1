// The general app tools: what the program is doing, its agents, saved
// workflows, the side panel's views and the settings an outside client may
// read. The chat and Tamsel tools are in files of their own.
#include "mcp/app_tools.hpp"

#include <array>
#include <fmt/format.h>

#include "brain/agent/run_registry.hpp"
#include "brain/brain.hpp"
#include "brain/chat/agent_order.hpp"
#include "brain/chat/conversations.hpp"
#include "brain/chat/outgoing.hpp"
#include "brain/chat/sidepanel_port.hpp"
#include "brain/hook_slot.hpp"
#include "brain/settings/agent_registry.hpp"
#include "brain/settings/settings_store.hpp"
#include "brain/workflow/value_texts.hpp"
#include "common/json.hpp"
#include "common/json_convert.hpp"
#include "common/text.hpp"
#include "mcp/app_mcp_protocol.hpp"
#include "mcp/app_tool_hooks.hpp"
#include "store/shortcuts.hpp"

namespace bj = boost::json;

namespace cvn::mcp {

const std::vector<std::string_view> kAppNavigateViews = {"chat",     "messages", "flows", "tasks", "studio",
                                                         "missions", "calls",    "meetings", "pcs", "tamsel"};

namespace {

constexpr std::size_t kWorkflowOutputLimit = 20000;

// Keys of the settings that hold keys, tokens or accounts.
constexpr std::array<std::string_view, 9> kSecretSettings = {
    "keys", "custom", "cloud", "cloudSession", "mcpServers", "mcpServerToken", "userProfile", "googleClientSecret",
    "local"};

bj::value copy_or_null(const bj::object &o, std::string_view key) {
  const auto *v = o.if_contains(key);
  return v ? *v : bj::value(nullptr);
}

bj::array workflow_graphs(brain::Brain &brain) {
  auto v = store::read_local_store_value(brain.store(), "workflowGraphs");
  return v.is_array() ? std::move(v.as_array()) : bj::array{};
}

AppToolOutcome app_state(brain::Brain &brain) {
  const auto settings = brain::read_settings_document(brain.store());
  const auto studio = brain::read_hook_slot<AppToolHooks>(brain)->studio_bridge_status(brain);
  const auto graphs = store::read_local_store_value(brain.store(), "workflowGraphs");
  bj::object out;
  out["running"] = agent::any_agent_runs(brain);
  out["panelOpen"] = chat::side_panel_port_id(brain).has_value();
  auto active = store::read_local_store_value(brain.store(), "activeConversationId");
  out["activeChatId"] = std::move(active);
  out["activeAgent"] = chat::read_active_agent_id(brain.store());
  out["provider"] = copy_or_null(settings, "provider");
  out["permissionMode"] = copy_or_null(settings, "permissionMode");
  out["chats"] = store::read_conversations(brain.store()).size();
  out["workflows"] = graphs.is_array() ? graphs.as_array().size() : 0;
  out["osToolsAvailable"] = true;
  out["studio"] = bj::object{{"open", !studio.surface.empty()},
                             {"surface", studio.surface},
                             {"projectId", studio.project_id},
                             {"commands", studio.commands}};
  return app_tool_json(out);
}

bj::object agent_profile_view(const brain::AgentDefinition &agent) {
  bj::object v;
  v["name"] = agent.name;
  v["description"] = agent.description;
  v["role"] = agent.description;
  v["color"] = agent.color;
  v["avatar"] = agent.avatar;
  v["cloud"] = agent.cloud_id.has_value();
  v["id"] = chat::agent_identifier(agent);
  v["model"] = agent.model;
  v["mode"] = agent.mode;
  return v;
}

AppToolOutcome app_agents(brain::Brain &brain) {
  const auto read = [&](std::string_view key) { return store::read_local_store_value(brain.store(), key); };
  bj::value config = read("config");
  const auto registry = brain::build_agent_registry(config, read("agents"), read("cloudAgents"));
  std::string default_name(chat::kDefaultAgentKey);
  if (const auto *o = config.if_object())
    if (const auto *d = o->if_contains("default_agent"); d && d->is_string() && !d->get_string().empty())
      default_name = std::string(d->get_string());
  bj::array agents;
  for (const auto *agent : chat::collect_agent_profiles(registry, default_name)) agents.push_back(agent_profile_view(*agent));
  return app_tool_json(bj::object{{"agents", std::move(agents)}, {"active", chat::read_active_agent_id(brain.store())}});
}

AppToolOutcome app_workflows(brain::Brain &brain) {
  bj::array list;
  for (const auto &graph : workflow_graphs(brain)) {
    const auto *g = graph.if_object();
    const bj::object empty;
    const auto &o = g ? *g : empty;
    const auto *disabled = o.if_contains("disabled");
    const auto *nodes = o.if_contains("nodes");
    list.push_back(bj::object{{"id", copy_or_null(o, "id")},
                              {"name", copy_or_null(o, "name")},
                              {"enabled", !(disabled && json_value_is_truthy(*disabled))},
                              {"steps", nodes && nodes->is_array() ? nodes->as_array().size() : 0}});
  }
  return app_tool_json(bj::object{{"workflows", std::move(list)}});
}

boost::asio::awaitable<AppToolOutcome> app_run_workflow(brain::Brain &brain, const bj::object &args) {
  const std::string id = app_tool_str_arg(args, "id");
  if (id.empty()) co_return app_tool_error("app_run_workflow needs a workflow id — app_workflows lists them.");
  std::optional<bj::value> graph;
  for (const auto &g : workflow_graphs(brain)) {
    const auto *o = g.if_object();
    const auto *gid = o ? o->if_contains("id") : nullptr;
    if (gid && gid->is_string() && gid->get_string() == id) {
      graph = g;
      break;
    }
  }
  if (!graph) co_return app_tool_error(fmt::format("There is no workflow {}.", id));
  const auto hooks = brain::read_hook_slot<AppToolHooks>(brain);
  if (common::not_built_slot(hooks->run_saved_workflow)) co_return app_tool_error(tool_not_available("app_run_workflow"));
  bj::value input = args.contains("input") ? args.at("input") : bj::value(bj::object{});
  auto run = hooks->run_saved_workflow(brain, std::move(*graph), std::move(input), "mcp");
  auto ran = co_await std::move(run);
  if (!ran) co_return app_tool_error(ran.error());
  if (!ran->success) co_return app_tool_error(ran->message);
  auto clipped = workflow::clip_json_text(ran->output, kWorkflowOutputLimit);
  bj::object out;
  out["status"] = ran->status;
  out["message"] = ran->message;
  out["runId"] = ran->run_id ? bj::value(*ran->run_id) : bj::value(nullptr);
  out["output"] = std::move(clipped.value);
  out["truncated"] = clipped.truncated;
  co_return app_tool_json(out);
}

AppToolOutcome app_navigate(brain::Brain &brain, const bj::object &args) {
  const std::string view = app_tool_str_arg(args, "view");
  if (std::find(kAppNavigateViews.begin(), kAppNavigateViews.end(), view) == kAppNavigateViews.end())
    return app_tool_error(fmt::format("Unknown view \"{}\". One of: {}.", view, fmt::join(kAppNavigateViews, ", ")));
  if (!chat::side_panel_port_id(brain)) return app_tool_error("The side panel is not open, so there is nothing to navigate.");
  chat::post_ui_message(brain, bj::object{{"type", "panel_navigate"}, {"view", view}});
  return app_tool_ok(fmt::format("Opened {}.", view));
}

}  // namespace

AppToolOutcome app_tool_json(const bj::value &value) {
  std::string text;
  try {
    text = json::dump_pretty(value);
  } catch (...) {
    text.clear();
  }
  return app_tool_ok(std::move(text));
}

std::string app_tool_str_arg(const bj::object &args, std::string_view key) {
  const auto *v = args.if_contains(key);
  if (!v || !v->is_string()) return {};
  return common::trim_unicode(v->get_string(), common::InvalidBytes::keep);
}

bj::object redacted_settings_view(const bj::value &settings) {
  bj::object out;
  const auto *o = settings.if_object();
  if (!o) return out;
  for (const auto &[key, value] : *o) {
    if (key.starts_with("_")) continue;
    if (std::find(kSecretSettings.begin(), kSecretSettings.end(), std::string_view(key)) != kSecretSettings.end())
      out[key] = json_value_is_set(value) ? "(set, hidden)" : "(not set)";
    else
      out[key] = value;
  }
  return out;
}

boost::asio::awaitable<AppToolOutcome> execute_app_tool(brain::Brain &brain, std::string name, bj::value args_value) {
  const bj::object args = args_value.is_object() ? std::move(args_value.as_object()) : bj::object{};
  if (name == "app_state") co_return app_state(brain);
  if (name == "app_agents") co_return app_agents(brain);
  if (name == "app_workflows") co_return app_workflows(brain);
  if (name == "app_run_workflow") {
    auto op = app_run_workflow(brain, args);
    co_return co_await std::move(op);
  }
  if (name == "app_navigate") co_return app_navigate(brain, args);
  if (name == "app_settings") co_return app_tool_json(redacted_settings_view(brain::read_settings_document(brain.store())));
  if (is_app_chat_tool(name)) {
    auto op = execute_app_chat_tool(brain, name, args);
    co_return co_await std::move(op);
  }
  if (is_tamsel_board_tool(name)) {
    auto op = execute_tamsel_board_tool(brain, name, args);
    co_return co_await std::move(op);
  }
  co_return app_tool_error("Unknown tool: " + name);
}

}  // namespace cvn::mcp
