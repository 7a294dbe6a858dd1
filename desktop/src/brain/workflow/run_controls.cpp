#include "brain/workflow/run_controls.hpp"

#include <algorithm>
#include <vector>

#include "brain/agent/run_registry.hpp"
#include "brain/brain.hpp"
#include "brain/workflow/run_admission.hpp"

namespace cvn::workflow {

namespace bj = boost::json;

bool stop_workflow_run(brain::Brain& brain, const std::string& run_id) {
  std::optional<std::string> claim;
  {
    auto& registry = brain.state<WorkflowRunRegistry>();
    std::lock_guard lock(registry.mutex);
    const auto it = registry.runs.find(run_id);
    if (it == registry.runs.end()) return false;
    it->second.stop->store(true);
    claim = it->second.claim_run_id;
  }
  if (claim) agent::stop_agent_runs(brain, agent::RunSelector::run(*claim));
  return true;
}

void stop_workflow_runs_of_agent_run(brain::Brain& brain, const std::string& agent_run_id) {
  auto& registry = brain.state<WorkflowRunRegistry>();
  std::lock_guard lock(registry.mutex);
  for (auto& [id, entry] : registry.runs)
    if (entry.claim_run_id == agent_run_id) entry.stop->store(true);
}

void stop_all_workflow_runs(brain::Brain& brain) {
  {
    auto& registry = brain.state<WorkflowRunRegistry>();
    std::lock_guard lock(registry.mutex);
    for (auto& [id, entry] : registry.runs) entry.stop->store(true);
  }
  agent::stop_agent_runs(brain, agent::RunSelector::of_origin(agent::RunOrigin::workflow));
}

bj::array list_workflow_runs(brain::Brain& brain) {
  std::vector<bj::object> summaries;
  {
    auto& registry = brain.state<WorkflowRunRegistry>();
    std::lock_guard lock(registry.mutex);
    for (const auto& [id, entry] : registry.runs)
      summaries.push_back(bj::object{{"runId", entry.run_id},
                                     {"graphId", entry.graph_id},
                                     {"name", entry.name},
                                     {"source", entry.source},
                                     {"startedAt", entry.started_at},
                                     {"exclusive", entry.exclusive}});
  }
  std::ranges::stable_sort(summaries, {}, [](const bj::object& s) { return s.at("startedAt").to_number<std::uint64_t>(); });
  bj::array out;
  for (auto& s : summaries) out.push_back(std::move(s));
  return out;
}

}  // namespace cvn::workflow
