#pragma once
// Plugin prefixes and the routed names of plugin tools
// ("mcp__<prefix>__<tool>", at most 64 bytes), and the cleaning of display
// texts that plugins bring.
#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cvn::plugins {

// Words no plugin may take as its prefix (compared after ASCII lower-casing
// where a name is checked).
inline constexpr std::array<std::string_view, 10> reserved_plugin_prefixes{
    "studio", "corvane", "app", "ide", "tamsel", "ravik", "plugin", "plugins", "mcp", "cloud"};

// 1 to 24 bytes of a-z, 0-9 and "_", starting with a letter, no "__", not
// ending in "_", not reserved.
bool is_valid_plugin_prefix(std::string_view text);

// A prefix made from a display name, unique under `is_taken`.
std::string make_plugin_prefix(std::string_view display_name,
                               const std::function<bool(std::string_view)>& is_taken);

// "mcp__<prefix>__<sanitised tool name>"; longer than 64 bytes, the tool part
// is cut and an 8-digit hash of the prefix and the unsanitised name added.
std::string routed_tool_name(std::string_view prefix, std::string_view tool_name);

struct PluginToolNameParts {
  std::string_view plugin;
  std::string_view tool;
};
std::optional<PluginToolNameParts> parse_plugin_tool_name(std::string_view name);
bool is_plugin_tool_name(std::string_view name);

// The names counted at least twice, in the map's order.
std::vector<std::string> collect_shared_names(const std::map<std::string, std::size_t>& counts);

// One line, without invisible format characters, trimmed, its first n
// characters.
std::string clean_display_text(std::string_view text, std::size_t n);
void truncate_chars_in_place(std::string& text, std::size_t n);

}  // namespace cvn::plugins
