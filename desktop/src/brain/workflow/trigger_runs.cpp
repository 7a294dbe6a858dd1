#include "brain/workflow/trigger_runs.hpp"

#include <fmt/format.h>

#include "brain/agent/run_registry_task.hpp"
#include "brain/brain.hpp"
#include "brain/chat/notices.hpp"
#include "brain/tools/confirmation_cards.hpp"
#include "brain/workflow/run_admission.hpp"
#include "common/ids.hpp"
#include "common/json.hpp"
#include "common/json_convert.hpp"
#include "common/text.hpp"
#include "store/shortcuts.hpp"

namespace cvn::workflow {

namespace bj = boost::json;

namespace {

using json::member;

bj::array saved_graphs(brain::Brain& brain) {
  auto v = store::read_local_store_value(brain.store(), "workflowGraphs");
  return v.is_array() ? std::move(v.get_array()) : bj::array();
}

void release(const std::shared_ptr<ResponderSlot>& responder) {
  if (responder) responder->release();
}

// Holds a taught graph's place among the waiting cards until dropped.
class ApprovalWait {
 public:
  ApprovalWait(TriggerRunState& state, std::string graph_id) : state_(&state), graph_id_(std::move(graph_id)) {
    std::lock_guard lock(state_->mutex);
    held_ = state_->awaiting_approval.insert(graph_id_).second;
  }
  ~ApprovalWait() {
    if (!held_) return;
    std::lock_guard lock(state_->mutex);
    state_->awaiting_approval.erase(graph_id_);
  }
  ApprovalWait(const ApprovalWait&) = delete;
  ApprovalWait& operator=(const ApprovalWait&) = delete;
  bool held() const { return held_; }

 private:
  TriggerRunState* state_;
  std::string graph_id_;
  bool held_ = false;
};

// Nothing when the person approved the run; else the declined text.
boost::asio::awaitable<std::optional<std::string>> ask_taught_approval(brain::Brain& brain, const bj::object& graph) {
  const std::string display = json_text_or_undefined(member(graph, "name"));
  auto& state = brain.state<TriggerRunState>();
  ApprovalWait wait(state, json_text_or_undefined(member(graph, "id")));
  if (!wait.held()) co_return fmt::format("“{}” is already waiting for your approval.", display);
  std::chrono::milliseconds ttl;
  {
    std::lock_guard lock(state.mutex);
    ttl = state.approval_ttl;
  }
  bj::object action{{"name", "run_workflow"},
                    {"label", "Run the routine you taught: " + display},
                    {"args", bj::object{{"graphId", member(graph, "id")}, {"name", display}}}};
  auto ask = tools::request_confirmation(brain, common::new_uuid_v4(), std::move(action), "teach", ttl);
  const auto answer = co_await std::move(ask);
  if (answer.approved) co_return std::nullopt;
  co_return "\"" + display + "\" did not run: you did not approve it.";
}

}  // namespace

GraphRunOutcome make_refused_outcome(std::string message) {
  return {"refused", std::move(message), std::nullopt, std::nullopt, false};
}

GraphRunOutcome make_declined_outcome(std::string message) {
  return {"declined", std::move(message), std::nullopt, std::nullopt, false};
}

boost::asio::awaitable<GraphRunOutcome> run_graph_on_trigger(brain::Brain& brain, TriggerRun run) {
  if (!is_falsy_json(member(run.graph, "taught"))) {
    auto ask = ask_taught_approval(brain, run.graph);
    if (auto declined = co_await std::move(ask)) {
      chat::post_ui_info(brain, *declined, "notice");
      release(run.responder);
      co_return make_declined_outcome(std::move(*declined));
    }
  }
  auto admitted = run_admitted_graph(brain, std::move(run), "r" + common::format_now_base36());
  GraphRunOutcome outcome = co_await std::move(admitted);
  if (!outcome.ran) chat::post_ui_info(brain, outcome.message);
  co_return outcome;
}

boost::asio::awaitable<GraphRunOutcome> run_admitted_graph(brain::Brain& brain, TriggerRun run, std::string run_id) {
  const bool exclusive = graph_needs_browser(brain, run.graph);
  auto start = try_start_workflow_run(brain, std::move(run_id), run.graph, run.trigger, exclusive);
  if (!start) {
    release(run.responder);
    co_return make_refused_outcome(std::move(start.error()));
  }
  GraphRunRequest request{std::move(run.graph), std::move(run.input),       std::move(run.trigger), start->run_id,
                          std::move(run.start_node_id), exclusive, std::move(run.responder)};
  auto body = workflow_graph_runner(brain, std::move(request));
  if (start->claim_run_id) {
    auto claimed = agent::with_current_run(*start->claim_run_id, std::move(body));
    co_return co_await std::move(claimed);
  }
  co_return co_await std::move(body);
}

std::vector<ErrorWorkflow> find_error_workflows(const bj::array& graphs, const bj::object& failed) {
  const auto& failed_id = member(failed, "id");
  const std::string failed_text = json_text_or_undefined(failed_id);
  std::vector<ErrorWorkflow> out;
  for (const auto& g : graphs) {
    if (json::deep_equal(member(g, "id"), failed_id) || !is_falsy_json(member(g, "disabled"))) continue;
    const auto* nodes = member(g, "nodes").if_array();
    if (!nodes) continue;
    for (const auto& node : *nodes) {
      const auto& type = member(node, "type");
      if (!type.is_string() || type.get_string() != "trigger.error") continue;
      const std::string wanted = json_value_to_js_string_or_empty(member(member(node, "params"), "workflowId"));
      if (!common::trim_unicode(wanted, common::InvalidBytes::keep).empty() && wanted != failed_text) continue;
      out.push_back({json_text_or_undefined(member(g, "id")), json_text_or_undefined(member(node, "id"))});
      break;
    }
  }
  return out;
}

boost::asio::awaitable<void> run_error_workflows(brain::Brain& brain, const bj::object& failed, std::string message,
                                                 std::string run_id) {
  const auto listeners = find_error_workflows(saved_graphs(brain), failed);
  const bj::object input{
      {"workflow", bj::object{{"id", json_text_or_undefined(member(failed, "id"))}, {"name", member(failed, "name")}}},
      {"error", bj::object{{"message", message}, {"runId", run_id}}}};
  for (const auto& listener : listeners) {
    const auto graphs = saved_graphs(brain);
    const bj::object* graph = nullptr;
    for (const auto& g : graphs) {
      const auto& id = member(g, "id");
      if (id.is_string() && id.get_string() == listener.graph_id) {
        graph = g.if_object();
        break;
      }
    }
    if (!graph) continue;
    auto launch = run_graph_on_trigger(brain, TriggerRun{"error", listener.trigger_node_id, *graph, input, nullptr});
    co_await std::move(launch);
  }
}

}  // namespace cvn::workflow
