#include "brain/workflow/run_admission.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "brain/agent/run_registry.hpp"
#include "brain/brain.hpp"
#include "brain/workflow/number_reading.hpp"
#include "common/ids.hpp"
#include "common/json.hpp"
#include "common/json_convert.hpp"
#include "store/shortcuts.hpp"

namespace cvn::workflow {

namespace bj = boost::json;

namespace {

using json::member;

std::string type_text(const bj::value& node) {
  const auto& type = member(node, "type");
  return type.is_null() ? std::string() : json_value_to_js_string(type);
}

bj::array saved_graphs(brain::Brain& brain) {
  auto v = store::read_local_store_value(brain.store(), "workflowGraphs");
  return v.is_array() ? std::move(v.get_array()) : bj::array();
}

std::uint64_t registry_now(WorkflowRunRegistry& registry) {
  return registry.now ? registry.now() : common::now_unix_millis();
}

bool agent_run_holds_browser_or_desktop(brain::Brain& brain) {
  const agent::RunClaim desktop = agent::RunClaim::desktop();
  const agent::RunClaim shared = agent::RunClaim::browser_session("shared");
  auto& runs = brain.state<agent::RunRegistry>();
  std::lock_guard lock(runs.mutex);
  for (const auto& [id, run] : runs.runs)
    for (const auto& claim : run.claims)
      if (claim == desktop || claim == shared) return true;
  return false;
}

// A run id of the form <letter><base-36 ms> that is taken moves on to the
// next free millisecond, so two runs started together keep apart.
std::string free_run_id(const WorkflowRunRegistry& registry, std::string run_id) {
  if (!registry.runs.contains(run_id) || run_id.size() < 2) return run_id;
  std::uint64_t ms = 0;
  for (char c : std::string_view(run_id).substr(1)) {
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'z' ? c - 'a' + 10 : -1;
    if (digit < 0) return run_id;
    ms = ms * 36 + static_cast<std::uint64_t>(digit);
  }
  const char prefix = run_id.front();
  std::string next;
  do next = prefix + common::format_base36(++ms);
  while (registry.runs.contains(next));
  return next;
}

}  // namespace

std::string workflow_display_name(const bj::value& graph) {
  const auto& name = member(graph, "name");
  return is_falsy_json(name) ? std::string("Workflow") : json_value_to_js_string(name);
}

bool graph_needs_browser(const bj::value& graph, const bj::array& saved, std::size_t depth) {
  const auto* nodes = member(graph, "nodes").if_array();
  if (!nodes) return false;
  for (const auto& node : *nodes) {
    const std::string type = type_text(node);
    if (type.starts_with("browser.") || type == "ai.agent" || type == "tool") return true;
    if (type != "flow.subworkflow") continue;
    if (depth > 2) return true;
    const auto* params = member(node, "params").if_object();
    static const bj::value absent;
    const std::string target = json_text_or_undefined(params && params->if_contains("graphId") ? params->at("graphId") : absent);
    if (target.empty()) return true;
    const bj::value* found = nullptr;
    for (const auto& g : saved)
      if (json_value_to_js_string_or_empty(member(g, "id")) == target) {
        found = &g;
        break;
      }
    if (!found || graph_needs_browser(*found, saved, depth + 1)) return true;
  }
  return false;
}

bool graph_needs_browser(brain::Brain& brain, const bj::value& graph) {
  return graph_needs_browser(graph, saved_graphs(brain), 0);
}

std::uint64_t read_workflow_concurrency(brain::Brain& brain) {
  const auto settings = store::read_local_store_value(brain.store(), "settings");
  const auto& setting = member(settings, "workflowConcurrency");
  const JsNumber n = json_to_js_number(setting);
  std::uint64_t limit = 3;
  if (n.is_number && std::isfinite(n.value)) {
    const double whole = std::trunc(n.value);
    if (whole <= 0)
      limit = 0;
    else if (whole >= 18446744073709551616.0)
      limit = std::numeric_limits<std::uint64_t>::max();
    else
      limit = static_cast<std::uint64_t>(whole);
  }
  return std::clamp<std::uint64_t>(limit, 1, kMaxWorkflowConcurrency);
}

bool admit_workflow_run(brain::Brain& brain, std::string_view graph_id) {
  const auto graphs = saved_graphs(brain);
  const bj::value* graph = nullptr;
  for (const auto& g : graphs)
    if (json_value_to_js_string_or_empty(member(g, "id")) == graph_id) {
      graph = &g;
      break;
    }
  if (!graph) return true;
  const bool exclusive = graph_needs_browser(*graph, graphs, 0);
  const std::uint64_t limit = read_workflow_concurrency(brain);
  const bool claims_held = agent_run_holds_browser_or_desktop(brain);

  auto& registry = brain.state<WorkflowRunRegistry>();
  std::lock_guard lock(registry.mutex);
  for (const auto& [id, entry] : registry.runs)
    if (entry.exclusive || entry.graph_id == graph_id) return false;
  if (exclusive) return registry.runs.empty() && !claims_held;
  return registry.runs.size() < limit;
}

Result<WorkflowRunStart> try_start_workflow_run(brain::Brain& brain, std::string run_id, const bj::value& graph,
                                                std::string source, bool exclusive) {
  std::string name = workflow_display_name(graph);
  const std::string graph_id = json_value_to_js_string_or_empty(member(graph, "id"));
  const std::uint64_t limit = exclusive ? 0 : read_workflow_concurrency(brain);
  std::optional<std::string> claim;
  auto& registry = brain.state<WorkflowRunRegistry>();
  {
    std::lock_guard lock(registry.mutex);
    for (const auto& [id, entry] : registry.runs)
      if (entry.exclusive)
        return std::unexpected(fmt::format("Busy — “{}” is using the browser, so it runs on its own.", entry.name));
    for (const auto& [id, entry] : registry.runs)
      if (entry.graph_id == graph_id)
        return std::unexpected(
            fmt::format("“{}” is already running. Stop it first, or wait for it to finish.", entry.name));
    if (exclusive) {
      if (!registry.runs.empty())
        return std::unexpected(fmt::format("Busy — “{}” is still running, and this workflow needs the browser to itself.",
                                           registry.runs.begin()->second.name));
      auto request = agent::new_run_request(agent::RunOrigin::workflow, name);
      request.claims = {agent::RunClaim::desktop(), agent::RunClaim::browser_session("shared")};
      auto registered = agent::register_agent_run(brain, std::move(request));
      if (!registered) return std::unexpected(std::move(registered.error()));
      claim = std::move(*registered);
    } else if (registry.runs.size() >= limit) {
      return std::unexpected(fmt::format("Busy — {} workflows are already running. This one will have to wait.", limit));
    }
    run_id = free_run_id(registry, std::move(run_id));
    WorkflowRunEntry entry{run_id, graph_id, std::move(name), std::move(source), claim,
                           std::make_shared<std::atomic<bool>>(false), registry_now(registry), exclusive};
    registry.runs.emplace(run_id, std::move(entry));
  }
  return WorkflowRunStart{std::move(run_id), std::move(claim)};
}

RunStopFlag lookup_run_stop_flag(brain::Brain& brain, const std::string& run_id) {
  auto& registry = brain.state<WorkflowRunRegistry>();
  std::lock_guard lock(registry.mutex);
  const auto it = registry.runs.find(run_id);
  return it == registry.runs.end() ? std::make_shared<std::atomic<bool>>(false) : it->second.stop;
}

void unregister_workflow_run(brain::Brain& brain, const std::string& run_id) {
  std::optional<std::string> claim;
  {
    auto& registry = brain.state<WorkflowRunRegistry>();
    std::lock_guard lock(registry.mutex);
    const auto it = registry.runs.find(run_id);
    if (it == registry.runs.end()) return;
    claim = std::move(it->second.claim_run_id);
    registry.runs.erase(it);
  }
  if (claim) agent::finish_agent_run(brain, *claim);
}

bj::array read_workflow_runs(brain::Brain& brain, std::string_view graph_id) {
  auto& store = brain.store();
  auto runs = store::read_local_store_value(store, "workflowRuns:" + std::string(graph_id));
  if (runs.is_array()) return std::move(runs.get_array());
  const auto legacy = store::read_local_store_value(store, "workflowRuns");
  const auto& member_runs = member(legacy, graph_id);
  return member_runs.is_array() ? member_runs.get_array() : bj::array();
}

}  // namespace cvn::workflow
