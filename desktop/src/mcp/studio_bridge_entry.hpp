#pragma once
// The MCP server entry through which a coding assistant the program starts
// reaches the studio bridge: this executable in bridge mode, the key passed
// in the environment rather than on the command line.
#include <boost/json/object.hpp>
#include <cstdint>
#include <string_view>

namespace cvn::mcp {

inline constexpr std::string_view kStudioBridgeKeyEnv = "CVN_STUDIO_MCP_KEY";

// {"command": executable, "args": ["--studio-mcp", port, "-"], "env": {"CVN_STUDIO_MCP_KEY": key}}
boost::json::object studio_bridge_mcp_entry(std::string_view executable, std::uint16_t port, std::string_view key);

}  // namespace cvn::mcp
