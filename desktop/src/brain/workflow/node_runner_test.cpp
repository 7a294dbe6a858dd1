#include "brain/workflow/node_runner.hpp"

#include <gtest/gtest.h>

#include "brain/workflow/graph_run_test_util.hpp"

namespace cvn::workflow {
namespace {

using test::GraphRunFixture;
using cvn::test::J;
namespace bj = boost::json;
using Steps = std::vector<std::string>;

struct NodeRunner : ::testing::Test, GraphRunFixture {};

TEST(RetrySettings, AreReadAsNumbersWithinTheirBounds) {
  struct Case {
    const char* node;
    std::uint64_t attempts;
    std::uint64_t wait_ms;
  };
  for (const auto& c : {Case{R"({})", 0, 1000}, Case{R"({"retry":"3"})", 0, 1000},
                        Case{R"({"retry":{"attempts":20,"waitMs":90000}})", 10, 60000},
                        Case{R"({"retry":{"attempts":"2","waitMs":null}})", 2, 0},
                        Case{R"({"retry":{"attempts":-1,"waitMs":"abc"}})", 0, 1000},
                        Case{R"({"retry":{"attempts":2.9,"waitMs":12.7}})", 2, 12}}) {
    const auto s = read_retry_settings(J(c.node).as_object());
    EXPECT_EQ(s.attempts, c.attempts) << c.node;
    EXPECT_EQ(s.wait_ms, c.wait_ms) << c.node;
  }
}

TEST_F(NodeRunner, RetriesAFailingNodeAsItsRetryOptionSays) {
  save_graphs(R"([{"id":"g","nodes":[{"id":"T","type":"trigger.manual"},
    {"id":"F","type":"test.flaky","params":{"fails":2},"retry":{"attempts":3,"waitMs":0}},
    {"id":"N","type":"nope","retry":{"attempts":3,"waitMs":0},"onError":"continue"}],
    "edges":[{"from":"T","to":"F"},{"from":"F","to":"N"}]}])");
  auto out = run("g");
  EXPECT_EQ(out.status, "ok");
  EXPECT_EQ(json::dump(step(last_record("g"), "F").at("output")), R"({"tries":3})");
  EXPECT_EQ(page("wf_node_retry"),
            (Steps{R"({"type":"wf_node_retry","node":"F","attempt":1,"of":3,"error":"try 1 failed"})",
                   R"({"type":"wf_node_retry","node":"F","attempt":2,"of":3,"error":"try 2 failed"})",
                   R"({"type":"wf_node_retry","node":"N","attempt":1,"of":3,"error":"Unknown node type: nope"})",
                   R"({"type":"wf_node_retry","node":"N","attempt":2,"of":3,"error":"Unknown node type: nope"})",
                   R"({"type":"wf_node_retry","node":"N","attempt":3,"of":3,"error":"Unknown node type: nope"})"}));
}

TEST_F(NodeRunner, AFailureMarkedFinalIsNotRetriedAndTheMarkIsCleared) {
  std::atomic<bool> mark_seen_clear{false};
  handle("test.final", [&](NodeCall call) -> boost::asio::awaitable<NodeOutcome> {
    call.scope->no_retry = true;
    co_return NodeOutcome::failure("final");
  });
  handle("test.check", [&](NodeCall call) -> boost::asio::awaitable<NodeOutcome> {
    mark_seen_clear = !call.scope->no_retry;
    co_return NodeOutcome::success(nullptr);
  });
  save_graphs(R"([{"id":"g","nodes":[{"id":"T","type":"trigger.manual"},
    {"id":"F","type":"test.final","retry":{"attempts":5,"waitMs":0},"onError":"continue"},{"id":"C","type":"test.check"}],
    "edges":[{"from":"T","to":"F"},{"from":"F","to":"C"}]}])");
  run("g");
  EXPECT_TRUE(page("wf_node_retry").empty());
  EXPECT_TRUE(mark_seen_clear);
}

// A loop over `items` (a template) with batch size `batch`; its body
// records the item and index it sees.
std::string loop_graph(std::string_view items, std::string_view batch) {
  return fmt::format(R"([{{"id":"g","nodes":[{{"id":"T","type":"trigger.manual"}},
    {{"id":"L","type":"flow.forEach","params":{{"items":{},"batchSize":{}}}}},
    {{"id":"B","type":"test.value","params":{{"value":{{"item":"{{{{ item }}}}","index":"{{{{ index }}}}"}}}}}},
    {{"id":"D","type":"flow.noop"}}],
    "edges":[{{"from":"T","to":"L"}},{{"from":"L","fromPort":"loop","to":"B"}},{{"from":"L","fromPort":"done","to":"D"}}]}}])",
                     items, batch);
}

TEST_F(NodeRunner, LoopsRunTheirBodyPerBatch) {
  save_graphs(loop_graph(R"("{{ [1,2,3,4,5,6,7] }}")", "3"));
  run("g");
  auto record = last_record("g");
  EXPECT_EQ(json::dump(step(record, "D").at("input")),
            R"({"items":[{"item":[1,2,3],"index":0},{"item":[4,5,6],"index":1},{"item":[7],"index":2}],"count":3})");
  EXPECT_EQ(page("wf_loop").size(), 3u);
  EXPECT_EQ(page("wf_loop").back(), R"({"type":"wf_loop","graphId":"g","node":"L","index":2,"total":3})");

  sink->clear();
  save_graphs(loop_graph(R"("{{ Array.from({length: 1001}, (_, i) => i) }}")", "1"));
  auto out = run("g");
  EXPECT_EQ(page("wf_loop").size(), 1000u);
  ASSERT_TRUE(out.data);
  EXPECT_EQ(out.data->at("count"), bj::value(1000));
  EXPECT_EQ(out.data->at("truncated"), bj::value(true));

  sink->clear();
  save_graphs(loop_graph("[]", "1"));
  run("g");
  EXPECT_TRUE(page("wf_loop").empty());
  EXPECT_EQ(json::dump(step(last_record("g"), "D").at("input")), R"({"items":[],"count":0})");
}

TEST_F(NodeRunner, BatchSizeAndItemsAreReadLeniently) {
  struct Case {
    const char* items;
    const char* batch;
    std::size_t batches;
  };
  const char* ten = R"("{{ [0,1,2,3,4,5,6,7,8,9] }}")";
  for (const auto& c : {Case{ten, "0", 10}, Case{ten, "-4", 10}, Case{ten, R"("abc")", 10}, Case{ten, "2.9", 5},
                        Case{ten, R"("5")", 2}, Case{ten, "5000", 1}, Case{ten, R"("Infinity")", 10},
                        Case{R"({"a":1})", "1", 1}, Case{R"("text")", "1", 1}, Case{"null", "1", 1}}) {
    sink->clear();
    save_graphs(loop_graph(c.items, c.batch));
    run("g");
    EXPECT_EQ(page("wf_loop").size(), c.batches) << c.items << " " << c.batch;
  }
}

TEST_F(NodeRunner, AnInnerLoopRestoresTheOuterItemAndIndex) {
  save_graphs(R"([{"id":"g","nodes":[{"id":"T","type":"trigger.manual"},
    {"id":"O","type":"flow.forEach","params":{"items":["a","b"]}},
    {"id":"I","type":"flow.forEach","params":{"items":[1,2,3]}},
    {"id":"IB","type":"test.value","params":{"value":"{{ item }}"}},
    {"id":"AFTER","type":"test.value","params":{"value":"{{ item + index }}"}}],
    "edges":[{"from":"T","to":"O"},{"from":"O","fromPort":"loop","to":"I"},{"from":"I","fromPort":"loop","to":"IB"},
             {"from":"I","fromPort":"done","to":"AFTER"}]}])");
  run("g");
  auto record = last_record("g");
  EXPECT_EQ(json::dump(step(record, "O").at("output")), R"({"items":["a0","b1"],"count":2})");
}

TEST_F(NodeRunner, PinnedDataAnswersOnlyInManualRuns) {
  save_graphs(R"([{"id":"g","nodes":[{"id":"T","type":"trigger.manual"},
    {"id":"P","type":"nope","pinData":false},{"id":"Z","type":"flow.noop"}],
    "edges":[{"from":"T","to":"P"},{"from":"P","to":"Z"}]}])");
  auto manual = run("g", "manual");
  EXPECT_EQ(manual.status, "ok");
  EXPECT_EQ(json::dump(step(last_record("g"), "Z").at("input")), "false");
  auto scheduled = run("g", "schedule");
  EXPECT_EQ(scheduled.status, "error");
  EXPECT_EQ(scheduled.message, "nope: Unknown node type: nope");
}

TEST(FindSavedGraph, LooksUpByTruthyIdElseByNameIgnoringCase) {
  const auto graphs = J(R"([{"id":1,"name":"One"},{"id":"g2","name":"My Flow "},{"id":"g3","name":"my flow"}])").as_array();
  struct Case {
    const char* id;
    const char* name;
    const char* found;  // the found graph's id as JSON, "" for none
  };
  for (const auto& c : {Case{"0", R"("  MY FLOW  ")", R"("g3")"}, Case{R"("")", R"(" my flow ")", R"("g3")"},
                        Case{R"("zz")", R"("my flow")", ""}, Case{"1", "null", "1"}, Case{"1.0", "null", ""},
                        Case{"null", "null", ""}}) {
    const auto g = find_saved_graph(graphs, J(c.id), J(c.name));
    EXPECT_EQ(g ? json::dump(g->at("id")) : std::string(), c.found) << c.id << " " << c.name;
  }
}

TEST_F(NodeRunner, ASubWorkflowRunsInItsOwnScopeAndHandsOnItsFailure) {
  save_graphs(R"([
    {"id":"main","nodes":[{"id":"T","type":"trigger.manual"},
      {"id":"V","type":"test.setvar","params":{"name":"who","value":"main"}},
      {"id":"S","type":"flow.subworkflow","params":{"graphId":"sub","input":{"x":1}}},
      {"id":"R","type":"test.value","params":{"value":{"who":"{{ vars.who }}","got":"{{ input }}"}}},
      {"id":"BAD","type":"flow.subworkflow","title":"Broken","params":{"name":"FAILING"},"onError":"continue"},
      {"id":"AFTER","type":"flow.noop"}],
     "edges":[{"from":"T","to":"V"},{"from":"V","to":"S"},{"from":"S","to":"R"},{"from":"R","to":"BAD"},
              {"from":"BAD","to":"AFTER"}]},
    {"id":"sub","nodes":[{"id":"ST","type":"trigger.manual"},
      {"id":"SV","type":"test.setvar","params":{"name":"who","value":"sub"}},
      {"id":"SR","type":"test.value","params":{"value":{"in":"{{ input }}","who":"{{ vars.who }}"}}}],
     "edges":[{"from":"ST","to":"SV"},{"from":"SV","to":"SR"}]},
    {"id":"failing","name":"Failing","nodes":[{"id":"F","type":"nope","title":"Step"}],"edges":[]}])");
  auto out = run("main");
  EXPECT_EQ(out.status, "ok") << out.message;
  auto record = last_record("main");
  EXPECT_EQ(json::dump(step(record, "R").at("output")), R"({"who":"main","got":{"in":{"x":1},"who":"sub"}})");
  EXPECT_EQ(step(record, "BAD").at("error"), "Step: Unknown node type: nope");
  EXPECT_EQ(step_ids(record), (Steps{"T", "V", "ST", "SV", "SR", "S", "R", "F!", "BAD!", "AFTER"}));
}

TEST_F(NodeRunner, NestingStopsAtTheEighthLevel) {
  save_graphs(R"([{"id":"self","nodes":[{"id":"T","type":"trigger.manual"},
    {"id":"S","type":"flow.subworkflow","title":"Call","params":{"graphId":"self"}}],
    "edges":[{"from":"T","to":"S"}]}])");
  auto out = run("self");
  EXPECT_EQ(out.status, "error");
  std::string expected;
  for (int i = 0; i < 9; ++i) expected += "Call: ";
  EXPECT_EQ(out.message, expected + "Sub-workflows are nested too deeply.");

  save_graphs(R"([{"id":"g","nodes":[{"id":"T","type":"trigger.manual"},
    {"id":"L","type":"flow.forEach","params":{"items":[1]}},
    {"id":"S","type":"flow.subworkflow","params":{"graphId":"nowhere"}}],
    "edges":[{"from":"T","to":"L"},{"from":"L","fromPort":"loop","to":"S"}]}])");
  out = run("g");
  EXPECT_EQ(out.status, "error");
  EXPECT_EQ(out.message, "flow.subworkflow: Sub-workflow not found — pick one in this step.");
}

}  // namespace
}  // namespace cvn::workflow
