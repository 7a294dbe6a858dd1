#pragma once
// The run registry: every piece of agent work the program admits is a run
// with a random id, at most 8 at once. It answers who holds a conversation,
// the browser or the desktop, which runs were asked to stop, and the runs
// list the page shows. One lock, held only for short reads and updates; page
// posts happen after it is released. While any run is registered the
// computer is kept awake.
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
#include <utility>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "common/result.hpp"
#include "platform/os/keep_awake.hpp"
#include "rt/cancel.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::agent {

inline constexpr std::size_t kMaxAgentRuns = 8;
// How long a note that an origin held back keeps other origins waiting.
inline constexpr std::chrono::seconds kDeferralNoteLife{15};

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
  std::optional<std::string> extra_context;  // added to the turn's context
  bool announce_history = false;             // the turn posts the whole conversation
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
  double budget = 0;  // euros; 0: no run budget
  double spent = 0;   // euros
  std::uint32_t changing_calls = 0;  // successful calls of the acting tools
  // A turn refused before it said it was running ends without `running` false.
  bool ends_quietly = false;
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
  // At most one note per origin: when it last held back because runs existed.
  std::vector<std::pair<RunOrigin, std::chrono::steady_clock::time_point>> deferrals;
  // On exactly while a run is registered; the holder follows it off the lock.
  bool keep_awake_on = false;
  std::shared_ptr<os::KeepAwake> keep_awake = std::make_shared<os::KeepAwake>();
  // Monotonic clock for `seconds` and the deferral notes; tests move it.
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

// Admits the run and publishes the runs list, or gives the refusal sentence.
Result<std::string> register_agent_run(brain::Brain& brain, RunRequest request);
// The run's end: desktop control released and the broker told, then the
// run removed with its claims, its own browser disposed of, the page told.
// For an id that is not registered only the desktop steps run.
void finish_agent_run(brain::Brain& brain, const std::string& run_id);
// The run-ended steps for the current task's run; nothing outside a run.
void end_current_run(brain::Brain& brain);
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
// Moves the current run to the conversation (republishing the list), or
// gives the refusal sentence; nothing outside a run.
std::optional<std::string> bind_current_run_conversation(brain::Brain& brain, const std::string& conversation);
// The same for the run with that id (a caller that admitted it elsewhere).
std::optional<std::string> claim_run_conversation(brain::Brain& brain, const std::string& run_id,
                                                  const std::string& conversation);
// Whether the flag changed; a change republishes the runs list. Setting it
// needs a run that is not stopping and holds a browser session.
bool set_run_taken_over(brain::Brain& brain, const std::string& run_id, bool taken_over);

// The run's taken-over flag, read under the lock; none for a run that is
// not registered.
std::optional<bool> run_taken_over(brain::Brain& brain, const std::string& run_id);

// The current run's values; neutral outside a run or for a run that has ended.
bool current_run_stop_requested(brain::Brain& brain);
std::optional<rt::CancelToken> current_run_stop_signal(brain::Brain& brain);
// The current run's label and stop signal while it is registered, not
// stopping and not cancelled; none otherwise.
struct LiveRun {
  std::string label;
  rt::CancelToken stop;
};
std::optional<LiveRun> current_live_run(brain::Brain& brain);
std::optional<std::string> current_run_conversation_id(brain::Brain& brain);
std::optional<std::string> current_run_agent_id(brain::Brain& brain);
void set_run_agent_id(brain::Brain& brain, std::string agent);
// The current run's end posts no `running` false (nothing said it started).
void end_current_run_quietly(brain::Brain& brain);
// Counts one successful changing tool call of the current run.
void count_run_tool_call(brain::Brain& brain);
std::uint32_t current_run_tool_calls(brain::Brain& brain);
// Sets the run's budget in euros and starts its spend again from 0.
void set_run_budget(brain::Brain& brain, double euros);
// Adds to the run's spend (a negative amount adds nothing); the new total.
double add_run_spend(brain::Brain& brain, double euros);
double current_run_spend(brain::Brain& brain);
struct RunBudget {
  double budget = 0;
  double spent = 0;
};
// The current run's budget and spend, read together; none outside a run.
std::optional<RunBudget> current_run_budget(brain::Brain& brain);
// The current run holds a browser session or has one of its own.
bool run_uses_browser(brain::Brain& brain);
// The current run's origin; none outside a run.
std::optional<RunOrigin> current_run_origin(brain::Brain& brain);
// The current run is an Orrin run.
bool is_current_run_orrin(brain::Brain& brain);
// The session key of the current Orrin run: its conversation after
// "orrin:" ("t:<errand>" for an errand); none outside an Orrin run.
std::optional<std::string> get_current_orrin_errand_id(brain::Brain& brain);
// The same for any run by id.
std::optional<std::string> orrin_holder_of_run(brain::Brain& brain, const std::string& run_id);

// The origin and label of the earliest-started run of another origin.
std::optional<std::pair<RunOrigin, std::string>> oldest_run_of_other_origin(brain::Brain& brain, RunOrigin origin);
// Notes that work of this origin held back because other runs existed;
// other origins read it for 15 seconds.
void note_origin_deferred(brain::Brain& brain, RunOrigin origin);
bool other_origin_deferred_recently(brain::Brain& brain, RunOrigin origin);

// {id, origin, label, conv, agent, stopping, holds, seconds, takenOver, browser}.
boost::json::object summarize_agent_run(const AgentRun& run, std::chrono::steady_clock::time_point now);
// Every run's summary, oldest first.
boost::json::array list_agent_runs(brain::Brain& brain);
// Posts {"type": "runs", "runs": [...]}.
void publish_agent_runs(brain::Brain& brain);

}  // namespace cvn::agent
