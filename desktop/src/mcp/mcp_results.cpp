#include "mcp/mcp_results.hpp"

#include <cmath>

#include "common/json.hpp"
#include "common/json_convert.hpp"
#include "common/text.hpp"

namespace cvn::mcp {

namespace bj = boost::json;

constexpr std::string_view kToolError = "MCP tool error: ";

std::string mcp_value_text(const bj::value& v) {
  switch (v.kind()) {
    case bj::kind::null: return "null";
    case bj::kind::bool_: return v.get_bool() ? "true" : "false";
    case bj::kind::int64: return std::to_string(v.get_int64());
    case bj::kind::uint64: return std::to_string(v.get_uint64());
    case bj::kind::double_: {
      const double d = v.get_double();
      if (!std::isfinite(d)) return json::dump(v);
      std::string out;
      if (d == std::trunc(d) && std::fabs(d) < 9e15) {
        out = std::to_string(static_cast<std::int64_t>(d));
      } else {
        json::append_plain_decimal(out, d);
      }
      return out;
    }
    case bj::kind::string: return std::string(v.get_string());
    case bj::kind::array: {
      std::string out;
      bool first = true;
      for (const auto& item : v.get_array()) {
        if (!first) out += ',';
        first = false;
        out += mcp_value_text(item);
      }
      return out;
    }
    case bj::kind::object: return "[object Object]";
  }
  return {};
}

std::string mcp_content_text(const bj::value& item) {
  if (item.is_array()) return json::dump(item);
  if (!item.is_object()) return mcp_value_text(item);
  const auto& o = item.get_object();
  const auto* type = o.if_contains("type");
  const std::string_view t = type && type->is_string() ? std::string_view(type->get_string()) : std::string_view();
  if (t == "text") {
    const auto* text = o.if_contains("text");
    return text && json_value_is_truthy(*text) ? mcp_value_text(*text) : std::string();
  }
  if (t == "image") return "[image omitted]";
  if (t == "resource") {
    if (const auto* r = o.if_contains("resource"); r && json_value_is_truthy(*r)) {
      if (!r->is_object()) return json::dump(*r);
      const auto& ro = r->get_object();
      for (const char* key : {"text", "uri"})
        if (const auto* v = ro.if_contains(key); v && json_value_is_truthy(*v)) return mcp_value_text(*v);
      return json::dump(*r);
    }
  }
  return json::dump(item);
}

bool mcp_result_is_error(const bj::value& result) {
  if (!result.is_object()) return false;
  const auto* e = result.get_object().if_contains("isError");
  return e && json_value_is_truthy(*e);
}

std::string mcp_result_text(const bj::value& result) {
  if (result.is_null()) return "(no result)";
  if (result.is_string()) return std::string(result.get_string());
  std::string joined;
  if (result.is_object())
    if (const auto* content = json::read_array(result.get_object(), "content")) {
      bool first = true;
      for (const auto& item : *content) {
        if (!first) joined += '\n';
        first = false;
        joined += mcp_content_text(item);
      }
    }
  auto text = common::trim_unicode(joined, common::InvalidBytes::keep);
  if (text.empty()) text = json::dump(result);
  if (mcp_result_is_error(result)) text = std::string(kToolError) + text;
  return text;
}

common::ToolOutput mcp_result_to_tool_result(const McpAnswer& outcome) {
  if (!outcome) return common::make_tool_failure_output_owned(std::string(kToolError) + outcome.error());
  if (mcp_result_is_error(*outcome)) return common::make_tool_failure_output_owned(mcp_result_text(*outcome));
  return common::text_tool_result(mcp_result_text(*outcome));
}

}  // namespace cvn::mcp
