#include "common/tool_output.hpp"

namespace cvn::common {

ToolOutput tool_result_from_value(const boost::json::value& value) {
  if (value.is_string()) return text_tool_result(std::string(value.get_string()));
  ToolOutput out = text_tool_result({});
  if (value.is_object()) {
    const auto& o = value.get_object();
    if (const auto* c = o.if_contains("content"); c && c->is_string()) out.text = c->get_string();
    if (const auto* image = o.if_contains("image")) out.image = *image;
  }
  return out;
}

}  // namespace cvn::common
