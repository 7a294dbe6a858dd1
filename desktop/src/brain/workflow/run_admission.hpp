#pragma once
// Which workflow graph runs are running right now, whether one more may
// start, and the history of runs kept per graph. A graph that needs the
// browser (or the desktop) runs alone and also holds those claims as an
// agent run; the others run side by side up to `workflowConcurrency`, and
// one graph never runs twice at once. Lock order: this registry, then the
// agent-run registry.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "brain/workflow/run_records.hpp"
#include "common/result.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::workflow {

inline constexpr std::size_t kMaxWorkflowConcurrency = 8;

struct WorkflowRunEntry {
  std::string run_id;
  std::string graph_id;
  std::string name;
  std::string source;
  std::optional<std::string> claim_run_id;  // the agent run holding the browser and desktop
  RunStopFlag stop = std::make_shared<std::atomic<bool>>(false);
  std::uint64_t started_at = 0;  // ms since 1970
  bool exclusive = false;
};

// Owned by the brain (brain.state<WorkflowRunRegistry>()).
struct WorkflowRunRegistry {
  std::mutex mutex;
  std::map<std::string, WorkflowRunEntry> runs;  // by run id
  // Wall clock in ms since 1970; tests set it.
  std::function<std::uint64_t()> now;
};

// The graph's `name` text when not falsy, else "Workflow".
std::string workflow_display_name(const boost::json::value& graph);

// Whether the graph needs the browser to itself: a browser, agent or tool
// node, or a sub-workflow that is missing, nested too deep or does.
bool graph_needs_browser(const boost::json::value& graph, const boost::json::array& saved_graphs,
                         std::size_t depth = 0);
// The same against the saved graphs in the store.
bool graph_needs_browser(brain::Brain& brain, const boost::json::value& graph);

// `workflowConcurrency` read as JavaScript's Number(), 1..8 (missing: 1).
std::uint64_t read_workflow_concurrency(brain::Brain& brain);

// Whether a run of the saved graph could start now; reserves nothing.
bool admit_workflow_run(brain::Brain& brain, std::string_view graph_id);

struct WorkflowRunStart {
  std::string run_id;  // the given id, or the next free millisecond's when it was taken
  std::optional<std::string> claim_run_id;
};
// Tests and registers in one step; the refusal sentence otherwise.
Result<WorkflowRunStart> try_start_workflow_run(brain::Brain& brain, std::string run_id,
                                                const boost::json::value& graph, std::string source, bool exclusive);

// The registered run's stop flag; a fresh one nobody holds for an unknown id.
RunStopFlag lookup_run_stop_flag(brain::Brain& brain, const std::string& run_id);
// Removes the entry and ends its agent run, if it has one.
void unregister_workflow_run(brain::Brain& brain, const std::string& run_id);

// "workflowRuns:<graph id>", else the graph's member of the older
// `workflowRuns` object, else empty.
boost::json::array read_workflow_runs(brain::Brain& brain, std::string_view graph_id);

}  // namespace cvn::workflow
