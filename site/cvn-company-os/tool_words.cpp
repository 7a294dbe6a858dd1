#include "cvn-company-os/tool_words.hpp"

#include "cvn-types/words.hpp"

namespace cvn::company_os {

std::vector<std::string> ascii_words(std::string_view text) {
    const auto lower = types::to_lower(text);
    std::vector<std::string> words;
    std::string cur;
    for (char c : lower) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            cur.push_back(c);
        } else if (!cur.empty()) {
            words.push_back(std::move(cur));
            cur.clear();
        }
    }
    if (!cur.empty()) words.push_back(std::move(cur));
    return words;
}

std::optional<ConnectorToolName> connector_tool_part(std::string_view name) {
    constexpr std::string_view prefix = "mcp__";
    if (name.size() < 5 || !name.starts_with(prefix)) return std::nullopt;
    auto rest = name.substr(prefix.size());
    auto sep = rest.find("__");
    if (sep == std::string_view::npos) return std::nullopt;
    return ConnectorToolName{rest.substr(0, sep), rest.substr(sep + 2)};
}

}  // namespace cvn::company_os
