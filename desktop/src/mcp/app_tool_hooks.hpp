#pragma once
// What the app tools ask of modules built elsewhere: the studio page's
// status, saved workflow runs, the code workspace's tool runner, the Tamsel
// workspace (its outside-worker and owner operations) and Orrin's errand
// requests. Each owner fills its lines in app_tool_wiring.cpp when it lands;
// until then a tool that needs an empty line answers that it is not
// available in this build, and the studio reads as closed.
#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/not_built.hpp"
#include "common/result.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::mcp {

template <class T>
using Task = boost::asio::awaitable<T>;

// Time limits and intervals of the app tools; tests shorten them.
struct AppToolTimings {
  std::chrono::milliseconds chat_poll{200};
  std::chrono::milliseconds orrin_poll{500};
  std::chrono::seconds orrin_wait_cap{300};
  std::chrono::seconds card_ttl{300};
};

// ---- studio, workflows, code workspace

// What the studio page offers right now; empty surface and project and no
// commands while it offers no tools.
struct StudioBridgeStatus {
  std::string surface;
  std::string project_id;
  std::size_t commands = 0;
};

struct WorkflowRunOutcome {
  bool success = false;
  std::string status;
  std::string message;
  std::optional<std::string> run_id;
  boost::json::value output;  // null when the run gave none
};

struct AppToolHooks {
  std::function<StudioBridgeStatus(brain::Brain &)> studio_bridge_status =
      common::not_built("studio_bridge_status", "The studio bridge");
  // (brain, graph, input, source label): runs the saved graph to its end.
  std::function<Task<Result<WorkflowRunOutcome>>(brain::Brain &, boost::json::value graph, boost::json::value input,
                                                  std::string source)>
      run_saved_workflow = common::not_built("run_saved_workflow", "Workflow runs");
  // The code workspace's own runner of its ide_* tools: the text, or the
  // failure text.
  std::function<Task<Result<std::string>>(brain::Brain &, std::string name, boost::json::value args)> run_ide_tool =
      common::not_built("run_ide_tool", "The code workspace");
};

// ---- Tamsel, as an outside worker

// What a change touched: the company (when known), the kinds of record and their ids.
struct TamselChange {
  std::optional<std::string> company_id;
  std::vector<std::string> kinds;
  std::vector<std::string> ids;
};
// An employee tool's answer: its text, the change it made and whether the
// runner should wake.
struct TamselToolAnswer {
  std::string text;
  std::optional<TamselChange> change;
  bool wake = false;
};
// The run an outside worker writes under once its runKey checked out.
struct TamselRunRef {
  std::string run_id;
  std::string task_id;
  std::string member_id;
  std::string company_id;
};
struct TamselCheckout {
  boost::json::value answer;
  boost::json::array activity;
  std::optional<std::string> company_id;
  std::string task_id;
};
struct TamselEdit {
  bool changed = false;
  boost::json::array activity;
};
struct TamselTaskEdits {
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> priority;
};

// The workspace's operations for outside workers. Each takes the workspace
// lock inside itself and returns before any wait.
struct TamselOutsideHooks {
  // Opens the shared state: "Tamsel could not open its file: {}" on failure.
  std::function<Status(brain::Brain &)> open_tamsel_state =
      common::not_built("open_tamsel_state", "The Tamsel workspace");
  // (brain, now ms, arguments): the listing as pretty JSON text.
  std::function<Result<std::string>(brain::Brain &, std::int64_t now, const boost::json::object &args)>
      list_outside_tasks = common::not_built("list_outside_tasks", "The Tamsel workspace");
  // The task id the `identifier` argument names.
  std::function<Result<std::string>(brain::Brain &, const boost::json::object &args)> resolve_outside_task =
      common::not_built("resolve_outside_task", "The Tamsel workspace");
  std::function<Task<Result<boost::json::array>>(brain::Brain &, std::string task_id, std::size_t count)>
      read_task_thread_tail = common::not_built("read_task_thread_tail", "The Tamsel workspace");
  std::function<Result<std::string>(brain::Brain &, const std::string &task_id, const boost::json::array &thread)>
      describe_outside_task = common::not_built("describe_outside_task", "The Tamsel workspace");
  std::function<Result<TamselCheckout>(brain::Brain &, const boost::json::object &args,
                                       const std::optional<std::string> &run_key, std::int64_t now)>
      checkout_outside_task = common::not_built("checkout_outside_task", "The Tamsel workspace");
  // A failure is logged by the workspace, never reported.
  std::function<Task<void>(brain::Brain &, boost::json::array activity)> append_outside_activity =
      common::not_built("append_outside_activity", "The Tamsel workspace");
  std::function<Task<Result<TamselRunRef>>(brain::Brain &, boost::json::object args, std::int64_t now)>
      verify_outside_run_key = common::not_built("verify_outside_run_key", "The Tamsel workspace");
  // Runs one employee tool (tamsel_comment, tamsel_set_status) in that run.
  std::function<Task<Result<TamselToolAnswer>>(brain::Brain &, TamselRunRef run, std::string tool,
                                               boost::json::object args)>
      run_tamsel_agent_tool = common::not_built("run_tamsel_agent_tool", "The Tamsel workspace");
  std::function<Result<TamselEdit>(brain::Brain &, const TamselRunRef &run, const TamselTaskEdits &edits,
                                   std::int64_t now)>
      edit_outside_task = common::not_built("edit_outside_task", "The Tamsel workspace");
};

// ---- Tamsel, as its owner

// A prepared change of the workspace, run once the person allowed it.
struct OwnerAction {
  std::string tool;
  std::string label;
  std::string detail;
  bool card = false;
  std::string operation;       // the workspace request, e.g. "issue.create"
  boost::json::object request;  // its arguments
  boost::json::value context;   // what the answer needs afterwards
};
// (is_error, value): an answer, or an owner failure object.
using OwnerReply = std::pair<bool, boost::json::value>;
using OwnerFailure = boost::json::object;

struct TamselOwnerHooks {
  std::function<Status(brain::Brain &)> open_tamsel_workspace =
      common::not_built("open_tamsel_workspace", "The Tamsel workspace");
  // app_tamsel_companies, answered at once under the workspace lock.
  std::function<OwnerReply(brain::Brain &, const boost::json::object &args)> owner_companies_answer =
      common::not_built("owner_companies_answer", "The Tamsel workspace");
  std::function<std::expected<OwnerAction, OwnerFailure>(brain::Brain &, const std::string &tool,
                                                         const boost::json::object &args, std::int64_t now)>
      prepare_owner_action = common::not_built("prepare_owner_action", "The Tamsel workspace");
  // Runs the action's workspace request as the owner through the workspace
  // host and builds its answer (a hire's outcome taken from its slot).
  std::function<Task<OwnerReply>(brain::Brain &, OwnerAction action, std::int64_t now)> run_owner_action =
      common::not_built("run_owner_action", "The Tamsel workspace");
  // The companies an approvals listing covers (all, or the one `company` names).
  std::function<std::expected<std::vector<std::string>, OwnerFailure>(brain::Brain &,
                                                                       const boost::json::object &args)>
      owner_approval_companies = common::not_built("owner_approval_companies", "The Tamsel workspace");
  std::function<Task<Result<boost::json::value>>(brain::Brain &, std::string operation, boost::json::object args)>
      handle_tamsel_request = common::not_built("handle_tamsel_request", "The Tamsel workspace");
  // The owner's view of one approval request.
  std::function<boost::json::value(brain::Brain &, const boost::json::value &request)> owner_approval_view =
      common::not_built("owner_approval_view", "The Tamsel workspace");
};

// ---- Orrin's errands, for other apps

struct ErrandRecord {
  std::string id;
  std::string title;
  std::string status;
  std::size_t open_waits = 0;
  boost::json::value updated_at;
  std::int64_t created_at = 0;  // ms
  bool by_other_app = false;
};
struct ErrandStart {
  std::string text;
  std::string title;
  std::string done_when;
  std::size_t steps = 0;
};
using OrrinFailure = boost::json::object;  // {"ok": false, "code", "message" or "error"}

struct OrrinAppHooks {
  std::function<std::expected<void, OrrinFailure>(brain::Brain &)> open_orrin_for_app =
      common::not_built("open_orrin_for_app", "Orrin");
  // The persona's reply to one request, or its failure object.
  std::function<Task<boost::json::object>(brain::Brain &, std::string tool, boost::json::object args)>
      run_orrin_app_request = common::not_built("run_orrin_app_request", "Orrin");
  std::function<std::expected<ErrandStart, OrrinFailure>(const boost::json::object &args)> parse_errand_start =
      common::not_built("parse_errand_start", "Orrin");
  // Every errand, read under the persona's lock.
  std::function<std::vector<ErrandRecord>(brain::Brain &)> read_errands =
      common::not_built("read_errands", "Orrin");
};

AppToolHooks module_app_tool_hooks();
AppToolHooks initial_hooks(std::type_identity<AppToolHooks>);
TamselOutsideHooks initial_hooks(std::type_identity<TamselOutsideHooks>);
TamselOwnerHooks initial_hooks(std::type_identity<TamselOwnerHooks>);
OrrinAppHooks initial_hooks(std::type_identity<OrrinAppHooks>);

// The "<tool> is not available in this build." sentence of a tool whose owner is missing.
std::string tool_not_available(std::string_view tool);

}  // namespace cvn::mcp
