#pragma once
// The program started as a coding assistant's "studio" MCP server: answers
// the handshake itself and relays tools/list and tools/call over one
// loopback connection to the running program's studio bridge.
#include <boost/json/value.hpp>
#include <cstdint>
#include <istream>
#include <string>

namespace cvn::mcp {

// Reads messages from `in` until it ends; each is handled on a thread of its
// own and its response written to standard output. Returns at the end of
// input without waiting for messages still being handled.
void run_studio_mcp_bridge(std::uint16_t port, const std::string& key, std::istream& in);

// The bridge's tools/list result in the MCP form.
boost::json::value bridge_tools_result(const boost::json::value& bridge_result);

}  // namespace cvn::mcp
