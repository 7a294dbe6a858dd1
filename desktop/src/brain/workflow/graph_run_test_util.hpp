#pragma once
// Test helpers for graph runs: a brain over a real store file whose pages
// are a capturing sink, saved graphs, node handlers the tests register, and
// runs started the way triggers start them.
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "brain/chat/router_test_util.hpp"
#include "brain/workflow/node_executor.hpp"
#include "brain/workflow/run_admission.hpp"
#include "brain/workflow/trigger_runs.hpp"
#include "common/json.hpp"
#include "store/shortcuts.hpp"
#include "support/json_literal.hpp"
#include "support/run_sync.hpp"

namespace cvn::workflow::test {

namespace bj = boost::json;
using cvn::test::J;

struct GraphRunFixture : chat::test::RouterFixture {
  std::mutex mu;
  std::map<std::string, int> calls;  // executions per node id

  GraphRunFixture() {
    connect();
    // "test.value": its `value` param, else its input; on the ports its
    // `ports` param names (default "out").
    handle("test.value", [](NodeCall call) -> boost::asio::awaitable<NodeOutcome> {
      std::vector<std::string> ports{"out"};
      if (const auto* p = call.params.if_contains("ports"); p && p->is_array()) {
        ports.clear();
        for (const auto& name : p->get_array()) ports.emplace_back(name.get_string());
      }
      const auto* v = call.params.if_contains("value");
      co_return NodeOutcome::success(v ? *v : node_input_or_empty(*call.scope), std::move(ports));
    });
    // "test.flaky": fails until it has failed `fails` times.
    handle("test.flaky", [this](NodeCall call) -> boost::asio::awaitable<NodeOutcome> {
      const int n = count(*call.node);
      const auto* fails = call.params.if_contains("fails");
      if (fails && n <= fails->to_number<int>()) co_return NodeOutcome::failure("try " + std::to_string(n) + " failed");
      co_return NodeOutcome::success(bj::object{{"tries", n}});
    });
    // "test.setvar": vars[name] = value.
    handle("test.setvar", [](NodeCall call) -> boost::asio::awaitable<NodeOutcome> {
      call.scope->vars[call.params.at("name").as_string()] = call.params.at("value");
      co_return NodeOutcome::success(node_input_or_empty(*call.scope));
    });
  }

  void handle(const std::string& type, NodeHandler handler) {
    update_node_handlers(*brain, [&](NodeHandlers& h) { h.by_type[type] = std::move(handler); });
  }

  int count(const bj::object& node) {
    std::lock_guard lock(mu);
    return ++calls[json::dump(node.at("id"))];
  }

  void save_graphs(std::string_view graphs) { store::write_local_store_value(brain->store(), "workflowGraphs", J(graphs)); }
  bj::array graphs() { return store::read_local_store_value(brain->store(), "workflowGraphs").as_array(); }
  void set_setting(std::string_view key, bj::value v) {
    auto s = store::read_local_store_value(brain->store(), "settings");
    if (!s.is_object()) s = bj::object();
    s.as_object()[key] = std::move(v);
    store::write_local_store_value(brain->store(), "settings", s);
  }

  // The saved graph with that id.
  bj::object graph(std::string_view id) {
    for (const auto& g : graphs())
      if (g.as_object().at("id") == bj::value(id)) return g.as_object();
    throw std::runtime_error("no graph " + std::string(id));
  }

  GraphRunOutcome run(std::string_view id, std::string source = "manual", bj::value input = bj::object()) {
    return run_graph(graph(id), std::move(source), std::move(input));
  }
  GraphRunOutcome run_graph(bj::object g, std::string source = "manual", bj::value input = bj::object()) {
    return cvn::test::run_sync(runtime, run_graph_on_trigger(*brain, TriggerRun{std::move(source), std::nullopt,
                                                                                 std::move(g), std::move(input), nullptr}));
  }

  // The newest stored run record of the graph.
  bj::object last_record(std::string_view id) {
    auto runs = read_workflow_runs(*brain, id);
    if (runs.empty()) throw std::runtime_error("no runs");
    return runs.front().as_object();
  }
  // The ids of the record's steps, in order, each with its status.
  static std::vector<std::string> step_ids(const bj::object& record) {
    std::vector<std::string> out;
    for (const auto& s : record.at("nodes").as_array()) {
      const auto& o = s.as_object();
      out.push_back(std::string(o.at("id").as_string()) + (o.at("status") == "ok" ? "" : "!"));
    }
    return out;
  }
  // The step record of a node.
  static bj::object step(const bj::object& record, std::string_view id) {
    for (const auto& s : record.at("nodes").as_array())
      if (s.as_object().at("id") == bj::value(id)) return s.as_object();
    throw std::runtime_error("no step " + std::string(id));
  }
};

}  // namespace cvn::workflow::test
