#include "brain/workflow/run_records.hpp"

#include "common/json.hpp"

namespace cvn::workflow {
namespace bj = boost::json;

std::string node_id_text(const bj::value& id) {
  if (const auto* s = id.if_string()) return std::string(*s);
  return json::dump(id);
}

namespace {
using json::member;
}  // namespace

GraphIndex build_graph_index(const bj::value& graph) {
  GraphIndex index;
  if (const auto* nodes = member(graph, "nodes").if_array()) index.nodes = *nodes;
  index.graph_id = member(graph, "id");
  for (std::size_t i = 0; i < index.nodes.size(); ++i)
    index.node_position[node_id_text(member(index.nodes[i], "id"))] = i;  // the later node wins
  if (const auto* edges = member(graph, "edges").if_array()) {
    for (const auto& edge : *edges) {
      std::string from = node_id_text(member(edge, "from"));
      std::string to = node_id_text(member(edge, "to"));
      if (!index.node_position.contains(from) || !index.node_position.contains(to)) continue;
      index.outgoing[std::move(from)].push_back(edge);
      ++index.incoming_count[std::move(to)];
    }
  }
  return index;
}

std::vector<bj::value> select_start_nodes(const GraphIndex& index, std::optional<std::string_view> start_node_id) {
  if (start_node_id && index.node_position.contains(std::string(*start_node_id)))
    return {bj::value(bj::string(*start_node_id))};

  std::vector<bj::value> starts;
  for (const auto& node : index.nodes) {
    const auto& type = member(node, "type");
    if (type.is_string() && type.get_string() == "trigger.manual") starts.push_back(member(node, "id"));
  }
  if (!starts.empty()) return starts;

  auto is_note = [](const bj::value& node) {
    const auto& type = member(node, "type");
    return type.is_string() && type.get_string() == "note";
  };
  for (const auto& node : index.nodes) {
    if (is_note(node)) continue;
    const auto& id = member(node, "id");
    if (!index.incoming_count.contains(node_id_text(id))) starts.push_back(id);
  }
  if (!starts.empty()) return starts;

  for (const auto& node : index.nodes)
    if (!is_note(node)) return {member(node, "id")};
  return {};
}

GraphRunState new_graph_run_state(bool manual) {
  GraphRunState state;
  state.manual = manual;
  return state;
}

std::uint64_t step_millis(std::chrono::nanoseconds took) {
  if (took.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
}

bj::object build_step_record(const bj::value& node, const ClippedJson& input, const bj::object& vars,
                             const bj::object& env, std::uint64_t ms, const StepEnd& end) {
  bj::object record;
  record["id"] = member(node, "id");
  record["type"] = member(node, "type");
  if (const auto& title = member(node, "title"); !is_falsy_json(title)) record["title"] = title;
  record["status"] = end.ok ? "ok" : "error";
  record["ms"] = ms;
  record["input"] = input.value;
  if (input.truncated) record["inputTruncated"] = true;
  record["vars"] = clip_json_object_values(vars, kStepVarChars);
  record["env"] = clip_json_object_values(env, kStepVarChars);
  if (end.ok) {
    auto output = clip_json_text(end.output, kStepValueChars);
    record["output"] = std::move(output.value);
    if (output.truncated) record["outputTruncated"] = true;
  } else {
    record["error"] = end.error;
  }
  return record;
}

void push_step_record(GraphRunState& state, bj::object record) {
  if (state.steps.size() >= kMaxStepRecords) {
    ++state.dropped_steps;
    return;
  }
  state.steps.push_back(std::move(record));
}

}  // namespace cvn::workflow
