#pragma once
// The run registry: every piece of agent work the program admits is a run
// with a random id, at most 8 at once. It answers who holds a conversation,
// the browser or the desktop, which runs were asked to stop, and the runs
// list the page shows. One lock, held only for short reads and updates; page
// posts happen after it is released.
//
// The current run of a task travels in its TaskScope (CurrentRunId), set by
// with_current_run (run_registry_task.hpp).
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "common/result.hpp"
#include "rt/cancel.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::agent {

inline constexpr std::size_t kMaxAgentRuns = 8;

// The task-local id of the run whose body is executing.
struct CurrentRunId {
  using value_type = std::string;
};
std::optional<std::string> current_run_id();

// Who asked for a run; its text is what the runs list shows.
enum class RunOrigin : std::uint8_t { panel, command, remote, long_task, workflow, cognitive, tamsel, external, orrin };
std::string_view run_origin_text(RunOrigin origin);
// long_task and later work in the background; panel, command and remote do not.
bool is_background_origin(RunOrigin origin);

// A resource a run holds exclusively. A conversation lives in the run's
// conversation field; the claims set holds browser sessions and the desktop.
struct RunClaim {
  enum class Kind { conversation, browser_session, desktop_visible_input };
  Kind kind = Kind::desktop_visible_input;
  std::string text;  // the conversation id or the browser session; empty for the desktop

  static RunClaim conversation(std::string id) { return {Kind::conversation, std::move(id)}; }
  static RunClaim browser_session(std::string session) { return {Kind::browser_session, std::move(session)}; }
  static RunClaim desktop() { return {Kind::desktop_visible_input, {}}; }
  auto operator<=>(const RunClaim&) const = default;
};
// "conversation:<id>", "browser-session:<session>", "desktop-visible-input".
std::string run_claim_key(const RunClaim& claim);

// What a run asks the registry for.
struct RunRequest {
  std::string label;
  RunOrigin origin = RunOrigin::panel;
  std::optional<std::string> conversation;
  std::vector<RunClaim> claims;
  std::optional<std::string> agent;
  std::optional<std::string> model;  // "provider/model"
  bool command = false;              // the person's message is stored with `command` true
  bool background = false;
  bool pending_prompt = false;
  boost::json::array files;
};
RunRequest new_run_request(RunOrigin origin, std::string label);
// An empty text counts as none.
RunRequest set_run_conversation(RunRequest request, std::optional<std::string> conversation);

struct RunRefusal {
  enum class Kind { held, background, too_many, ended };
  Kind kind = Kind::ended;
  RunClaim claim;            // held, background
  std::string holder_label;  // held
};
std::string describe_run_refusal(const RunRefusal& refusal);

struct AgentRun {
  std::string id;
  std::string label;
  RunOrigin origin = RunOrigin::panel;
  std::optional<std::string> conversation;
  std::optional<std::string> agent;
  std::chrono::steady_clock::time_point started;
  rt::CancelToken stop;
  std::vector<RunClaim> claims;  // sorted, no duplicates
  bool stopping = false;
  bool taken_over = false;
};

struct RunSelector {
  enum class Kind { all, run, conversation, origin };
  Kind kind = Kind::all;
  std::string value;  // run id or conversation id
  RunOrigin origin = RunOrigin::panel;

  static RunSelector every() { return {}; }
  static RunSelector run(std::string id) { return {Kind::run, std::move(id), {}}; }
  static RunSelector of_conversation(std::string id) { return {Kind::conversation, std::move(id), {}}; }
  static RunSelector of_origin(RunOrigin o) { return {Kind::origin, {}, o}; }
};

// The registry's state, owned by the brain (brain.state<RunRegistry>()).
// Callers outside this module use the functions below.
struct RunRegistry {
  std::mutex mutex;
  std::map<std::string, AgentRun> runs;  // by id
  // Steps of other modules at a run's end and at a stop; empty until those land.
  std::function<void(brain::Brain&, const std::string& run_id)> release_desktop_control;
  // The pending confirmations a stop concerns are answered as declined.
  std::function<void(brain::Brain&, const RunSelector&, const std::vector<std::string>& run_ids)>
      resolve_stopped_confirmations;
  // Monotonic clock for `seconds`; tests move it.
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

// Admits the run and publishes the runs list, or gives the refusal sentence.
Result<std::string> register_agent_run(brain::Brain& brain, RunRequest request);
// The run's end: removes it, releases its claims, tells the page. Nothing
// for an id that is not registered (beyond releasing desktop control).
void finish_agent_run(brain::Brain& brain, const std::string& run_id);
// Marks the selected runs stopping and cancels their stop signals; they
// leave the registry when their tasks end.
void stop_agent_runs(brain::Brain& brain, const RunSelector& selector);

bool any_agent_runs(brain::Brain& brain);
bool conversation_has_run(brain::Brain& brain, std::string_view conversation);
// With a run id: that run's conversation. Without: the conversation of the
// only run that has one, none when no run or several have one, and none
// when that conversation begins with "orrin:".
std::optional<std::string> run_conversation_id(brain::Brain& brain, const std::optional<std::string>& run_id);

// Nothing when the claim is free or now held by the asking run, else the
// refusal sentence. Outside a run it only checks for a holder.
std::optional<std::string> claim_run_resource(brain::Brain& brain, const RunClaim& claim);
// Whether the flag changed; a change republishes the runs list. Setting it
// needs a run that is not stopping and holds a browser session.
bool set_run_taken_over(brain::Brain& brain, const std::string& run_id, bool taken_over);

// The current run's values; neutral outside a run or for a run that has ended.
bool current_run_stop_requested(brain::Brain& brain);
std::optional<rt::CancelToken> current_run_stop_signal(brain::Brain& brain);
std::optional<std::string> current_run_conversation_id(brain::Brain& brain);
std::optional<std::string> current_run_agent_id(brain::Brain& brain);
void set_run_agent_id(brain::Brain& brain, std::string agent);

// {id, origin, label, conv, agent, stopping, holds, seconds, takenOver, browser}.
boost::json::object summarize_agent_run(const AgentRun& run, std::chrono::steady_clock::time_point now);
// Every run's summary, oldest first.
boost::json::array list_agent_runs(brain::Brain& brain);
// Posts {"type": "runs", "runs": [...]}.
void publish_agent_runs(brain::Brain& brain);

}  // namespace cvn::agent
