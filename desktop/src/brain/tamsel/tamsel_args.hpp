#pragma once
// How the Tamsel tools read their arguments: optional texts, priorities,
// and the owner tools' checks and failure objects.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace cvn::tamsel {

// The key's string trimmed; none when missing, not a string or blank.
std::optional<std::string> tamsel_str_arg(const boost::json::object& args, std::string_view key);

// "critical", "high", "medium" or "low" (trimmed, any letter case); none otherwise.
std::optional<std::string> priority_from_value(const boost::json::value& value);

// {"ok": false, "code", "error"}
boost::json::object owner_tool_error(std::string_view code, std::string_view sentence);

// The arguments must be an object naming only the tool's declared properties.
std::optional<boost::json::object> check_owner_tool_args(std::string_view tool, const boost::json::value& args);

// The trimmed text, none when missing or empty; a value that is not text fails.
std::expected<std::optional<std::string>, boost::json::object> read_owner_text_arg(const boost::json::object& args,
                                                                                  std::string_view name);

}  // namespace cvn::tamsel
