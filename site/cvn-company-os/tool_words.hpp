// Small helpers shared by the tool rules: word lists and connector tool names.
#pragma once

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cvn::company_os {

inline bool is_one_of(std::string_view word, std::span<const std::string_view> list) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

// The lower-cased text cut at every character that is not an ASCII letter or
// digit; empty pieces dropped.
std::vector<std::string> ascii_words(std::string_view text);

// The parts of "mcp__<server>__<tool>": the server is what lies between
// "mcp__" and the next "__", the tool everything after it.
struct ConnectorToolName {
    std::string_view server;
    std::string_view tool;
};
std::optional<ConnectorToolName> connector_tool_part(std::string_view name);

}  // namespace cvn::company_os
