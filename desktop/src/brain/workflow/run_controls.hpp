#pragma once
// What the pages may do with running workflow runs: stop one, stop those
// of an agent run, stop all, and list them. A stop only sets the run's flag;
// the run sees it before its next node.
#include <string>

#include <boost/json/array.hpp>

namespace cvn::brain {
class Brain;
}

namespace cvn::workflow {

// True when a run with that id was registered.
bool stop_workflow_run(brain::Brain& brain, const std::string& run_id);
void stop_workflow_runs_of_agent_run(brain::Brain& brain, const std::string& agent_run_id);
void stop_all_workflow_runs(brain::Brain& brain);
// {runId, graphId, name, source, startedAt, exclusive}, oldest first.
boost::json::array list_workflow_runs(brain::Brain& brain);

}  // namespace cvn::workflow
