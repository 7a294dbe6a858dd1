#include "brain/workflow/graph_traversal.hpp"

#include <algorithm>
#include <chrono>
#include <unordered_map>

#include "brain/agent/run_registry.hpp"
#include "brain/brain.hpp"
#include "brain/chat/outgoing.hpp"
#include "brain/workflow/node_runner.hpp"
#include "common/json.hpp"
#include "common/json_convert.hpp"

namespace cvn::workflow {

namespace bj = boost::json;

namespace {

using json::member;

std::string text_of(const bj::value& v) { return json_value_to_js_string_or_empty(v); }

void post_node_done(brain::Brain& brain, const GraphIndex& index, const bj::value& node_id, std::string_view status,
                    std::string preview, std::optional<std::uint64_t> ms) {
  bj::object m;
  m["type"] = "wf_node_done";
  m["graphId"] = index.graph_id;
  m["nodeId"] = node_id;
  m["status"] = status;
  m["preview"] = std::move(preview);
  if (ms) m["ms"] = *ms;
  chat::post_ui_message(brain, std::move(m));
}

}  // namespace

const bj::object* graph_node_by_id(const GraphIndex& index, const std::string& id_text) {
  const auto it = index.node_position.find(id_text);
  if (it == index.node_position.end()) return nullptr;
  return index.nodes[it->second].if_object();
}

const std::vector<bj::value>& graph_outgoing_edges(const GraphIndex& index, const std::string& id_text) {
  static const std::vector<bj::value> none;
  const auto it = index.outgoing.find(id_text);
  return it == index.outgoing.end() ? none : it->second;
}

std::string node_label(const bj::object& node) {
  const auto& title = member(node, "title");
  return json_text_or_undefined(is_falsy_json(title) ? member(node, "type") : title);
}

bj::value combine_merge_inputs(const bj::object& node, const std::vector<bj::value>& inputs) {
  const auto* params = member(node, "params").if_object();
  const std::string mode = params ? text_of(member(*params, "mode")) : std::string();
  if (mode == "chooseBranch") {
    for (const auto& in : inputs)
      if (!in.is_null()) return in;
    return nullptr;
  }
  if (mode == "combine") {
    bj::object out;
    for (const auto& in : inputs)
      if (const auto* o = in.if_object())
        for (const auto& kv : *o) out[kv.key()] = kv.value();
    return out;
  }
  bj::array out;
  for (const auto& in : inputs) {
    if (in.is_null()) continue;
    if (const auto* a = in.if_array())
      for (const auto& e : *a) out.push_back(e);
    else
      out.push_back(in);
  }
  return out;
}

OnErrorMode node_on_error_mode(const bj::object& node) {
  const std::string on_error = text_of(member(node, "onError"));
  if (on_error == "stop" || on_error == "stopWorkflow") return OnErrorMode::stop;
  if (on_error == "continue" || on_error == "continueRegularOutput") return OnErrorMode::keep_going;
  if (on_error == "errorPort" || on_error == "continueErrorOutput") return OnErrorMode::error_port;
  return is_falsy_json(member(node, "continueOnError")) ? OnErrorMode::stop : OnErrorMode::keep_going;
}

std::optional<std::vector<bj::value>> error_route_edges(OnErrorMode mode, const GraphIndex& index,
                                                        const std::string& from_id,
                                                        const std::unordered_set<std::string>& executed,
                                                        const std::set<std::string>& skipped) {
  const auto& edges = graph_outgoing_edges(index, from_id);
  if (mode == OnErrorMode::keep_going) return edges;
  if (mode == OnErrorMode::stop) return std::nullopt;
  std::vector<bj::value> routed;
  for (const auto& edge : edges) {
    if (edge_from_port(edge) != "error") continue;
    const std::string target = node_id_text(member(edge.get_object(), "to"));
    if (executed.contains(target) || skipped.contains(target)) continue;
    const auto* node = graph_node_by_id(index, target);
    if (!node || text_of(member(*node, "type")) == "note") continue;
    routed.push_back(edge);
  }
  if (routed.empty()) return std::nullopt;
  return routed;
}

boost::asio::awaitable<std::optional<bj::value>> traverse_workflow_graph(GraphRunState& state, brain::Brain& brain,
                                                                          GraphRunEnv& env, const GraphIndex& index,
                                                                          GraphRunScope& scope,
                                                                          std::deque<WorkItem> queue,
                                                                          std::size_t depth) {
  std::unordered_set<std::string> executed;
  std::unordered_map<std::string, std::vector<bj::value>> pending_merges;
  std::optional<bj::value> last_output;

  const auto queue_edges = [&queue](const std::vector<bj::value>& edges, const bj::value& input) {
    for (const auto& edge : edges) queue.push_back({member(edge.get_object(), "to"), input, false});
  };

  for (;;) {
    if (queue.empty()) {
      if (pending_merges.empty()) break;
      auto merge = pending_merges.extract(pending_merges.begin());
      if (const auto* node = graph_node_by_id(index, merge.key()))
        queue.push_back({member(*node, "id"), combine_merge_inputs(*node, merge.mapped()), true});
      continue;
    }
    WorkItem item = std::move(queue.front());
    queue.pop_front();
    if (state.stopped) break;
    if (env.stop->load() || agent::current_run_stop_requested(brain)) {
      state.status = "stopped";
      state.message = kStoppedByUser;
      state.stopped = true;
      break;
    }

    const std::string id = node_id_text(item.node_id);
    if (executed.contains(id) || state.skipped_node_ids.contains(id)) continue;
    const bj::object* node = graph_node_by_id(index, id);
    if (!node) continue;
    const std::string type = text_of(member(*node, "type"));
    if (type == "note") continue;

    if (type == "flow.merge" && !item.forced) {
      auto& inputs = pending_merges[id];
      inputs.push_back(std::move(item.input));
      const auto incoming = index.incoming_count.find(id);
      const std::size_t expected = incoming == index.incoming_count.end() ? 1 : incoming->second;
      if (inputs.size() < expected) continue;
      auto held = std::move(inputs);
      pending_merges.erase(id);
      item.input = combine_merge_inputs(*node, held);
    }
    executed.insert(id);

    if (!is_falsy_json(member(*node, "disabled"))) {
      queue_edges(graph_outgoing_edges(index, id), item.input);
      continue;
    }

    if (++state.node_executions > kMaxNodeExecutions) {
      state.status = "error";
      state.message = kTooManyExecutions;
      state.stopped = true;
      post_node_done(brain, index, item.node_id, "error", state.message, std::nullopt);
      break;
    }

    scope.input = std::move(item.input);
    // Once the run keeps no more steps, this node's record would only be
    // counted, so its snapshot is not taken.
    const bool recorded = state.steps.size() < kMaxStepRecords;
    const ClippedJson input_snapshot = recorded ? clip_json_text(scope.input, kStepValueChars) : ClippedJson{};
    const bj::object vars_snapshot = recorded ? scope.vars : bj::object();
    const bj::object env_snapshot = recorded ? scope.env : bj::object();
    const auto keep_step = [&](std::uint64_t ms, const StepEnd& end) {
      if (!recorded) {
        ++state.dropped_steps;
        return;
      }
      push_step_record(state, build_step_record(*node, input_snapshot, vars_snapshot, env_snapshot, ms, end));
    };

    chat::post_ui_message(brain, bj::object{{"type", "wf_node_start"}, {"graphId", index.graph_id}, {"nodeId", item.node_id}});
    const auto started = std::chrono::steady_clock::now();
    auto run = run_graph_node(brain, index, *node, scope, env, state, depth);
    NodeOutcome outcome = co_await std::move(run);
    const std::uint64_t ms = step_millis(std::chrono::steady_clock::now() - started);
    const std::string output_key = json_text_or_undefined(member(*node, "id"));

    if (!outcome.ok) {
      post_node_done(brain, index, item.node_id, "error", outcome.error, ms);
      keep_step(ms, StepEnd{false, nullptr, outcome.error});
      bj::value error_value = bj::object{{"error", outcome.error}};
      scope.nodes[output_key] = error_value;
      const auto routed = error_route_edges(node_on_error_mode(*node), index, id, executed, state.skipped_node_ids);
      if (!routed) {
        state.status = "error";
        state.message = node_label(*node) + ": " + outcome.error;
        state.stopped = true;
        break;
      }
      queue_edges(*routed, error_value);
      continue;
    }

    scope.nodes[output_key] = outcome.output;
    last_output = outcome.output;
    post_node_done(brain, index, item.node_id, "ok", preview_json_text(outcome.output), ms);
    keep_step(ms, StepEnd{true, outcome.output, {}});
    for (const auto& edge : graph_outgoing_edges(index, id)) {
      const std::string port = edge_from_port(edge);
      if (std::find(outcome.ports.begin(), outcome.ports.end(), port) != outcome.ports.end())
        queue.push_back({member(edge.get_object(), "to"), outcome.output, false});
    }
    if (state.stopped) break;
  }
  co_return last_output;
}

}  // namespace cvn::workflow
