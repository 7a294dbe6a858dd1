#pragma once
// The operations of other modules that the agent module calls: the desktop
// broker, pending confirmations, browser sessions, Orrin's state, memory
// spaces and employee grants. Each module fills its slots in
// agent_wiring.cpp when it lands. A slot no module fills answers as a
// neighbour that has nothing to say (nothing released, no session, no port,
// no waiting turn, no pending message, no space) and says once in the log
// that its neighbour is not built.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "brain/agent/cost_records.hpp"
#include "brain/agent/loop_helpers.hpp"
#include "brain/agent/pricing.hpp"
#include "brain/agent/run_registry.hpp"
#include "brain/providers/messages.hpp"
#include "brain/providers/model_target.hpp"
#include "common/not_built.hpp"
#include "common/result.hpp"
#include "rt/cancel.hpp"

namespace cvn::brain {
class Brain;
struct AgentDefinition;
}  // namespace cvn::brain

namespace cvn::agent {

struct RavikTurnContext;

// Where a run's memories live: an owner key and what it may also read.
struct MemorySpace {
  std::string key;
  std::vector<std::string> grants;
  friend bool operator==(const MemorySpace&, const MemorySpace&) = default;
};

// The person's active browser tab as browser automation sees it.
struct BrowserTab {
  std::optional<std::int64_t> id;  // none: no whole-number id
  std::string url;
  bool loading = false;
};
// One page read: the address the read reports and the page text.
struct PageRead {
  std::string url;
  std::string text;
};

// What the plugin hub makes of a turn, with the sizes its log line reports.
struct PluginTurnSlate {
  PluginSlate slate;
  std::size_t tools = 0;
  std::size_t tool_chars = 0;  // of the tool definitions offered
  std::size_t meta_chars = 0;  // of the slate's prompt and meta tool
};

// What answers one tool call of a step.
struct ToolCallResult {
  std::string id;
  std::string name;
  std::string content;
  std::optional<boost::json::value> image;
};

// What the adviser prepared as a turn's first call, and what it saw then.
struct PreparedCall {
  std::string tool;
  boost::json::value args;
  std::string decision;
  std::size_t messages_seen = 0;
  std::string catalogue_seen;  // tool_set_fingerprint of the tools it saw
};

// What the adviser's word does to a failed call's result: run it once more,
// check first (note 2) or blocked (note 3).
enum class AdviserVerdict { retried, gather_evidence, blocked };

// What a turn asks the adviser before it calls a model: which target of its
// chain should serve the task.
struct RouteQuestion {
  RouteQuestion() {}
  std::string task;
  boost::json::value settings;  // the turn's own settings
  std::vector<providers::ModelTarget> chain;
  std::uint32_t image_count = 0;
  bool app_tools = false;
  bool long_context = false;
  bool explicit_choice = false;  // the turn's model was chosen by hand
};

// One review of a failed call, as the adviser is asked it.
struct ReviewRequest {
  std::string id;  // "dec-" and a UUID
  std::string tool;
  boost::json::value args;
  std::string call_id;
  std::uint32_t step = 0;
  std::uint32_t attempt = 1;
  std::string evidence;  // "Tool `{}` returned: {}", redacted and cut
  std::string call_key;
  std::uint32_t consecutive = 0;  // at most 255
  bool retry_allowed = false;
};
// The adviser's answer to a review.
struct AdviserReview {
  std::optional<std::string> next;  // the option chosen for `next`; none: no selection
  std::optional<double> effect_probability;
  // Set when the adviser already chose what its answer does (it keeps the
  // retry count): `verdict` is then final, none leaving the result as it was.
  bool decided = false;
  std::optional<AdviserVerdict> verdict;
};

// A call of a tool nobody registered: "Unknown tool: " and the name.
boost::asio::awaitable<ToolCallResult> unknown_tool_result(brain::Brain& brain, providers::ToolCall call,
                                                           boost::json::value settings);

struct AgentHooks {
  // ---- tools: the definitions a turn offers and the one way its calls run
  // (approval, cards and consent happen inside). Until the tool units fill
  // them a turn offers no tool and a call answers as an unknown tool.
  std::function<std::vector<boost::json::object>(brain::Brain&, const boost::json::value& settings)>
      collect_agent_tools = common::not_built("collect_agent_tools", "The agent tools");
  std::function<boost::asio::awaitable<ToolCallResult>(brain::Brain&, providers::ToolCall call,
                                                       boost::json::value settings)>
      execute_tool_call = common::not_built("execute_tool_call", "The tool dispatcher", unknown_tool_result);

  // ---- code workspace: its tool names while it has a session (none: no session)
  std::function<std::optional<std::vector<std::string>>(brain::Brain&)> ide_tool_names =
      common::not_built("ide_tool_names", "The code workspace");

  // ---- the end of a turn
  // Distils what the conversation taught into memories (inside the turn's
  // memory space).
  std::function<boost::asio::awaitable<void>(std::shared_ptr<brain::Brain>, std::string conversation,
                                             std::string message)>
      distill_turn_memory = common::not_built("distill_turn_memory", "Memory");
  // May offer to continue the work as a long task.
  std::function<void(brain::Brain&, const std::string& conversation, bool step_limit_reached,
                     const boost::json::value& settings)>
      offer_long_task = common::not_built("offer_long_task", "Long tasks");
  // Checks the app grant (a refusal is recorded there) and starts the graph
  // run, awaiting it; the busy sentence for the page when it did not start.
  std::function<boost::asio::awaitable<std::optional<std::string>>(
      std::shared_ptr<brain::Brain>, boost::json::object graph, std::string trigger_node, std::string run_id)>
      run_queued_workflow = common::not_built("run_queued_workflow", "Workflow graphs");

  // ---- cloud: the price list of the cloud's models (none: not metered)
  std::function<boost::asio::awaitable<std::optional<PriceTable>>(brain::Brain&)> load_cloud_model_list =
      common::not_built("load_cloud_model_list", "The cloud price list");

  // ---- desktop control
  // Ends desktop control held by the task (by anyone without a task);
  // with `mark_paused` the holder's task is marked paused. True when
  // something was released.
  std::function<bool(brain::Brain&, const std::optional<std::string>& task, bool mark_paused)> release_desktop_control =
      common::not_built("release_desktop_control", "The desktop broker");
  // Drops the task from the broker's paused tasks and allowed entries.
  std::function<void(brain::Brain&, const std::string& task)> forget_run_in_desktop_broker =
      common::not_built("forget_run_in_desktop_broker", "The desktop broker");
  // Drops the task from the broker's paused tasks only.
  std::function<void(brain::Brain&, const std::string& task)> resume_run_in_desktop_broker =
      common::not_built("resume_run_in_desktop_broker", "The desktop broker");
  // Shows the strip while a task holds, may hold or paused desktop control.
  std::function<void(brain::Brain&)> sync_desktop_control_window =
      common::not_built("sync_desktop_control_window", "The desktop broker");
  // Takes control back from the agents; with `stop` the active session's
  // run is stopped too.
  std::function<void(brain::Brain&, bool stop)> take_back_desktop_control =
      common::not_built("take_back_desktop_control", "The desktop broker");
  // The task of the broker's active desktop session.
  std::function<std::optional<std::string>(brain::Brain&)> desktop_control_active_task =
      common::not_built("desktop_control_active_task", "The desktop broker");

  // ---- confirmation cards: those a stop concerns are answered as declined
  std::function<void(brain::Brain&, const RunSelector&, const std::vector<std::string>& run_ids)>
      resolve_stopped_confirmations = common::not_built("resolve_stopped_confirmations", "Confirmation cards");

  // ---- browser sessions
  std::function<void(brain::Brain&, const std::string& run_id, const std::string& session_key)>
      set_chrome_session_alias = common::not_built("set_chrome_session_alias", "Browser sessions");
  std::function<bool(brain::Brain&, const std::string& key)> has_chrome_session =
      common::not_built("has_chrome_session", "Browser sessions");
  // The port of a background run's own browser.
  std::function<std::optional<std::uint16_t>(brain::Brain&, RunOrigin origin)> agent_browser_port =
      common::not_built("agent_browser_port", "Browser sessions");
  std::function<void(brain::Brain&, const std::string& key, std::uint16_t port)> set_chrome_session_port =
      common::not_built("set_chrome_session_port", "Browser sessions");
  // Starts a background task that disposes of the run's own browser context.
  std::function<void(brain::Brain&, const std::string& run_id)> dispose_run_browser_context =
      common::not_built("dispose_run_browser_context", "Browser sessions");

  // ---- Orrin's state
  // Whether the errand's turn waits for the person.
  std::function<bool(brain::Brain&, const std::string& turn_id)> orrin_turn_waits_for_person =
      common::not_built("orrin_turn_waits_for_person", "Orrin's state");
  // The oldest untaken message for the errand's session on that turn, now
  // taken; none when its session is not on that turn.
  std::function<std::optional<std::string>(brain::Brain&, const std::string& errand_id, const std::string& turn_id,
                                           std::uint64_t now_ms)>
      take_errand_message = common::not_built("take_errand_message", "Orrin's state");
  // The usage rows of the turn's calls not handed out before.
  std::function<std::vector<UsageRow>(brain::Brain&, const std::string& turn_id, std::span<const ModelCallCost> costs,
                                      std::uint64_t now_ms)>
      take_new_errand_usage_rows = common::not_built("take_new_errand_usage_rows", "Orrin's state");

  // ---- memory spaces
  std::function<std::optional<MemorySpace>(brain::Brain&, const std::string& agent_key)> lookup_memory_space =
      common::not_built("lookup_memory_space", "Memory spaces");
  std::function<std::optional<MemorySpace>(brain::Brain&)> personal_memory_space =
      common::not_built("personal_memory_space", "Memory spaces");

  // ---- company: refreshes the employees' grants from the site
  std::function<void(brain::Brain&)> refresh_employee_grants =
      common::not_built("refresh_employee_grants", "Employee grants");
  // Whether this computer may run work for the employee: the refusal
  // sentence when not (none: it may).
  std::function<boost::asio::awaitable<std::optional<std::string>>(brain::Brain&, const brain::AgentDefinition& agent)>
      check_employee_device_grant = common::not_built("check_employee_device_grant", "Employee grants");

  // ---- cloud: the site tools of the cloud account offered to a run (none: no site tools)
  std::function<boost::asio::awaitable<std::vector<boost::json::object>>(brain::Brain&, boost::json::value settings)>
      load_site_tools = common::not_built("load_site_tools", "The cloud site tools");

  // ---- the decision adviser. Every slot answers "no advice" until the
  // adviser client fills it; the context is the run's own (never null when called).
  // The model the adviser would route this task to.
  std::function<boost::asio::awaitable<std::optional<providers::ModelTarget>>(brain::Brain&, RouteQuestion question)>
      adviser_route_model = common::not_built("adviser_route_model", "The decision adviser");
  // The adviser's first advice: a call it prepared before the model is asked.
  std::function<boost::asio::awaitable<std::optional<PreparedCall>>(
      brain::Brain&, std::shared_ptr<RavikTurnContext>, std::string message, std::vector<boost::json::object> tools,
      std::size_t messages)>
      adviser_first_advice = common::not_built("adviser_first_advice", "The decision adviser");
  // The review of a failed call: the adviser's answer for the option `next`.
  std::function<boost::asio::awaitable<AdviserReview>(brain::Brain&, std::shared_ptr<RavikTurnContext>,
                                                      ReviewRequest request)>
      adviser_review = common::not_built("adviser_review", "The decision adviser");
  // Records an outcome of the adviser's advice ("executed", "not_run:stale_state", "retry_succeeded", ...).
  std::function<void(brain::Brain&, const std::shared_ptr<RavikTurnContext>&, const std::string& decision,
                     const std::string& outcome)>
      adviser_record_outcome = common::not_built("adviser_record_outcome", "The decision adviser");
  // Records how an answer and its tool calls followed the advice.
  std::function<void(brain::Brain&, const std::shared_ptr<RavikTurnContext>&, const providers::ModelReply& answer)>
      adviser_answer_outcome = common::not_built("adviser_answer_outcome", "The decision adviser");
  // Closes the context: the triage of the turn's events (none: cancelled, or
  // a run that is not triaged) and the end of its pending decisions.
  std::function<void(brain::Brain&, const std::shared_ptr<RavikTurnContext>&, std::optional<std::string> events)>
      adviser_close =
      common::not_built("adviser_close", "The decision adviser");
  // Asks which agent should take each task (its text); the options are the
  // agents' names, identified "a1", "a2", ... in order. One answer (the
  // option identifier picked, or none) per task; an empty list when no
  // session could be opened.
  std::function<boost::asio::awaitable<std::vector<std::optional<std::string>>>(
      brain::Brain&, std::string conversation, std::vector<std::string> tasks, std::vector<std::string> options,
      bool assisted)>
      adviser_route_subtasks = common::not_built("adviser_route_subtasks", "The decision adviser");

  // ---- browser automation, for the fresh read after a page action
  std::function<boost::asio::awaitable<std::optional<BrowserTab>>(brain::Brain&)> active_browser_tab =
      common::not_built("active_browser_tab", "Browser automation");
  // Returns once the tab stopped loading or the deadline passed.
  std::function<boost::asio::awaitable<void>(brain::Brain&, std::int64_t tab,
                                             std::chrono::steady_clock::time_point deadline)>
      wait_tab_loaded = common::not_built("wait_tab_loaded", "Browser automation");
  // The page script's settle answer {ok, data: {quiet, readyState, ms, leaving, doc}}.
  std::function<boost::asio::awaitable<boost::json::value>(brain::Brain&, std::int64_t tab,
                                                           std::chrono::milliseconds limit)>
      settle_page = common::not_built("settle_page", "Browser automation");
  std::function<boost::asio::awaitable<Result<PageRead>>(brain::Brain&)> read_active_page =
      common::not_built("read_active_page", "Browser automation");
  // Empties browser automation's tab table.
  std::function<void(brain::Brain&)> clear_browser_tabs = common::not_built("clear_browser_tabs", "Browser automation");
  // One of the program's own pages.
  std::function<bool(std::string_view url)> is_own_page = common::not_built("is_own_page", "Browser automation");

  // ---- Orrin's browser and the untrusted-content step
  std::function<bool(brain::Brain&, const std::string& errand_id)> errand_has_own_browser =
      common::not_built("errand_has_own_browser", "Orrin's browser");
  // The text fenced as untrusted data from that tool, or a failure.
  std::function<boost::asio::awaitable<Result<std::string>>(brain::Brain&, std::string text, std::string tool,
                                                            std::string source)>
      wrap_untrusted_content = common::not_built("wrap_untrusted_content", "The untrusted-content step");

  // ---- Tamsel: the run record of the current task for a call's `_tamselRun`
  std::function<std::optional<boost::json::object>(brain::Brain&, const boost::json::value& args)>
      tamsel_run_of_current_task = common::not_built("tamsel_run_of_current_task", "The Tamsel workspace");

  // ---- plugin hub (none loaded: the empty answers)
  std::function<bool(brain::Brain&)> plugin_hub_loaded = common::not_built("plugin_hub_loaded", "The plugin hub");
  std::function<PluginTurnSlate(brain::Brain&, const std::string& conversation, const std::string& message)>
      build_plugin_slate = common::not_built("build_plugin_slate", "The plugin hub");
  std::function<std::vector<boost::json::object>(brain::Brain&, const std::vector<boost::json::object>& tools,
                                                 const std::string& query)>
      route_plugin_tools = common::not_built("route_plugin_tools", "The plugin hub");
  // The tool's text, or none when no plugin tool handles the call.
  std::function<boost::asio::awaitable<std::optional<std::string>>(brain::Brain&, const boost::json::object& call)>
      call_plugin_tool = common::not_built("call_plugin_tool", "The plugin hub");

  // ---- the context of a turn
  std::function<std::optional<std::string>(brain::Brain&)> knowledge_note =
      common::not_built("knowledge_note", "The knowledge text");
  std::function<std::optional<std::string>(brain::Brain&)> code_studio_note =
      common::not_built("code_studio_note", "The code workspace");
  // Rendered retrieval hits for the message, at most `top_k`.
  std::function<boost::asio::awaitable<std::vector<std::string>>(brain::Brain&, std::string message,
                                                                 std::uint32_t top_k)>
      retrieve_for_turn = common::not_built("retrieve_for_turn", "Retrieval");
  // What memory recalls for the message; none when nothing.
  std::function<boost::asio::awaitable<std::optional<std::string>>(brain::Brain&, std::string message,
                                                                   const boost::json::value& settings)>
      recall_memory_for_turn = common::not_built("recall_memory_for_turn", "Memory");
};

// The modules' slots built into this program (agent_wiring.cpp).
AgentHooks module_agent_hooks();
// The table's first value in a brain: module_agent_hooks().
AgentHooks initial_hooks(std::type_identity<AgentHooks>);

// The brain's current table; module_agent_hooks() until replaced.
std::shared_ptr<const AgentHooks> agent_hooks(brain::Brain& brain);
void set_agent_hooks(brain::Brain& brain, AgentHooks hooks);

}  // namespace cvn::agent
