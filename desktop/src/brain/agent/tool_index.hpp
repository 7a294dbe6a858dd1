#pragma once
// Small tools of the agent machinery over tool sets: the read-only tools a
// sub-agent is offered, the short tool index that goes with a task to the
// decision adviser, a tool set's keys, the word for a schema type, a list of
// key modifiers, and whether a call belongs to the code workspace.
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "common/result.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::agent {

inline constexpr std::array<std::string_view, 20> kSubAgentReadTools = {
    "read_page",      "screenshot",    "screenshot_elements", "screenshot_desktop",   "get_current_url",
    "list_tabs",      "list_controls", "list_windows",        "find_text",            "read_selection",
    "wait",           "get_tasks",     "get_workflows",       "list_workflow_graphs", "search_memory",
    "recall",         "read_disk_file", "list_directory",     "list_drives",          "read_clipboard"};
inline constexpr std::array<std::string_view, 23> kSubAgentBrowserTools = {
    "read_page",  "click",       "fill",        "select_option",   "scroll",      "find_text",
    "read_selection", "press_key", "move_mouse", "click_at",       "navigate",    "go_back",
    "get_current_url", "screenshot", "screenshot_elements", "wait", "open_tab", "list_tabs",
    "switch_tab", "close_tab",   "upload_image", "remember_page", "ask_person_to_take_over"};

inline constexpr std::size_t kToolIndexEntries = 120;
inline constexpr std::size_t kToolIndexChars = 24000;
inline constexpr std::size_t kToolIndexDescription = 160;  // bytes
inline constexpr std::string_view kModifiersNotNames = "modifiers is a list of key names, like [\"ctrl\"].";

// The read tools a sub-agent gets, in their fixed order.
std::vector<std::string> sub_agent_read_tool_names(bool sees_images, bool parent_uses_browser);

// In the list, not `read_clipboard` or `wait`, and nothing required.
bool is_preferred_tool(const boost::json::object& tool, std::span<const std::string> preferred);

struct ToolIndexEntry {
  std::string name;
  std::string description;  // the first sentence, at most 160 bytes
  friend bool operator==(const ToolIndexEntry&, const ToolIndexEntry&) = default;
};
struct ToolIndex {
  std::vector<ToolIndexEntry> entries;
  std::vector<std::string> preferred;  // the preferred names that made it in
};
ToolIndex build_tool_index(std::span<const boost::json::object> tools, std::span<const std::string> preferred);

// Compact JSON of `name`, a NUL, compact JSON of `parameters`, per definition.
std::vector<std::string> tool_definition_keys(std::span<const boost::json::object> tools);
// The tool set's fingerprint: the keys sorted, each ended by a 0x01 byte,
// hashed with SHA-256 (lower-case hex).
std::string tool_set_fingerprint(std::span<const boost::json::object> tools);

// The JSON schema type words as they are; anything else "value".
std::string_view json_schema_type_name(std::string_view type);

// Trimmed, ASCII lower-cased names; the failure text at the first non-text.
Result<std::vector<std::string>> collect_key_modifiers(std::span<const boost::json::value> modifiers);

// `ide_tools`: the code workspace's tool names while it has a session
// (none: no session). `ide_open` and `ide_workspace` are its own commands.
bool is_ide_tool(std::string_view name, const std::vector<std::string>* ide_tools);
// The same with the code workspace's current tools.
bool is_ide_tool(brain::Brain& brain, std::string_view name);

}  // namespace cvn::agent
