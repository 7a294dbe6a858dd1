#pragma once
// The app_* tools an outside MCP client uses to look at and drive the
// program as a person at the side panel would: its state, agents,
// workflows, navigation, settings, the chat and the Tamsel task board.
#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace cvn::brain {
class Brain;
}

namespace cvn::mcp {

struct AppToolOutcome {
  std::string text;
  bool is_error = false;
};

inline AppToolOutcome app_tool_ok(std::string text) { return {std::move(text), false}; }
inline AppToolOutcome app_tool_error(std::string text) { return {std::move(text), true}; }
// Pretty JSON with two-space indentation.
AppToolOutcome app_tool_json(const boost::json::value &value);

// The key's string value trimmed; "" when missing or not a string.
std::string app_tool_str_arg(const boost::json::object &args, std::string_view key);

// The ten views app_navigate opens, in order.
extern const std::vector<std::string_view> kAppNavigateViews;

// The settings as an outside client may see them: no key starting with "_",
// secrets as "(set, hidden)" or "(not set)".
boost::json::object redacted_settings_view(const boost::json::value &settings);

// Runs one app_* tool; `args` that are not an object count as an empty one.
boost::asio::awaitable<AppToolOutcome> execute_app_tool(brain::Brain &brain, std::string name,
                                                        boost::json::value args);

// The chat and conversation tools.
boost::asio::awaitable<AppToolOutcome> execute_app_chat_tool(brain::Brain &brain, const std::string &name,
                                                             const boost::json::object &args);
bool is_app_chat_tool(std::string_view name);
// The assistant's answers and the tools used in a turn's messages.
std::string summarize_turn_answer(const boost::json::array &messages);

// The task-board tools of an outside worker on the Tamsel workspace.
boost::asio::awaitable<AppToolOutcome> execute_tamsel_board_tool(brain::Brain &brain, const std::string &name,
                                                                 const boost::json::object &args);
bool is_tamsel_board_tool(std::string_view name);

}  // namespace cvn::mcp
