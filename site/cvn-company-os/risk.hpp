// How much harm a tool call could do if it were wrong, judged by the tool's
// name alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cvn::company_os {

// 0 read only, 1 reversible, 2 external communication, 3 financial,
// 4 authority change, 5 data destructive, 6 irreversible or unknown.
using RiskLevel = std::uint8_t;

// The label of a level as messages show it.
std::string_view risk_level_label(RiskLevel level);

struct ToolRisk {
    std::string_view reason;
    RiskLevel level = 6;
};

ToolRisk classify_tool_risk(std::string_view tool_name);
// The tool part of a connector tool name ("mcp__<server>__<tool>").
ToolRisk classify_connector_verb(std::string_view tool_part);
// "sendEmail" -> "send_Email", "HTTPServer" -> "HTTP_Server".
std::string snake_case_name(std::string_view text);

}  // namespace cvn::company_os
