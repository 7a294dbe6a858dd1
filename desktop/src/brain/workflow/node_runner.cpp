#include "brain/workflow/node_runner.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>

#include "brain/agent/run_registry.hpp"
#include "brain/brain.hpp"
#include "brain/chat/outgoing.hpp"
#include "brain/workflow/graph_traversal.hpp"
#include "brain/workflow/number_reading.hpp"
#include "brain/workflow/script_engine.hpp"
#include "brain/workflow/templates.hpp"
#include "common/json.hpp"
#include "common/json_convert.hpp"
#include "common/text.hpp"
#include "rt/time.hpp"
#include "store/shortcuts.hpp"

namespace cvn::workflow {

namespace bj = boost::json;

namespace {

using json::member;

// A present member read as Number(), cut to a whole number inside the
// bounds; the fallback when absent or not a finite number.
std::uint64_t bounded_setting(const bj::object& o, std::string_view key, std::uint64_t fallback, double low,
                              double high) {
  const auto* v = o.if_contains(key);
  if (!v) return fallback;
  const JsNumber n = json_to_js_number(*v);
  if (!n.is_number || !std::isfinite(n.value)) return fallback;
  return static_cast<std::uint64_t>(std::trunc(std::clamp(n.value, low, high)));
}

bool absent_null_or_empty(const bj::value* v) {
  return !v || v->is_null() || (v->is_string() && v->get_string().empty());
}

boost::asio::awaitable<bj::object> rendered_params(const bj::object& node, const GraphRunScope& scope) {
  const auto& params = member(node, "params");
  bj::value raw = is_falsy_json(params) ? bj::value(bj::object()) : params;
  auto render = render_templates(ScriptEngine::shared(), raw, scope);
  bj::value rendered = co_await std::move(render);
  co_return rendered.is_object() ? std::move(rendered.get_object()) : bj::object();
}

bool stop_seen(brain::Brain& brain, const GraphRunEnv& env) {
  return env.stop->load() || agent::current_run_stop_requested(brain);
}

boost::asio::awaitable<NodeOutcome> run_with_retries(brain::Brain& brain, const bj::object& node, GraphRunScope& scope,
                                                     GraphRunEnv& env) {
  const RetrySettings retry = read_retry_settings(node);
  std::uint64_t tries = 0;
  for (;;) {
    auto run = run_workflow_node(brain, node, scope, env);
    NodeOutcome outcome = co_await std::move(run);
    if (outcome.ok) co_return outcome;
    if (env.stop->load()) {
      scope.no_retry = false;
      co_return outcome;
    }
    const bool stop_requested = agent::current_run_stop_requested(brain);
    const bool final_failure = std::exchange(scope.no_retry, false);
    if (stop_requested || tries >= retry.attempts || final_failure) co_return outcome;
    ++tries;
    chat::post_ui_message(brain, bj::object{{"type", "wf_node_retry"},
                                            {"node", member(node, "id")},
                                            {"attempt", tries},
                                            {"of", retry.attempts},
                                            {"error", outcome.error}});
    auto pause = rt::sleep(std::chrono::milliseconds(retry.wait_ms));
    co_await std::move(pause);
  }
}

boost::asio::awaitable<NodeOutcome> run_loop(brain::Brain& brain, const GraphIndex& index, const bj::object& node,
                                             GraphRunScope& scope, GraphRunEnv& env, GraphRunState& state,
                                             std::size_t depth) {
  if (depth >= kMaxNestingDepth) co_return NodeOutcome::failure("Loops are nested too deeply.");
  auto render = rendered_params(node, scope);
  const bj::object params = co_await std::move(render);
  const auto* items_param = params.if_contains("items");
  std::vector<bj::value> items = value_as_items(absent_null_or_empty(items_param) ? scope.input : *items_param);
  const bool truncated = items.size() > kMaxLoopItems;
  if (truncated) items.resize(kMaxLoopItems);
  const std::uint64_t batch_size = bounded_setting(params, "batchSize", 1, 1, 1000);
  const std::uint64_t total = (items.size() + batch_size - 1) / batch_size;

  const std::string loop_id = node_id_text(member(node, "id"));
  std::vector<bj::value> body_targets;
  for (const auto& edge : graph_outgoing_edges(index, loop_id))
    if (edge_from_port(edge) == "loop") body_targets.push_back(member(edge.get_object(), "to"));

  auto saved_item = scope.item;
  auto saved_index = scope.index;
  state.skipped_node_ids.insert(loop_id);
  bj::array results;
  for (std::uint64_t i = 0; i < total; ++i) {
    if (state.stopped || stop_seen(brain, env)) break;
    const std::size_t first = static_cast<std::size_t>(i * batch_size);
    const std::size_t end = std::min(items.size(), first + static_cast<std::size_t>(batch_size));
    bj::value item = batch_size == 1 ? items[first] : bj::value(bj::array(items.begin() + static_cast<std::ptrdiff_t>(first),
                                                                           items.begin() + static_cast<std::ptrdiff_t>(end)));
    scope.item = item;
    scope.index = bj::value(i);
    chat::post_ui_message(brain, bj::object{{"type", "wf_loop"},
                                            {"graphId", index.graph_id},
                                            {"node", member(node, "id")},
                                            {"index", i},
                                            {"total", total}});
    std::deque<WorkItem> starts;
    for (const auto& target : body_targets) starts.push_back({target, item, false});
    auto body = traverse_workflow_graph(state, brain, env, index, scope, std::move(starts), depth + 1);
    auto last = co_await std::move(body);
    results.push_back(last ? std::move(*last) : bj::value(nullptr));
  }
  state.skipped_node_ids.erase(loop_id);
  scope.item = std::move(saved_item);
  scope.index = std::move(saved_index);

  bj::object output;
  const std::size_t count = results.size();
  output["items"] = std::move(results);
  output["count"] = count;
  if (truncated) output["truncated"] = true;
  std::vector<std::string> ports;
  if (!state.stopped) ports.emplace_back("done");
  co_return NodeOutcome::success(std::move(output), std::move(ports));
}

boost::asio::awaitable<NodeOutcome> run_subworkflow(brain::Brain& brain, const bj::object& node, GraphRunScope& scope,
                                                    GraphRunEnv& env, GraphRunState& state, std::size_t depth) {
  if (depth >= kMaxNestingDepth) co_return NodeOutcome::failure("Sub-workflows are nested too deeply.");
  auto render = rendered_params(node, scope);
  const bj::object params = co_await std::move(render);
  const auto saved = store::read_local_store_value(brain.store(), "workflowGraphs");
  static const bj::array none;
  const auto graph = find_saved_graph(saved.is_array() ? saved.get_array() : none, member(params, "graphId"),
                                      member(params, "name"));
  if (!graph) co_return NodeOutcome::failure("Sub-workflow not found — pick one in this step.");
  const GraphIndex sub_index = build_graph_index(*graph);
  const auto* input_param = params.if_contains("input");
  const bj::value input = absent_null_or_empty(input_param) ? scope.input : *input_param;

  GraphRunScope sub_scope;
  sub_scope.env = scope.env;
  sub_scope.input = input;
  std::deque<WorkItem> starts;
  for (auto& id : select_start_nodes(sub_index, std::nullopt)) starts.push_back({std::move(id), input, false});
  auto walk = traverse_workflow_graph(state, brain, env, sub_index, sub_scope, std::move(starts), depth + 1);
  auto last = co_await std::move(walk);
  if (state.stopped && state.status == "error") {
    // The sub-workflow's failure becomes this node's, so the calling graph
    // goes on under the node's error options.
    std::string failure = std::exchange(state.message, std::string());
    state.stopped = false;
    state.status = "ok";
    co_return NodeOutcome::failure(std::move(failure));
  }
  co_return NodeOutcome::success(last ? std::move(*last) : bj::value(nullptr));
}

}  // namespace

RetrySettings read_retry_settings(const bj::object& node) {
  const auto* retry = member(node, "retry").if_object();
  if (!retry) return {};
  return {bounded_setting(*retry, "attempts", 0, 0, 10), bounded_setting(*retry, "waitMs", 1000, 0, 60000)};
}

std::optional<bj::object> find_saved_graph(const bj::array& graphs, const bj::value& id, const bj::value& name) {
  if (!is_falsy_json(id)) {
    for (const auto& g : graphs)
      if (const auto* o = g.if_object(); o && json::deep_equal(member(*o, "id"), id)) return *o;
    return std::nullopt;
  }
  if (is_falsy_json(name)) return std::nullopt;
  const auto lower = [](std::string_view s) { return common::lower_unicode(s, common::InvalidBytes::keep); };
  const std::string wanted = lower(common::trim_unicode(json_text_or_undefined(name), common::InvalidBytes::keep));
  for (const auto& g : graphs)
    if (const auto* o = g.if_object(); o && lower(json_value_to_js_string_or_empty(member(*o, "name"))) == wanted)
      return *o;
  return std::nullopt;
}

boost::asio::awaitable<NodeOutcome> run_graph_node(brain::Brain& brain, const GraphIndex& index, const bj::object& node,
                                                   GraphRunScope& scope, GraphRunEnv& env, GraphRunState& state,
                                                   std::size_t depth) {
  if (state.manual)
    if (const auto* pinned = node.if_contains("pinData"); pinned && !pinned->is_null())
      co_return NodeOutcome::success(*pinned);
  const std::string type = json_value_to_js_string_or_empty(member(node, "type"));
  if (type == "flow.subworkflow") {
    auto sub = run_subworkflow(brain, node, scope, env, state, depth);
    co_return co_await std::move(sub);
  }
  if (type == "flow.forEach") {
    auto loop = run_loop(brain, index, node, scope, env, state, depth);
    co_return co_await std::move(loop);
  }
  auto run = run_with_retries(brain, node, scope, env);
  co_return co_await std::move(run);
}

}  // namespace cvn::workflow
