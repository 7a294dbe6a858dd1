#include "brain/workflow/run_driver.hpp"

#include <deque>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "brain/agent/agent_hooks.hpp"
#include "brain/agent/agent_turn.hpp"
#include "brain/agent/run_registry.hpp"
#include "brain/brain.hpp"
#include "brain/chat/outgoing.hpp"
#include "brain/chat/router_hooks.hpp"
#include "brain/providers/provider_ids.hpp"
#include "brain/settings/settings_store.hpp"
#include "brain/workflow/graph_traversal.hpp"
#include "brain/workflow/run_admission.hpp"
#include "brain/workflow/trigger_runs.hpp"
#include "common/ids.hpp"
#include "common/json.hpp"
#include "common/record.hpp"
#include "store/shortcuts.hpp"
#include "store/storage_commands.hpp"
#include "store/store_updates.hpp"

namespace cvn::workflow {

namespace bj = boost::json;

namespace {

using json::member;

bj::array graph_steps(const GraphIndex& index) {
  bj::array steps;
  for (const auto& n : index.nodes) {
    const auto* node = n.if_object();
    if (!node) continue;
    const auto& type = member(*node, "type");
    const std::string type_text = is_falsy_json(type) ? std::string() : json_text_or_undefined(type);
    if (type_text.starts_with("trigger.") || type_text == "note") continue;
    const auto& title = member(*node, "title");
    steps.push_back(bj::object{{"id", member(*node, "id")},
                               {"type", type},
                               {"title", is_falsy_json(title) ? bj::value("") : title}});
  }
  return steps;
}

void notify_scheduled_run(brain::Brain& brain, const bj::object& graph, const std::string& status,
                          const std::string& message) {
  const auto& name = member(graph, "name");
  const std::string title = "Workflow: " + (is_falsy_json(name) ? std::string("Untitled") : json_text_or_undefined(name));
  const std::string body = status == "ok" ? std::string("Completed successfully.") : !message.empty() ? message : status;
  chat::router_hooks(brain)->show_desktop_notification(brain, title, body);
}

}  // namespace

std::string stopped_message(std::string_view earlier) {
  if (earlier.empty() || earlier == kStoppedByUser) return std::string(kStoppedByUser);
  return fmt::format("{} ({})", kStoppedByUser, earlier);
}

boost::asio::awaitable<std::optional<agent::PriceTable>> prepare_cloud_models_for_run(brain::Brain& brain,
                                                                                        const bj::object& settings) {
  if (providers::read_provider_id(settings) != "cloud") co_return std::nullopt;
  auto hooks = agent::agent_hooks(brain);
  auto load = hooks->load_cloud_model_list(brain);
  co_return co_await std::move(load);
}

void record_workflow_run(brain::Brain& brain, const std::string& graph_id_text, const bj::value& record) {
  auto& store = brain.store();
  const auto graphs = store::read_local_store_value(store, "workflowGraphs");
  std::set<std::string> existing;
  if (const auto* a = graphs.if_array())
    for (const auto& g : *a) existing.insert(json_text_or_undefined(member(g.is_object() ? g.get_object() : bj::object(), "id")));
  std::vector<std::string> stale;
  const auto index = store::read_local_store_value(store, "workflowRunsIndex");
  if (const auto* a = index.if_array())
    for (const auto& id : *a)
      if (id.is_string() && !existing.contains(std::string(id.get_string()))) stale.emplace_back(id.get_string());
  const bool graph_exists = existing.contains(graph_id_text);
  if (!stale.empty()) {
    std::vector<std::string> keys;
    for (const auto& id : stale) keys.push_back("workflowRuns:" + id);
    store::remove_local_store_keys(store, keys);
  } else if (!graph_exists) {
    return;
  }
  auto changes = store::record_workflow_run(store, graph_id_text, record, graph_exists, stale);
  store::emit_storage_changed(store, "local", std::move(changes));
}

void stamp_graph_last_run(brain::Brain& brain, const bj::value& graph_id, bj::object last_run) {
  auto& store = brain.store();
  // One locked read-change-write, so a save of the list made meanwhile is
  // never undone and never drops this stamp.
  auto changes = store.update_local_raw("workflowGraphs", [&](const bj::value* stored) -> std::optional<bj::value> {
    if (!stored || !stored->is_array()) return std::nullopt;
    bj::value next = *stored;
    for (auto& g : next.get_array()) {
      auto* o = g.if_object();
      if (!o || !json::deep_equal(member(*o, "id"), graph_id)) continue;
      (*o)["lastRun"] = std::move(last_run);
      return next;
    }
    return std::nullopt;
  });
  store::emit_storage_changed(store, "local", std::move(changes));
}

boost::asio::awaitable<GraphRunOutcome> workflow_graph_runner(brain::Brain& brain, GraphRunRequest request) {
  const bj::object& graph = request.graph;
  const std::string& run_id = request.run_id;
  RunStopFlag stop = lookup_run_stop_flag(brain, run_id);
  if (request.announce) chat::post_ui_message(brain, bj::object{{"type", "running"}, {"value", true}});

  const std::uint64_t started_at = common::now_unix_millis();
  const GraphIndex index = build_graph_index(graph);
  const auto& name = member(graph, "name");
  chat::post_ui_message(brain, bj::object{{"type", "wf_graph_start"},
                                          {"graphId", index.graph_id},
                                          {"runId", run_id},
                                          {"source", request.source},
                                          {"name", is_falsy_json(name) ? bj::value("Workflow") : name},
                                          {"steps", graph_steps(index)}});

  GraphRunEnv env;
  auto& store = brain.store();
  env.settings = brain::read_settings_document(store);
  if (auto config = store::read_local_store_value(store, "config"); config.is_object())
    env.config = std::move(config.get_object());
  env.agents = agent::read_agent_registry(brain);
  env.site_permissions = store::read_local_store_value(store, "sitePermissions");
  env.run_id = run_id;
  env.stop = stop;
  env.responder = request.responder;
  auto prices = prepare_cloud_models_for_run(brain, env.settings);
  env.cloud_prices = co_await std::move(prices);

  GraphRunScope scope;
  scope.input = request.input;
  GraphRunState state = new_graph_run_state(request.source == "manual");
  std::deque<WorkItem> queue;
  const auto start_ids =
      select_start_nodes(index, request.start_node_id ? std::optional<std::string_view>(*request.start_node_id) : std::nullopt);
  for (const auto& id : start_ids) queue.push_back({id, request.input, false});
  auto walk = traverse_workflow_graph(state, brain, env, index, scope, std::move(queue), 0);
  std::optional<bj::value> last_output = co_await std::move(walk);

  if (state.status != "stopped" && (stop->load() || agent::current_run_stop_requested(brain))) {
    state.status = "stopped";
    state.message = stopped_message(state.message);
  }

  bj::object record;
  record["id"] = run_id;
  record["source"] = request.source;
  record["status"] = state.status;
  record["message"] = state.message;
  record["startedAt"] = started_at;
  record["finishedAt"] = common::now_unix_millis();
  bj::array steps;
  for (auto& s : state.steps) steps.push_back(std::move(s));
  record["nodes"] = std::move(steps);
  if (state.dropped_steps > 0) record["droppedNodes"] = state.dropped_steps;
  std::vector<agent::ModelCallCost> calls;
  {
    std::lock_guard lock(env.model_calls->mutex);
    calls = std::exchange(env.model_calls->calls, {});
  }
  if (!calls.empty()) {
    bj::array model_calls;
    for (const auto& c : calls) model_calls.push_back(cvn::write_record(c));
    record["modelCalls"] = std::move(model_calls);
  }
  record_workflow_run(brain, json_text_or_undefined(member(graph, "id")), record);
  stamp_graph_last_run(brain, member(graph, "id"),
                       bj::object{{"at", common::now_unix_millis()},
                                  {"status", state.status},
                                  {"message", state.message},
                                  {"source", request.source}});

  chat::post_ui_message(brain, bj::object{{"type", "wf_graph_done"},
                                          {"graphId", index.graph_id},
                                          {"runId", run_id},
                                          {"status", state.status},
                                          {"message", state.message}});
  if (request.source == "schedule") notify_scheduled_run(brain, graph, state.status, state.message);
  unregister_workflow_run(brain, run_id);
  if (state.status == "error" && request.source != "error") {
    auto follow_up = run_error_workflows(brain, graph, state.message, run_id);
    co_await std::move(follow_up);
  }
  co_return GraphRunOutcome{state.status, state.message, run_id, std::move(last_output), true};
}

}  // namespace cvn::workflow
