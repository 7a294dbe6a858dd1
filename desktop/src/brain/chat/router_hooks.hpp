#pragma once
// The operations of other modules that the UI message router and its output
// side call. Each module fills its slots in router_wiring.cpp when it lands;
// a slot no module fills answers as for a missing neighbour and says so
// once in the log, or gives the router's own notice where it has one. The
// set is swapped whole, so readers take one snapshot
// per message without a lock held while they use it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "common/not_built.hpp"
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
  std::optional<std::string> route;  // "provider/model" pinning the model
  std::optional<std::string> extra_context;
  bool announce_history = false;
  bool from_command = false;
};

// A side-panel message type whose handling belongs to another Part (page
// state, teach mode, long tasks, workflows). Runs inside the router task.
using RouterHandler = std::function<boost::asio::awaitable<void>(BrainPtr, boost::json::object)>;

// One MCP tool descriptor with the name agents see it under (none: left out).
struct McpToolDescriptor {
  boost::json::object descriptor;
  std::optional<std::string> agent_name;
};

// The defaults for slots that no module fills (declared here so the
// table's defaults can name them; defined beside their callers).
boost::asio::awaitable<void> agent_loop_not_built(BrainPtr brain, ChatTurn turn);
std::string stored_active_conversation(brain::Brain& brain);
boost::asio::awaitable<Result<bool>> host_main_window_has_focus(brain::Brain& brain);
void host_show_desktop_notification(brain::Brain& brain, const std::string& title, const std::string& body);

struct RouterHooks {
  // ---- agent loop and chat
  std::function<boost::asio::awaitable<void>(BrainPtr, ChatTurn)> run_agent_turn =
      common::not_built("run_agent_turn", "The agent loop", agent_loop_not_built);
  // The rounds of a long task, inside its run; `start` is the new task's
  // goal and constraints (null: the stored task continues).
  std::function<boost::asio::awaitable<void>(BrainPtr, std::string conv, boost::json::value start)>
      run_long_task_rounds = common::not_built("run_long_task_rounds", "Long tasks");
  // True when the text was a slash command and has been answered.
  std::function<boost::asio::awaitable<bool>(BrainPtr, std::string text, boost::json::array images)>
      handle_slash_command = common::not_built("handle_slash_command", "Slash commands");
  // The active conversation's id, created as "New chat" when there is none;
  // the stored one (possibly empty) while no conversation module is wired.
  std::function<std::string(brain::Brain&)> ensure_active_conversation = stored_active_conversation;
  std::unordered_map<std::string, RouterHandler> handlers;

  // ---- cognitive runtime
  // True when the type is one of its requests (and it was handled).
  std::function<boost::asio::awaitable<bool>(BrainPtr, boost::json::object)> handle_cognitive_request =
      common::not_built("handle_cognitive_request", "The cognitive runtime");
  std::function<void(brain::Brain&, const std::string& text, const std::optional<std::string>& conv)>
      note_cognitive_request = common::not_built("note_cognitive_request", "The cognitive runtime");
  std::function<void(brain::Brain&)> stop_cognitive_work =
      common::not_built("stop_cognitive_work", "The cognitive runtime");
  std::function<bool(brain::Brain&)> cognitive_enabled = common::not_built("cognitive_enabled", "The cognitive runtime");
  std::function<void(brain::Brain&, std::string_view reason)> wake_cognitive_runtime =
      common::not_built("wake_cognitive_runtime", "The cognitive runtime");
  // At most twelve of a run's evidence lines, chosen for the criteria; until
  // the runtime fills it every line is kept (the caller keeps the last few).
  std::function<std::vector<std::string>(const std::vector<std::string>& lines,
                                         const std::vector<std::string>& criteria)>
      select_evidence_lines = common::not_built(
          "select_evidence_lines", "The cognitive runtime",
          [](const std::vector<std::string>& lines, const std::vector<std::string>&) {
            common::note_not_built("The cognitive runtime");
            return lines;
          });

  // ---- Tamsel
  std::function<bool(brain::Brain&, const boost::json::object& message)> hold_chat_for_tamsel =
      common::not_built("hold_chat_for_tamsel", "The Tamsel workspace");
  std::function<std::vector<boost::json::value>(const boost::json::value& message, std::uint64_t now_ms)>
      tamsel_log_lines = common::not_built("tamsel_log_lines", "The Tamsel workspace");

  // ---- Orrin
  std::function<void(brain::Brain&)> stop_orrin_chat_turn = common::not_built("stop_orrin_chat_turn", "Orrin");
  std::function<std::optional<std::string>(brain::Brain&, const std::string& run_id)> errand_id_of_run =
      common::not_built("errand_id_of_run", "Orrin");
  std::function<void(brain::Brain&, const std::string& errand_id, std::uint64_t now_ms)> end_errand_takeover =
      common::not_built("end_errand_takeover", "Orrin");
  std::function<void(brain::Brain&, const std::string& kind, const std::string& id)> emit_orrin_changed =
      common::not_built("emit_orrin_changed", "Orrin");
  std::function<bool(brain::Brain&, const std::string& approval_id)> approval_wait_exists =
      common::not_built("approval_wait_exists", "Orrin");

  // ---- tools
  std::function<void(brain::Brain&, const std::string& id, bool approved, bool always, std::uint32_t minutes,
                     std::optional<bool> control, std::string_view origin)>
      resolve_tool_approval = common::not_built("resolve_tool_approval", "Tool approvals");
  // Runs the `remember_page` tool on the open page; its answer sentence.
  std::function<boost::asio::awaitable<std::optional<std::string>>(BrainPtr)> remember_page =
      common::not_built("remember_page", "Remembering the open page");

  // ---- device link
  std::function<void(brain::Brain&, const boost::json::value& message)> mirror_to_remote_session =
      common::not_built("mirror_to_remote_session", "The device link");

  // ---- workflow graphs, retrieval, browser, peers
  std::function<void(brain::Brain&)> stop_all_graph_runs = common::not_built("stop_all_graph_runs", "Workflow graphs");
  // A manual run of the graph from the node (none: from its start).
  std::function<boost::asio::awaitable<void>(BrainPtr, std::string graph_id, std::optional<std::string> start_node,
                                             std::string trigger)>
      run_graph = common::not_built("run_graph", "Workflow graphs");
  std::function<boost::asio::awaitable<void>(BrainPtr, std::string graph_id, std::string node_id)> run_graph_node =
      common::not_built("run_graph_node", "Workflow graphs");
  std::function<boost::asio::awaitable<void>(BrainPtr, std::string text, std::string graph_id)> run_graph_chat =
      common::not_built("run_graph_chat", "Workflow graphs");
  std::function<void(brain::Brain&, const boost::json::object& message)> evaluate_graph_expression =
      common::not_built("evaluate_graph_expression", "Workflow graphs");
  std::function<void(brain::Brain&, const std::string& run_id)> stop_graph_run =
      common::not_built("stop_graph_run", "Workflow graphs");
  // Stops the graph runs that belong to the agent run.
  std::function<void(brain::Brain&, const std::string& agent_run_id)> stop_graph_runs_of_run =
      common::not_built("stop_graph_runs_of_run", "Workflow graphs");
  // Tests the e-mail settings the message carries; the page hears
  // {"type": "wf_email_test_result", ...}.
  std::function<boost::asio::awaitable<void>(BrainPtr, boost::json::object message)> test_email_settings =
      common::not_built("test_email_settings", "E-mail accounts");
  std::function<void(brain::Brain&)> pause_retrieval_indexing =
      common::not_built("pause_retrieval_indexing", "Retrieval indexing");
  // Brings the run's tab to the front in its browser (DevTools).
  std::function<boost::asio::awaitable<void>(BrainPtr, std::string run_id)> activate_run_tab =
      common::not_built("activate_run_tab", "Browser automation");
  std::function<void(brain::Brain&, std::string_view reason)> stop_screen_share =
      common::not_built("stop_screen_share", "Screen sharing");

  // ---- code workspace and studio
  std::function<void(brain::Brain&, const boost::json::object& message)> set_ide_focus =
      common::not_built("set_ide_focus", "The code workspace");
  std::function<void(brain::Brain&)> clear_code_chat_focus =
      common::not_built("clear_code_chat_focus", "The code workspace");
  std::function<void(brain::Brain&, const std::string& surface, const std::string& project,
                     const boost::json::array& specs)>
      open_studio_tools = common::not_built("open_studio_tools", "The media studio");
  std::function<void(brain::Brain&)> close_studio_tools = common::not_built("close_studio_tools", "The media studio");
  std::function<void(brain::Brain&, const std::string& id, boost::json::object result)> deliver_studio_result =
      common::not_built("deliver_studio_result", "The media studio");
  std::function<void(brain::Brain&)> drop_studio_page_tools =
      common::not_built("drop_studio_page_tools", "The media studio");
  std::function<boost::asio::awaitable<void>(BrainPtr, boost::json::object message)> serve_tool_image =
      common::not_built("serve_tool_image", "Tool images");

  // ---- MCP and plugins: the tool descriptors for the page's list, the
  // plugin servers' cached tools already merged in.
  std::function<std::vector<McpToolDescriptor>(brain::Brain&)> mcp_tool_descriptors =
      common::not_built("mcp_tool_descriptors", "MCP tools");

  // ---- desktop shell: the brain's host unless replaced
  std::function<boost::asio::awaitable<Result<bool>>(brain::Brain&)> main_window_has_focus =
      host_main_window_has_focus;
  std::function<void(brain::Brain&, const std::string& title, const std::string& body)> show_desktop_notification =
      host_show_desktop_notification;
};

// The modules' hooks built into this program (router_wiring.cpp).
RouterHooks module_router_hooks();
// What the brain's hook slot holds until replaced: module_router_hooks().
RouterHooks initial_hooks(std::type_identity<RouterHooks>);

// The brain's current set; module_router_hooks() until replaced.
std::shared_ptr<const RouterHooks> router_hooks(brain::Brain& brain);
void set_router_hooks(brain::Brain& brain, RouterHooks hooks);
// Changes one part of the set (a module wiring itself in after start).
void update_router_hooks(brain::Brain& brain, const std::function<void(RouterHooks&)>& change);

}  // namespace cvn::chat
