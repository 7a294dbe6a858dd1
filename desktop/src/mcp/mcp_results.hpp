#pragma once
// The text the model reads for the answer of a `tools/call`.
#include <string>

#include <boost/json/value.hpp>

#include "common/tool_output.hpp"
#include "mcp/mcp_client.hpp"

namespace cvn::mcp {

// A failure or an `isError` result is a failure the model can work around
// ("MCP tool error: " + text); any other result is plain text.
common::ToolOutput mcp_result_to_tool_result(const McpAnswer& outcome);
std::string mcp_result_text(const boost::json::value& result);
std::string mcp_content_text(const boost::json::value& item);
std::string mcp_value_text(const boost::json::value& value);
bool mcp_result_is_error(const boost::json::value& result);

}  // namespace cvn::mcp
