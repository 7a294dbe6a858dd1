#pragma once
// One entry of a tool catalogue: the name the model calls, the text it reads
// and the JSON Schema of the argument object. Providers send the object as it
// is, so its member order (name, description, parameters) is what goes out.
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <string_view>

namespace cvn::tools {

using ToolDefinition = boost::json::object;

ToolDefinition tool_definition(std::string_view name, std::string_view description, boost::json::value parameters);

// Appends the shared page-dialog answers `dialog` and `dialog_text` after the
// tool's own properties. Neither becomes required: without them a confirm or
// prompt is cancelled.
ToolDefinition with_dialog_parameters(ToolDefinition definition);

}  // namespace cvn::tools
