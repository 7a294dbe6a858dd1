#pragma once
// The running program's loopback studio bridge: the copies of the program
// that coding assistants start with `--studio-mcp` connect here, prove the
// key on their first line and then send tools/list and tools/call as JSON
// lines, each answered as one line on the same connection.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "common/not_built.hpp"
#include "common/result.hpp"
#include "rt/cancel.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::mcp {

struct StudioBridgeLimits {
  std::size_t max_connections = 16;
  std::chrono::steady_clock::duration first_line = std::chrono::seconds(5);
  std::chrono::steady_clock::duration accept_retry = std::chrono::milliseconds(200);
  std::size_t max_line_bytes = 64u << 20;  // a longer line ends the connection
};

// The bridge's tool families besides the studio's own, filled by their
// owners in studio_bridge_wiring.cpp; until then a connection sees the
// studio's tools alone.
struct StudioBridgeHooks {
  // The tool set of the run a scoped connection names, in the bridge's form
  // ({name, description, input_schema}); none when that run has none.
  std::function<std::optional<boost::json::array>(brain::Brain&, const std::string& scope)> scoped_tool_list =
      common::not_built("scoped_tool_list", "Tool sets of coding-assistant runs");
  // The bridge's other tools (browser pages, the code workspace) as tool
  // definitions ({name, description, parameters}).
  std::function<std::vector<boost::json::object>(brain::Brain&)> other_tools =
      common::not_built("other_tools", "The studio bridge's browser and code tools");
  // A call one of those families claims: its content, or the failure text;
  // none when no family claims the name.
  std::function<boost::asio::awaitable<std::optional<Result<boost::json::array>>>(
      std::shared_ptr<brain::Brain>, std::string scope, std::string name, boost::json::value args)>
      own_tool_call = common::not_built("own_tool_call", "The studio bridge's browser and code tools");
};

StudioBridgeHooks module_studio_bridge_hooks();
StudioBridgeHooks initial_hooks(std::type_identity<StudioBridgeHooks>);

// The key's holder proves it with {"auth": key} or {"auth": key + "." + tag}
// (tag: ASCII letters and digits), the tag naming the connection's scope.
// The scope ("" for none), or nothing when the line does not prove the key.
std::optional<std::string> read_bridge_auth(const boost::json::value& first_line, const std::string& key);

// The tools/list answer: a scoped run's own set, else the studio's tools
// then the bridge's other tools; nothing without a brain.
boost::json::array studio_bridge_tool_list(const std::shared_ptr<brain::Brain>& brain, const std::string& scope);

// The tools/call answer: content on success, else the failure text.
boost::asio::awaitable<Result<boost::json::array>> studio_bridge_call(std::shared_ptr<brain::Brain> brain,
                                                                      std::string scope, std::string name,
                                                                      boost::json::value args);

// The brain once start-up has built it, else nothing.
using BrainFinder = std::function<std::shared_ptr<brain::Brain>()>;

// Serves the bridge on an already listening loopback socket (taken over)
// until `stop` fires.
boost::asio::awaitable<void> run_studio_bridge_server(int listening_fd, std::string key, BrainFinder find_brain,
                                                      StudioBridgeLimits limits, rt::CancelToken stop);

}  // namespace cvn::mcp
