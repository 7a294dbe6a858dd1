#pragma once
// Single passes that narrow a list before it is handed on, keeping the order
// of what they keep: the tools a sub-agent may be offered, the desktop-control
// agent's tool set, a stored list without one item, and a provider's model
// names as model targets.
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "brain/providers/model_target.hpp"
#include "brain/settings/permission_rules.hpp"

namespace cvn::providers {

// The desktop-control agent's tools, in this order.
inline constexpr std::array<std::string_view, 12> kDesktopToolNames = {
    "list_windows", "focus_window",      "system_move_mouse",  "system_click",
    "system_drag",  "system_draw",       "system_scroll",      "system_type",
    "system_press_keys", "screenshot_desktop", "list_controls", "update_plan"};

// "update_plan" only at depth 0, "spawn_subagents" below depth 2, the rest always.
bool tool_allowed_at_depth(std::string_view name, std::uint32_t depth);
// The last rule whose tool pattern matches the name denies it for every target.
bool is_tool_blanket_denied(std::span<const brain::PermissionRule> rules, std::string_view name);
// The MCP tool policy's answer for one tool name in the turn's context.
using McpToolDenied = std::function<bool(std::string_view name)>;

// Drops a definition that the depth rule, a blanket deny or the MCP policy
// refuses. A definition without a text `name` is judged as the empty name.
boost::json::array filter_sub_agent_tools(boost::json::array definitions, std::uint32_t depth,
                                          std::span<const brain::PermissionRule> rules,
                                          const McpToolDenied& mcp_denied);

// The definition's `name` is one of kDesktopToolNames.
bool is_desktop_tool_name(const boost::json::value& definition);
// The desktop tools of the OS tool list in its order, then "update_plan"
// from the agent tool list; both lists freshly built by the caller.
boost::json::array build_desktop_tool_set(const boost::json::array& os_tools, const boost::json::array& agent_tools);

// Drops every item whose `id` (null when absent or not an object) equals the
// target's under JSON equality (1 and 1.0 differ; NaN equals nothing).
boost::json::array remove_items_with_id(boost::json::array items, const boost::json::value& target);

// One target per name, in order, each model trimmed.
std::vector<ModelTarget> model_targets_for_provider(std::string_view provider, std::vector<std::string> names);

}  // namespace cvn::providers
