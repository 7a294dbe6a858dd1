#pragma once
// The result of one tool call, and builders for failures.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/json/value.hpp>

#include "common/result.hpp"

namespace cvn::common {

struct ToolOutput {
  std::string text;                        // what the model reads
  std::optional<boost::json::value> image;  // a picture as its producer gives it
  bool is_error = false;                   // the tool ran and failed
  bool blocked = false;                    // the tool did not run: stopped, not permitted, not approved
};

// The failure side of an operation's result, carrying a copy of the sentence.
inline std::unexpected<std::string> make_error_result(std::string_view message) {
  return fail(std::string(message));
}

// A tool step that ran and failed, or whose outcome is unknown.
inline ToolOutput make_tool_failure_output_owned(std::string message) {
  return ToolOutput{.text = std::move(message), .image = std::nullopt, .is_error = true,
                    .blocked = false};
}

inline ToolOutput make_tool_failure_output(std::string_view message) {
  return make_tool_failure_output_owned(std::string(message));
}

// A plain text result.
inline ToolOutput text_tool_result(std::string text) {
  return ToolOutput{.text = std::move(text), .image = std::nullopt, .is_error = false, .blocked = false};
}

// A call that was refused and did not run.
inline ToolOutput into_tool_error_output(std::string message) {
  return ToolOutput{.text = std::move(message), .image = std::nullopt, .is_error = false, .blocked = true};
}

inline ToolOutput make_tool_error_output(std::string_view message) {
  return into_tool_error_output(std::string(message));
}

// A string as it is; an object's `content` text (empty when it has none)
// with a copy of its `image`.
ToolOutput tool_result_from_value(const boost::json::value& value);

}  // namespace cvn::common
