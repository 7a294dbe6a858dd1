// The capabilities a company can delegate to an agent employee, and which
// capability, connected service and risk level a tool name stands for.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cvn-company-os/risk.hpp"

namespace cvn::company_os {

struct Capability {
    std::string_view id;
    std::string_view label;
    std::span<const std::string_view> aliases;  // further ids meaning the same in a grant
    RiskLevel level = 0;
};

enum class ConnectorKind : std::uint8_t {
    email,
    calendar,
    drive,
    spreadsheet,
    document,
    observability,
    crm,
    accounting,
    payments,
    message,
    code,
    erp,
    suppliers,
};
std::string_view connector_kind_string(ConnectorKind kind);

struct Connector {
    std::string id;  // the server name, trimmed and lower-cased
    std::string label;
    std::optional<ConnectorKind> kind;  // absent for servers not in the alias table
};

struct ToolCapability {
    std::string label;
    std::optional<Connector> connector;
    const Capability* capability = nullptr;
    RiskLevel risk_level = 6;
};

std::span<const Capability> capabilities();  // the 47, in catalogue order
const Capability* find_capability(std::string_view name);
ToolCapability classify_tool_capability(std::string_view tool_name);
// The text split at white space, "-", "." and "_", joined by single spaces;
// with `capitalize` the first character upper-cased.
std::string readable_name(std::string_view text, bool capitalize);

}  // namespace cvn::company_os
