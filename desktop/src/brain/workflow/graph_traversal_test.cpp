#include "brain/workflow/graph_traversal.hpp"

#include <gtest/gtest.h>

#include "brain/workflow/graph_run_test_util.hpp"

namespace cvn::workflow {
namespace {

using test::GraphRunFixture;
using cvn::test::J;
namespace bj = boost::json;
using Steps = std::vector<std::string>;

struct GraphTraversal : ::testing::Test, GraphRunFixture {};

// A → B, A → C, B → D, C → D, with D plain or a merge.
std::string diamond(std::string_view d_type) {
  return fmt::format(R"([{{"id":"g","name":"Diamond","nodes":[
    {{"id":"A","type":"trigger.manual"}},
    {{"id":"B","type":"test.value","params":{{"value":{{"b":1}}}}}},
    {{"id":"C","type":"test.value","params":{{"value":[2,null,3]}}}},
    {{"id":"D","type":"{}"}}],
    "edges":[{{"from":"A","to":"B"}},{{"from":"A","to":"C"}},{{"from":"B","to":"D"}},{{"from":"C","to":"D"}}]}}])",
                     d_type);
}

TEST_F(GraphTraversal, DiamondRunsTheJoinOnceWithTheFirstArrivalOrAllInputsWhenMerging) {
  save_graphs(diamond("flow.noop"));
  auto out = run("g");
  EXPECT_EQ(out.status, "ok");
  auto record = last_record("g");
  EXPECT_EQ(step_ids(record), (Steps{"A", "B", "C", "D"}));
  EXPECT_EQ(json::dump(step(record, "D").at("input")), R"({"b":1})");

  save_graphs(diamond("flow.merge"));
  run("g");
  record = last_record("g");
  EXPECT_EQ(step_ids(record), (Steps{"A", "B", "C", "D"}));
  // Null inputs are left out and array inputs flattened one level.
  EXPECT_EQ(json::dump(step(record, "D").at("input")), R"([{"b":1},2,null,3])");
  EXPECT_EQ(json::dump(*out.data), R"({"b":1})");
}

TEST_F(GraphTraversal, MergeModesCombineTheirInputs) {
  const std::vector<bj::value> inputs = {nullptr, J(R"({"a":1,"b":2})"), J("[3,4]"), J(R"({"a":5,"c":6})"), J("7")};
  struct Case {
    const char* mode;
    const char* combined;
  };
  for (const auto& c : {Case{"append", R"([{"a":1,"b":2},3,4,{"a":5,"c":6},7])"},
                        Case{"chooseBranch", R"({"a":1,"b":2})"},
                        Case{"combine", R"({"a":5,"b":2,"c":6})"},
                        Case{"whatever", R"([{"a":1,"b":2},3,4,{"a":5,"c":6},7])"}}) {
    bj::object node{{"id", "m"}, {"type", "flow.merge"}, {"params", bj::object{{"mode", c.mode}}}};
    EXPECT_EQ(json::dump(combine_merge_inputs(node, inputs)), c.combined) << c.mode;
  }
  bj::object choose{{"params", bj::object{{"mode", "chooseBranch"}}}};
  EXPECT_TRUE(combine_merge_inputs(choose, {nullptr, nullptr}).is_null());
}

TEST_F(GraphTraversal, AMergeWhoseOtherBranchNeverComesRunsOnceTheQueueIsEmpty) {
  save_graphs(R"([{"id":"g","nodes":[
    {"id":"A","type":"trigger.manual"},
    {"id":"IF","type":"test.value","params":{"value":"yes","ports":["true"]}},
    {"id":"T","type":"test.value","params":{"value":"t"}},
    {"id":"F","type":"test.value","params":{"value":"f"}},
    {"id":"M","type":"flow.merge"},
    {"id":"Z","type":"flow.noop"}],
    "edges":[{"from":"A","to":"IF"},{"from":"IF","fromPort":"true","to":"T"},{"from":"IF","fromPort":"false","to":"F"},
             {"from":"T","to":"M"},{"from":"F","to":"M"},{"from":"M","to":"Z"}]}])");
  run("g");
  auto record = last_record("g");
  EXPECT_EQ(step_ids(record), (Steps{"A", "IF", "T", "M", "Z"}));
  EXPECT_EQ(json::dump(step(record, "M").at("input")), R"(["t"])");
}

TEST_F(GraphTraversal, CyclesRunEachNodeOnceAndDisabledNodesPassTheirInputAlongEveryEdge) {
  save_graphs(R"([{"id":"g","nodes":[
    {"id":"A","type":"trigger.manual"},
    {"id":"B","type":"test.value","params":{"value":"from B"}},
    {"id":"X","type":"test.value","disabled":true,"params":{"value":"never"}},
    {"id":"Y","type":"flow.noop"},
    {"id":"Z","type":"flow.noop"}],
    "edges":[{"from":"A","to":"B"},{"from":"B","to":"A"},{"from":"B","to":"X"},
             {"from":"X","fromPort":"error","to":"Y"},{"from":"X","fromPort":"other","to":"Z"}]}])");
  run("g");
  auto record = last_record("g");
  EXPECT_EQ(step_ids(record), (Steps{"A", "B", "Y", "Z"}));
  EXPECT_EQ(json::dump(step(record, "Y").at("input")), R"("from B")");
  EXPECT_EQ(json::dump(step(record, "Z").at("input")), R"("from B")");
  for (const auto& m : page("wf_node_start")) EXPECT_EQ(m.find("\"X\""), std::string::npos) << m;
}

TEST_F(GraphTraversal, AFailingNodeFollowsItsErrorPolicy) {
  struct Case {
    const char* options;
    const char* status;
    const char* message;
    Steps steps;
  };
  // B fails; its "out" edge goes to OK, its "error" edge to ERR.
  const std::vector<Case> cases = {
      {R"("onError":"stop")", "error", "Fetch: Unknown node type: nope", {"A", "B!"}},
      {R"("onError":"continue")", "ok", "", {"A", "B!", "OK", "ERR"}},
      {R"("continueOnError":true)", "ok", "", {"A", "B!", "OK", "ERR"}},
      {R"("onError":"continueErrorOutput")", "ok", "", {"A", "B!", "ERR"}},
      {R"("continueOnError":false)", "error", "Fetch: Unknown node type: nope", {"A", "B!"}},
  };
  for (const auto& c : cases) {
    save_graphs(fmt::format(R"([{{"id":"g","nodes":[
      {{"id":"A","type":"trigger.manual"}},
      {{"id":"B","type":"nope","title":"Fetch",{}}},
      {{"id":"OK","type":"flow.noop"}},
      {{"id":"ERR","type":"flow.noop"}}],
      "edges":[{{"from":"A","to":"B"}},{{"from":"B","to":"OK"}},{{"from":"B","fromPort":"error","to":"ERR"}}]}}])",
                            c.options));
    auto out = run("g");
    EXPECT_EQ(out.status, c.status) << c.options;
    EXPECT_EQ(out.message, c.message) << c.options;
    auto record = last_record("g");
    EXPECT_EQ(step_ids(record), c.steps) << c.options;
    if (c.steps.size() > 2) {
      EXPECT_EQ(json::dump(step(record, "ERR").at("input")), R"({"error":"Unknown node type: nope"})");
    }
  }
  // An error port with nowhere to go stops the run as "stop" does.
  save_graphs(R"([{"id":"g","nodes":[{"id":"A","type":"trigger.manual"},{"id":"B","type":"nope","onError":"errorPort"},
    {"id":"OK","type":"flow.noop"}],"edges":[{"from":"A","to":"B"},{"from":"B","to":"OK"}]}])");
  auto out = run("g");
  EXPECT_EQ(out.status, "error");
  EXPECT_EQ(out.message, "nope: Unknown node type: nope");
  const auto done = page("wf_node_done");
  EXPECT_NE(done.back().find(R"("status":"error","preview":"Unknown node type: nope","ms":)"), std::string::npos);
}

// Trigger, loop 1 over 1000 items with three body nodes, then loop 2 over n
// items with one body node: 3002 + 1 + n executions.
std::string execution_graph(int second_loop_items) {
  return fmt::format(R"([{{"id":"g","nodes":[
    {{"id":"T","type":"trigger.manual"}},
    {{"id":"L1","type":"flow.forEach","params":{{"items":"{{{{ Array.from({{length: 1000}}, (_, i) => i) }}}}"}}}},
    {{"id":"B1","type":"flow.noop"}},{{"id":"B2","type":"flow.noop"}},{{"id":"B3","type":"flow.noop"}},
    {{"id":"L2","type":"flow.forEach","params":{{"items":"{{{{ Array.from({{length: {}}}, (_, i) => i) }}}}"}}}},
    {{"id":"C1","type":"flow.noop"}}],
    "edges":[{{"from":"T","to":"L1"}},{{"from":"L1","fromPort":"loop","to":"B1"}},{{"from":"B1","to":"B2"}},
             {{"from":"B2","to":"B3"}},{{"from":"L1","fromPort":"done","to":"L2"}},{{"from":"L2","fromPort":"loop","to":"C1"}}]}}])",
                     second_loop_items);
}

TEST_F(GraphTraversal, TheFourThousandAndFirstExecutionFailsTheRun) {
  save_graphs(execution_graph(997));
  auto out = run("g");
  EXPECT_EQ(out.status, "ok") << out.message;
  auto record = last_record("g");
  EXPECT_EQ(record.at("nodes").as_array().size(), kMaxStepRecords);
  EXPECT_EQ(record.at("droppedNodes"), bj::value(4000 - 250));

  sink->clear();
  save_graphs(execution_graph(998));
  out = run("g");
  EXPECT_EQ(out.status, "error");
  EXPECT_EQ(out.message, "Too many node executions (possible loop).");
  bool limit_reported = false;
  for (const auto& m : page("wf_node_done"))
    if (m == R"({"type":"wf_node_done","graphId":"g","nodeId":"C1","status":"error","preview":"Too many node executions (possible loop)."})")
      limit_reported = true;
  EXPECT_TRUE(limit_reported);
}

TEST_F(GraphTraversal, ThreeHundredStepsKeepTwoHundredFiftyRecords) {
  save_graphs(R"([{"id":"g","nodes":[{"id":"T","type":"trigger.manual"},
    {"id":"L","type":"flow.forEach","params":{"items":"{{ Array.from({length: 298}, (_, i) => i) }}"}},
    {"id":"B","type":"flow.noop"}],
    "edges":[{"from":"T","to":"L"},{"from":"L","fromPort":"loop","to":"B"}]}])");
  run("g");
  auto record = last_record("g");
  EXPECT_EQ(record.at("nodes").as_array().size(), 250u);
  EXPECT_EQ(record.at("droppedNodes"), bj::value(50));
  EXPECT_FALSE(record.contains("modelCalls"));
}

}  // namespace
}  // namespace cvn::workflow
