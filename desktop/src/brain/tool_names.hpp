#pragma once
// The names under which MCP tools are offered to models.
#include <cstddef>
#include <string>
#include <string_view>

namespace cvn::brain {

// Tool names offered to models are at most this many bytes long.
inline constexpr std::size_t kToolNameLimit = 64;

// Every character that is not an ASCII letter, digit or "-" becomes one "_".
std::string sanitize_tool_name_part(std::string_view text);
// "mcp__" + server + "__" + tool, both sanitised, cut to its first 64 bytes.
// (The name list for models takes the plugin hub's builder first, which
// fits long names with a short hash; this cut is its last resort.)
std::string mcp_tool_name_cut(std::string_view server, std::string_view tool);

}  // namespace cvn::brain
