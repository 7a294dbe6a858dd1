#pragma once
// The definitions of the owner tools: an outside agent acting as the person
// on the company workspace. The app MCP server lists them after its own
// catalogue; the owner tools' bodies use the same definitions.
#include <boost/json/object.hpp>
#include <vector>

namespace cvn::tamsel {

std::vector<boost::json::object> owner_tool_schemas();

}  // namespace cvn::tamsel
