#pragma once
// The JSON-RPC layer of the app MCP server: each message of a POST body in,
// one reply object or nothing out. Stateless between messages.
#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace cvn::brain {
class Brain;
}

namespace cvn::mcp {

inline constexpr std::string_view kFallbackProtocolVersion = "2024-11-05";
extern const std::string_view kAppMcpInstructions;

boost::json::object jsonrpc_result(boost::json::value id, boost::json::value result);
boost::json::object jsonrpc_error(boost::json::value id, std::int64_t code, std::string_view message);

// The reply of a method this layer answers itself; nothing for tools/list
// and tools/call.
std::optional<boost::json::object> answer_app_mcp_method(std::string_view method, const boost::json::value &params,
                                                         const boost::json::value &id);

// {content: [{type "text", text: pretty JSON}], structuredContent, isError?}
boost::json::object make_app_tool_result(bool is_error, boost::json::value value);
// A tool result with isError whose text is `message` as it is.
boost::json::object app_tool_failure_text(std::string_view message);

bool json_value_is_set(const boost::json::value &value);

// A request (an object with `id`) gets a reply; anything else nothing.
// tools/call waits at most `call_limit` for the router.
boost::asio::awaitable<std::optional<boost::json::object>> handle_app_mcp_message(brain::Brain &brain,
                                                                                  const boost::json::value &message,
                                                                                  std::chrono::milliseconds call_limit);

}  // namespace cvn::mcp
