#pragma once
// The configured MCP server entries (`mcpServers`) as the client reads them,
// and the tool records parsed from a server's `tools/list`.
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "common/result.hpp"

namespace cvn::mcp {

// The protocol version this client offers; the answer's is never checked.
inline constexpr std::string_view kProtocolVersion = "2024-11-05";

struct McpToolInfo {
  std::string name;
  std::string description;
  std::optional<std::string> title;
  boost::json::object input_schema;
  boost::json::value annotations;  // an object, or null
};

std::string entry_id(const boost::json::value& entry);
// The entry's `name` when it is a string (even empty), else its id.
std::string entry_display_name(const boost::json::value& entry);
// "http" only for exactly that text; everything else runs over stdio.
std::string entry_transport(const boost::json::value& entry);
// Compact {"t","c","a","e","u","h"} (transport, command, args, env, url,
// headers, the sign-in header included): a change restarts the server.
std::string mcp_entry_fingerprint(const boost::json::value& entry);
boost::json::object mcp_client_info();
std::optional<McpToolInfo> parse_mcp_tool(const boost::json::value& item);

// The name of a header the entry's `headers` gives twice (compared without
// regard to case), or nothing.
std::optional<std::string> duplicate_header_name(const boost::json::value& entry);
// The entry with "Authorization: Bearer {token}" added to its `headers`,
// unless a truthy header of that name (any case) is there already; a falsy
// one is replaced.
boost::json::value with_bearer_header(boost::json::value entry, std::string_view token);

// The program and arguments of a stdio entry: [command, string args...],
// run directly (PATH lookup), never through a shell.
Result<std::vector<std::string>> stdio_command_line(const boost::json::value& entry);

}  // namespace cvn::mcp
