#pragma once
// The tools the app MCP server lists: its own catalogue, then the groups of
// other modules, each converted to the MCP tool form and de-duplicated by
// name (the first wins). Built anew for every tools/list.
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <optional>
#include <string_view>
#include <vector>

namespace cvn::brain {
class Brain;
}

namespace cvn::mcp {

// A fixed schema written as JSON text; keys keep the order of the text.
boost::json::value tool_schema(std::string_view json_text);
// {name, description, parameters}, taking the schema over.
boost::json::object app_tool_def(std::string_view name, std::string_view description, boost::json::value schema);
// The seventeen app tools, then the owner tools of the Tamsel workspace.
std::vector<boost::json::object> app_mcp_tool_schemas();
// {name, description, inputSchema}; nothing for a definition without a name.
std::optional<boost::json::object> to_mcp_tool(const boost::json::value &definition);
boost::json::array list_app_mcp_tools(brain::Brain &brain);

}  // namespace cvn::mcp
