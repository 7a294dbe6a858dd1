#pragma once
// The tool families other modules own, known by fixed name sets, and the
// small rules that route or refuse their calls: Orrin's tools, Tamsel's
// employee and owner tools, and what a plugin_run call may target and how
// the plugin tool gate answers each call origin.
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace cvn::tools {

inline constexpr std::size_t kOrrinErrandToolCount = 41;
inline constexpr std::size_t kOrrinWindowToolCount = 5;
inline constexpr std::size_t kTamselEmployeeToolCount = 14;
inline constexpr std::size_t kTamselChatToolCount = 7;

inline constexpr std::string_view kOwnerToolRefusal =
    "These Tamsel tools are the owner's. Work on your task with your own tamsel_ tools.";

// Orrin's 41 errand tools and its 5 window tools.
bool is_orrin_tool(std::string_view name);
bool is_orrin_window_tool(std::string_view name);
bool is_tamsel_employee_tool(std::string_view name);
bool is_tamsel_chat_tool(std::string_view name);

// The calling task runs inside an agent employee's Tamsel run.
bool in_employee_run();
// The settings' `_tamselRun` is a run reference whose runId, issueId,
// agentId and companyId each are 1 to 64 ASCII letters, digits, "-" or "_".
bool has_valid_run_ref(const boost::json::object& settings);
// The owner-tool sentence inside an employee's run (by its run reference or
// the task's marker); none otherwise.
std::optional<std::string> owner_tool_refusal(const boost::json::object& settings);

// "mcp__" + server + "__" + tool within the length and character limits,
// of a server that is not the code workspace or the studio.
bool is_qualified_plugin_tool_name(std::string_view name);

// What a plugin_run call's arguments target.
struct PluginRunTarget {
  std::string tool;
  boost::json::object arguments;
};
enum class PluginRunRefusalKind { not_an_object, own_tool, not_allowed, arguments_missing };
struct PluginRunRefusal {
  PluginRunRefusalKind kind;
  std::string name;  // the name the model used (not_allowed)
  bool operator==(const PluginRunRefusal&) const = default;
};
std::variant<PluginRunTarget, PluginRunRefusal> plugin_run_target(const boost::json::value& arguments);

// Call origins the gate tells apart (absent counts as 0), and approval levels.
inline constexpr std::uint8_t kOriginMcpApp = 2;  // an app connected over the program's own MCP server
inline constexpr std::uint8_t kOriginTryRun = 3;
inline constexpr std::uint8_t kLevelAllow = 0;
inline constexpr std::uint8_t kLevelAsk = 1;
inline constexpr std::uint8_t kLevelDeny = 2;

inline constexpr std::string_view kPluginsNotForMcpApps =
    "Plugins are not offered to apps connected over MCP on this computer.";
inline constexpr std::string_view kTryRunsReadOnly =
    "Try runs read tools only; run this one from a chat, where you can approve it.";

struct GateVerdict {
  enum class Kind { keep, ask, refuse };
  Kind kind = Kind::keep;
  std::uint8_t level = kLevelAllow;  // keep: the level to go on with; ask 1; refuse 2
  std::uint32_t wait_seconds = 0;    // ask
  std::string_view sentence;         // refuse
  bool operator==(const GateVerdict&) const = default;
};
// `exposed`: the setting mcpServerExposePlugins is exactly true; `policy`:
// the tool's first mark in the hub's tool table (1 when not in it).
GateVerdict plugin_tool_gate_decision(std::uint8_t origin, std::uint8_t level, bool exposed, std::uint8_t policy);

}  // namespace cvn::tools
