#include "brain/tools/tool_definition.hpp"

#include <utility>

#include "brain/tools/schema.hpp"

namespace cvn::tools {

ToolDefinition tool_definition(std::string_view name, std::string_view description, boost::json::value parameters) {
  ToolDefinition d;
  d.reserve(3);
  d["name"] = name;
  d["description"] = description;
  d["parameters"] = std::move(parameters);
  return d;
}

ToolDefinition with_dialog_parameters(ToolDefinition definition) {
  // Only the catalogue's own definitions come here; one without a schema
  // object is handed back as it is rather than thrown on.
  auto* parameters = definition.if_contains("parameters");
  auto* root = parameters ? parameters->if_object() : nullptr;
  auto* props = root ? root->if_contains("properties") : nullptr;
  auto* properties = props ? props->if_object() : nullptr;
  if (!properties) return definition;
  (*properties)["dialog"] =
      schema::one_of("string", {"accept", "dismiss"},
                     "How to answer a confirm or prompt dialog this action opens: \"dismiss\" (Cancel, the "
                     "default) or \"accept\" (OK). Accept only a dialog a reply has already shown you.");
  (*properties)["dialog_text"] =
      schema::of_type("string", "Your answer to a prompt dialog this action opens; it answers OK with it.");
  return definition;
}

}  // namespace cvn::tools
