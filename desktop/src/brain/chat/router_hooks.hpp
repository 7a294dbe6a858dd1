#pragma once
// The operations of other modules that the UI message router and its output
// side call. Each module fills its slots in router_wiring.cpp when it lands;
// an empty slot is skipped, or gives the router's own notice where the
// router has one. The set is swapped whole, so readers take one snapshot
// per message without a lock held while they use it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "common/result.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::chat {

using BrainPtr = std::shared_ptr<brain::Brain>;

// The inputs of one agent turn started from the chat.
struct ChatTurn {
  std::string run_id;
  std::string text;
  boost::json::array images;
  boost::json::array files;
  std::optional<std::string> conversation;
  std::optional<std::string> agent;
  bool external = false;  // started by another app
};

// A side-panel message type whose handling belongs to another Part (page
// state, teach mode, long tasks, workflows). Runs inside the router task.
using RouterHandler = std::function<boost::asio::awaitable<void>(BrainPtr, boost::json::object)>;

// One MCP tool descriptor with the name agents see it under (none: left out).
struct McpToolDescriptor {
  boost::json::object descriptor;
  std::optional<std::string> agent_name;
};

struct RouterHooks {
  // ---- agent loop and chat
  std::function<boost::asio::awaitable<void>(BrainPtr, ChatTurn)> run_agent_turn;
  // The rounds of a long task, inside its run; `start` is the new task's
  // goal and constraints (null: the stored task continues).
  std::function<boost::asio::awaitable<void>(BrainPtr, std::string conv, boost::json::value start)> run_long_task_rounds;
  // True when the text was a slash command and has been answered.
  std::function<boost::asio::awaitable<bool>(BrainPtr, std::string text, boost::json::array images)>
      handle_slash_command;
  // The active conversation's id, created as "New chat" when there is none.
  std::function<std::string(brain::Brain&)> ensure_active_conversation;
  std::unordered_map<std::string, RouterHandler> handlers;

  // ---- cognitive runtime
  // True when the type is one of its requests (and it was handled).
  std::function<boost::asio::awaitable<bool>(BrainPtr, boost::json::object)> handle_cognitive_request;
  std::function<void(brain::Brain&, const std::string& text, const std::optional<std::string>& conv)>
      note_cognitive_request;
  std::function<void(brain::Brain&)> stop_cognitive_work;
  std::function<bool(brain::Brain&)> cognitive_enabled;
  std::function<void(brain::Brain&, std::string_view reason)> wake_cognitive_runtime;

  // ---- Tamsel
  std::function<bool(brain::Brain&, const boost::json::object& message)> hold_chat_for_tamsel;
  std::function<std::vector<boost::json::value>(const boost::json::value& message, std::uint64_t now_ms)>
      tamsel_log_lines;

  // ---- Orrin
  std::function<void(brain::Brain&)> stop_orrin_chat_turn;
  std::function<std::optional<std::string>(brain::Brain&, const std::string& run_id)> errand_id_of_run;
  std::function<void(brain::Brain&, const std::string& errand_id, std::uint64_t now_ms)> end_errand_takeover;
  std::function<void(brain::Brain&, const std::string& kind, const std::string& id)> emit_orrin_changed;
  std::function<bool(brain::Brain&, const std::string& approval_id)> approval_wait_exists;

  // ---- tools
  std::function<void(brain::Brain&, const std::string& id, bool approved, bool always, std::uint32_t minutes,
                     std::optional<bool> control, std::string_view origin)>
      resolve_tool_approval;
  // Runs the `remember_page` tool on the open page; its answer sentence.
  std::function<boost::asio::awaitable<std::optional<std::string>>(BrainPtr)> remember_page;

  // ---- device link
  std::function<void(brain::Brain&, const boost::json::value& message)> mirror_to_remote_session;

  // ---- workflow graphs, retrieval, browser, peers
  std::function<void(brain::Brain&)> stop_all_graph_runs;
  std::function<void(brain::Brain&)> pause_retrieval_indexing;
  // Brings the run's tab to the front in its browser (DevTools).
  std::function<boost::asio::awaitable<void>(BrainPtr, std::string run_id)> activate_run_tab;
  std::function<void(brain::Brain&, std::string_view reason)> stop_screen_share;

  // ---- code workspace and studio
  std::function<void(brain::Brain&, const boost::json::object& message)> set_ide_focus;
  std::function<void(brain::Brain&)> clear_code_chat_focus;
  std::function<void(brain::Brain&, const std::string& surface, const std::string& project,
                     const boost::json::array& specs)>
      open_studio_tools;
  std::function<void(brain::Brain&)> close_studio_tools;
  std::function<void(brain::Brain&, const std::string& id, boost::json::object result)> deliver_studio_result;
  std::function<void(brain::Brain&)> drop_studio_page_tools;
  std::function<boost::asio::awaitable<void>(BrainPtr, boost::json::object message)> serve_tool_image;

  // ---- MCP and plugins: the tool descriptors for the page's list, the
  // plugin servers' cached tools already merged in.
  std::function<std::vector<McpToolDescriptor>(brain::Brain&)> mcp_tool_descriptors;

  // ---- desktop shell
  std::function<Result<bool>()> main_window_has_focus;
  std::function<void(brain::Brain&, const std::string& title, const std::string& body)> show_desktop_notification;
};

// The modules' hooks built into this program (router_wiring.cpp).
RouterHooks module_router_hooks();

// The brain's current set; module_router_hooks() until replaced.
std::shared_ptr<const RouterHooks> router_hooks(brain::Brain& brain);
void set_router_hooks(brain::Brain& brain, RouterHooks hooks);
// Changes one part of the set (a module wiring itself in after start).
void update_router_hooks(brain::Brain& brain, const std::function<void(RouterHooks&)>& change);

}  // namespace cvn::chat
