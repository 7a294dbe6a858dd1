#pragma once
// The one-line card of a plugin tool that models see (name, condensed
// parameters, first sentence, class label; at most 435 bytes), the short
// type text of a schema node, and the fingerprint that tells a changed tool.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "brain/plugins/plugin_records.hpp"

namespace cvn::plugins {

inline constexpr std::size_t tool_card_limit = 435;

struct ToolParam {
  std::string name;
  std::string type_text;
  bool required = false;
};

struct ToolCard {
  std::string card;
  std::uint16_t tokens = 0;
};

// "reads", "changes" or "deletes/sends".
std::string_view tool_class_label(ToolClass c);

ToolCard build_tool_card(std::string_view routed_name, std::string_view description,
                         const boost::json::value& input_schema, ToolClass tool_class);
// One form: "- name(p:t*, …+n) description [label]".
std::string format_tool_card(std::string_view name, const std::vector<ToolParam>& params, std::size_t omitted,
                             std::string_view description, ToolClass tool_class);
ToolParam describe_param(std::string_view name, const boost::json::value& schema, bool required);
std::string first_sentence(std::string_view text, std::size_t n);
std::string schema_type_text(const boost::json::value& node, int depth = 0);

// Card length in bytes divided by 3, rounded up, at most 65535.
std::uint16_t card_token_estimate(std::size_t bytes);

// Objects with their keys in byte order, at every depth up to 128.
boost::json::value canonical_json(const boost::json::value& v);
// 16 lower-case hex digits of SHA-256 over [text, canonical schema].
std::string tool_schema_fingerprint(std::string_view text, const boost::json::value& schema);

}  // namespace cvn::plugins
