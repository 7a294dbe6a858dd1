#include "mcp/app_mcp_tools.hpp"

#include <string>
#include <unordered_set>

#include "brain/brain.hpp"
#include "brain/hook_slot.hpp"
#include "brain/orrin/errand_tool_schemas.hpp"
#include "brain/settings/settings_store.hpp"
#include "brain/settings_switches.hpp"
#include "brain/tools/tool_execution.hpp"
#include "common/json.hpp"
#include "mcp/app_mcp_hooks.hpp"

namespace bj = boost::json;

namespace cvn::mcp {

namespace {

bool switch_on(const bj::object &settings, std::string_view key) {
  auto *v = settings.if_contains(key);
  return v && v->is_bool() && v->get_bool();
}

}  // namespace

bj::value tool_schema(std::string_view json_text) { return json::parse(json_text).value(); }

bj::object app_tool_def(std::string_view name, std::string_view description, bj::value schema) {
  bj::object def;
  def["name"] = name;
  def["description"] = description;
  def["parameters"] = std::move(schema);
  return def;
}

std::optional<bj::object> to_mcp_tool(const bj::value &definition) {
  if (!definition.is_object()) return std::nullopt;
  const auto &d = definition.as_object();
  auto *name = d.if_contains("name");
  if (!name || !name->is_string() || name->as_string().empty()) return std::nullopt;
  bj::object tool;
  tool["name"] = name->as_string();
  auto *description = d.if_contains("description");
  tool["description"] = description && description->is_string() ? description->as_string() : bj::string();
  auto *parameters = d.if_contains("parameters");
  if (parameters && parameters->is_object())
    tool["inputSchema"] = *parameters;
  else
    tool["inputSchema"] = bj::object{{"type", "object"}, {"properties", bj::object{}}};
  return tool;
}

bj::array list_app_mcp_tools(brain::Brain &brain) {
  const bj::object settings = brain::read_settings_document(brain.store());
  const auto hooks = brain::read_hook_slot<AppMcpHooks>(brain);
  std::vector<bj::object> defs = app_mcp_tool_schemas();
  const auto append = [&defs](std::vector<bj::object> group) {
    for (auto &d : group) defs.push_back(std::move(d));
  };
  if (brain::is_orrin_enabled(brain.store())) append(orrin::orrin_errand_tool_schemas());
  append(hooks->ide_tool_schemas(brain));
  append(tools::collect_agent_tools(brain, bj::value(settings)));
  if (switch_on(settings, "pluginHub") && switch_on(settings, "mcpServerExposePlugins"))
    append(hooks->plugin_gate_tool_defs(brain));

  bj::array tools;
  std::unordered_set<std::string> taken;
  for (const auto &d : defs) {
    auto tool = to_mcp_tool(bj::value(d));
    if (!tool) continue;
    if (!taken.insert(std::string(tool->at("name").as_string())).second) continue;
    tools.push_back(std::move(*tool));
  }
  return tools;
}

}  // namespace cvn::mcp
