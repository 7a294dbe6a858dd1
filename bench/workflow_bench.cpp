// Walking a workflow graph: a 50-node graph of pass-through and merge nodes
// with one node making a JSON assignment, walked 10,000 times (page messages
// to a sink that drops them, no run recording), against a plain loop making
// the same assignments. Prints the ratio and the time per node, and one full
// run of the driver with its recording beside them.
//
//   workflow_bench
#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <fmt/format.h>

#include "bench_main.hpp"
#include "brain/brain_test_util.hpp"
#include "brain/chat/sidepanel_port.hpp"
#include "brain/workflow/graph_traversal.hpp"
#include "brain/workflow/node_executor.hpp"
#include "brain/workflow/run_driver.hpp"
#include "store/shortcuts.hpp"
#include "support/run_sync.hpp"
#include "ui/ports.hpp"
#include "ui/ui_bus.hpp"

namespace {

namespace bj = boost::json;
namespace wf = cvn::workflow;

constexpr int kWalks = 10'000;
constexpr int kNodes = 50;

class NullSink final : public cvn::ui::UiEventSink {
 public:
  void emit_to(const std::string&, const std::string&, bj::value) override {}
  void emit_to_own(const std::string&, bj::value) override {}
};

// A trigger, 16 diamonds of two pass-through nodes joined by a merge, and
// the assigning node at the end.
bj::object bench_graph() {
  bj::array nodes{bj::object{{"id", "t"}, {"type", "trigger.manual"}}};
  bj::array edges;
  std::string prev = "t";
  for (int i = 0; i < 16; ++i) {
    const std::string a = fmt::format("a{}", i), b = fmt::format("b{}", i), m = fmt::format("m{}", i);
    nodes.push_back(bj::object{{"id", a}, {"type", "flow.noop"}});
    nodes.push_back(bj::object{{"id", b}, {"type", "flow.noop"}});
    nodes.push_back(bj::object{{"id", m}, {"type", "flow.merge"}, {"params", bj::object{{"mode", "chooseBranch"}}}});
    for (const auto& [from, to] : {std::pair{prev, a}, {prev, b}, {a, m}, {b, m}})
      edges.push_back(bj::object{{"from", from}, {"to", to}});
    prev = m;
  }
  nodes.push_back(bj::object{{"id", "set"}, {"type", "bench.assign"}});
  edges.push_back(bj::object{{"from", prev}, {"to", "set"}});
  return bj::object{{"id", "bench"}, {"name", "Bench"}, {"nodes", std::move(nodes)}, {"edges", std::move(edges)}};
}

// The one assignment the test node makes.
void assign(bj::object& vars, std::int64_t n) { vars["count"] = n; }

struct Bench : cvn::brain::test::BrainFixture {
  std::shared_ptr<NullSink> sink = std::make_shared<NullSink>();
  cvn::ui::UiBus bus{sink};
  cvn::ui::PortTable ports{bus};
  bj::object graph = bench_graph();
  wf::GraphIndex index = wf::build_graph_index(graph);
  wf::GraphRunEnv env;

  Bench() {
    cvn::chat::attach_side_panel_port(brain, ports);
    bus.subscribe_bus_webview("sidebar");
    ports.register_port("sidebar", "p1", "sidepanel");
    brain->mark_started();
    wf::update_node_handlers(*brain, [](wf::NodeHandlers& h) {
      h.by_type["bench.assign"] = [](wf::NodeCall call) -> boost::asio::awaitable<wf::NodeOutcome> {
        auto& vars = call.scope->vars;
        const auto* n = vars.if_contains("count");
        assign(vars, n ? n->as_int64() + 1 : 1);
        co_return wf::NodeOutcome::success(wf::node_input_or_empty(*call.scope));
      };
    });
    cvn::store::write_local_store_value(brain->store(), "workflowGraphs", bj::array{graph});
  }

  void walk() {
    auto state = wf::new_graph_run_state(false);
    wf::GraphRunScope scope;
    std::deque<wf::WorkItem> queue{{bj::value("t"), bj::object(), false}};
    auto op = wf::traverse_workflow_graph(state, *brain, env, index, scope, std::move(queue), 0);
    (void)cvn::test::run_sync(runtime, std::move(op));
    if (state.status != "ok" || state.node_executions != kNodes) std::fprintf(stderr, "walk went wrong\n");
  }
};

Bench* bench = nullptr;

void BM_GraphWalk(benchmark::State& state) {
  for (auto _ : state) bench->walk();
}
BENCHMARK(BM_GraphWalk)->Iterations(kWalks)->Unit(benchmark::kMicrosecond);

// The node outputs the walk stores and the test node's assignment.
void BM_PlainAssignments(benchmark::State& state) {
  const auto& nodes = bench->index.nodes;
  for (auto _ : state) {
    bj::object vars;
    bj::object outputs;
    for (const auto& n : nodes) outputs[n.as_object().at("id").as_string()] = bj::object();
    assign(vars, 1);
    benchmark::DoNotOptimize(outputs);
    benchmark::DoNotOptimize(vars);
  }
}
BENCHMARK(BM_PlainAssignments)->Iterations(kWalks)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (!cvn::bench::init_benchmark(argc, argv, 3, true)) return 1;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Bench fixture;
  bench = &fixture;
  cvn::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const auto t0 = std::chrono::steady_clock::now();
  auto run = wf::workflow_graph_runner(*fixture.brain,
                                       wf::GraphRunRequest{fixture.graph, bj::object(), "manual", "rBench", std::nullopt, false});
  const auto outcome = cvn::test::run_sync(fixture.runtime, std::move(run));
  const double driver_us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();

  const double walk = reporter.times["BM_GraphWalk"];  // µs per walk
  const double plain = reporter.times["BM_PlainAssignments"];
  if (walk > 0 && plain > 0)
    std::printf("graph walk / plain loop = %.1f; %.2f µs per node (plain loop %.3f µs per node)\n", walk / plain,
                walk / kNodes, plain / kNodes);
  std::printf("one full driver run with recording (%s): %.0f µs, %.2f µs per node\n", outcome.status.c_str(), driver_us,
              driver_us / kNodes);
  bench = nullptr;
  return 0;
}
