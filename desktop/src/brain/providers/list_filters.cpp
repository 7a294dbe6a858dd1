#include "brain/providers/list_filters.hpp"

#include "brain/providers/provider_ids.hpp"
#include "common/json.hpp"

namespace cvn::providers {
namespace bj = boost::json;

namespace {

std::string_view definition_name(const bj::value& definition) {
  const auto* o = definition.if_object();
  const auto* n = o ? o->if_contains("name") : nullptr;
  return n && n->is_string() ? std::string_view(n->get_string()) : std::string_view{};
}

bj::value item_id(const bj::value& item) {
  const auto* o = item.if_object();
  const auto* id = o ? o->if_contains("id") : nullptr;
  return id ? *id : bj::value(nullptr);
}

}  // namespace

bool tool_allowed_at_depth(std::string_view name, std::uint32_t depth) {
  if (name == "update_plan") return depth == 0;
  if (name == "spawn_subagents") return depth < 2;
  return true;
}

bool is_tool_blanket_denied(std::span<const brain::PermissionRule> rules, std::string_view name) {
  for (auto it = rules.rbegin(); it != rules.rend(); ++it) {
    if (!brain::matches_wildcard(it->tool, name)) continue;
    return it->target == "*" && it->level == brain::PermissionDecision::deny;
  }
  return false;
}

bj::array filter_sub_agent_tools(bj::array definitions, std::uint32_t depth,
                                 std::span<const brain::PermissionRule> rules, const McpToolDenied& mcp_denied) {
  bj::array kept;
  for (auto& d : definitions) {
    const std::string name(definition_name(d));
    if (!tool_allowed_at_depth(name, depth)) continue;
    if (is_tool_blanket_denied(rules, name)) continue;
    if (mcp_denied && mcp_denied(name)) continue;
    kept.push_back(std::move(d));
  }
  return kept;
}

bool is_desktop_tool_name(const bj::value& definition) {
  const auto* o = definition.if_object();
  const auto* n = o ? o->if_contains("name") : nullptr;
  if (!n || !n->is_string()) return false;
  for (auto name : kDesktopToolNames)
    if (name == n->get_string()) return true;
  return false;
}

bj::array build_desktop_tool_set(const bj::array& os_tools, const bj::array& agent_tools) {
  bj::array out;
  for (const auto& d : os_tools)
    if (is_desktop_tool_name(d)) out.push_back(d);
  for (const auto& d : agent_tools)
    if (definition_name(d) == "update_plan") out.push_back(d);
  return out;
}

bj::array remove_items_with_id(bj::array items, const bj::value& target) {
  const bj::value target_id = item_id(target);
  bj::array kept;
  for (auto& item : items)
    if (!json::deep_equal(item_id(item), target_id)) kept.push_back(std::move(item));
  return kept;
}

std::vector<ModelTarget> model_targets_for_provider(std::string_view provider, std::vector<std::string> names) {
  std::vector<ModelTarget> out;
  out.reserve(names.size());
  for (const auto& name : names) out.push_back(make_model_target(provider, name));
  return out;
}

}  // namespace cvn::providers
