#pragma once
// The brain's side of the media studio's tools: the page registers its
// operations with a `studio_tools` UI message, agents and coding assistants
// call them as `mcp__studio__*` tools, each call travels to the page as a
// `studio_call` message and waits for the page's `studio_result`.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "common/tool_output.hpp"
#include "mcp/app_tool_hooks.hpp"  // StudioBridgeStatus
#include "rt/channel.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::mcp {

// How long a second of a call's time limit lasts (tests shorten it; the
// limits themselves are studio_call_time_limit's).
struct StudioCallLimits {
  std::chrono::steady_clock::duration second = std::chrono::seconds(1);
};

// The studio's offered tools and its waiting calls, one per brain.
struct StudioToolRegistry {
  std::mutex mutex;
  std::vector<boost::json::object> tools;  // in the page's order
  std::string surface;
  std::string project_id;
  std::map<std::string, std::string> tool_map;  // offered name -> the page's operation name
  std::map<std::string, rt::OneshotSender<boost::json::value>> pending;
  StudioCallLimits limits;
};

// The seconds a call of the studio command may wait for its answer.
std::uint32_t studio_call_time_limit(std::string_view command);
std::string studio_surface_label(std::string_view surface);
// The studio context for an agent turn from the surface and the stored
// `knowledge` value; none when the open project has no text there.
std::optional<std::string> build_studio_context_text(std::string_view surface, const boost::json::value& knowledge);

void register_studio_tools(brain::Brain& brain, const std::string& surface, const std::string& project_id,
                           const boost::json::array& specs);
// Empties the registry; every waiting call is told the studio closed.
void clear_studio_tools(brain::Brain& brain);
// Hands the reply to the call waiting under the id; false when none took it.
bool resolve_studio_call(brain::Brain& brain, const std::string& id, boost::json::value reply);

bool is_studio_tool(brain::Brain& brain, std::string_view name);
std::vector<boost::json::object> studio_tool_list(brain::Brain& brain);
std::string studio_surface(brain::Brain& brain);
std::optional<std::string> studio_video_project(brain::Brain& brain);

StudioBridgeStatus studio_bridge_status(brain::Brain& brain);

std::optional<std::string> studio_prompt_context(brain::Brain& brain);

// One call of an offered tool, answered when the page answers or the
// command's time limit passes.
boost::asio::awaitable<common::ToolOutput> studio_call(brain::Brain& brain, std::string name, boost::json::value args);

// A coding assistant's call by the plain operation name: (is an error, text).
// No brain yet: (true, "The app is not ready.").
boost::asio::awaitable<std::pair<bool, std::string>> studio_call_from_bridge(std::shared_ptr<brain::Brain> brain,
                                                                             std::string name,
                                                                             boost::json::value args);

}  // namespace cvn::mcp
