#include "brain/tamsel/tamsel_args.hpp"

#include <array>
#include <fmt/format.h>
#include <vector>

#include "brain/tamsel/owner_tool_schemas.hpp"
#include "common/text.hpp"

namespace cvn::tamsel {

namespace bj = boost::json;

std::optional<std::string> tamsel_str_arg(const bj::object& args, std::string_view key) {
  const auto* v = args.if_contains(key);
  if (!v || !v->is_string()) return std::nullopt;
  auto trimmed = common::trim_unicode(v->get_string(), common::InvalidBytes::keep);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::optional<std::string> priority_from_value(const bj::value& value) {
  static constexpr std::array<std::string_view, 4> kPriorities = {"critical", "high", "medium", "low"};
  if (!value.is_string()) return std::nullopt;
  const auto word = common::ascii_lower(common::trim_unicode(value.get_string(), common::InvalidBytes::keep));
  for (auto p : kPriorities)
    if (p == word) return std::string(p);
  return std::nullopt;
}

bj::object owner_tool_error(std::string_view code, std::string_view sentence) {
  return bj::object{{"ok", false}, {"code", code}, {"error", sentence}};
}

std::optional<bj::object> check_owner_tool_args(std::string_view tool, const bj::value& args) {
  if (!args.is_object()) return owner_tool_error("invalid_argument", "The arguments must be an object.");
  std::vector<std::string> declared;
  for (const auto& def : owner_tool_schemas()) {
    const auto* name = def.if_contains("name");
    if (!name || !name->is_string() || name->get_string() != tool) continue;
    const auto* params = def.if_contains("parameters");
    const auto* props = params && params->is_object() ? params->as_object().if_contains("properties") : nullptr;
    if (props && props->is_object())
      for (const auto& p : props->as_object()) declared.emplace_back(p.key());
  }
  for (const auto& arg : args.as_object()) {
    if (std::find(declared.begin(), declared.end(), std::string_view(arg.key())) != declared.end()) continue;
    return owner_tool_error("invalid_argument", fmt::format("{} does not take \"{}\". It takes: {}.", tool,
                                                            std::string_view(arg.key()), fmt::join(declared, ", ")));
  }
  return std::nullopt;
}

std::expected<std::optional<std::string>, bj::object> read_owner_text_arg(const bj::object& args,
                                                                          std::string_view name) {
  const auto* v = args.if_contains(name);
  if (!v) return std::optional<std::string>();
  if (!v->is_string()) return std::unexpected(owner_tool_error("invalid_argument", fmt::format("\"{}\" must be text.", name)));
  auto trimmed = common::trim_unicode(v->get_string(), common::InvalidBytes::keep);
  if (trimmed.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(trimmed));
}

}  // namespace cvn::tamsel
