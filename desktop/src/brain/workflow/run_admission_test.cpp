#include "brain/workflow/run_admission.hpp"

#include <gtest/gtest.h>

#include "brain/agent/run_registry.hpp"
#include "brain/workflow/graph_run_test_util.hpp"
#include "brain/workflow/run_controls.hpp"
#include "common/ids.hpp"

namespace cvn::workflow {
namespace {

using cvn::test::J;
namespace bj = boost::json;

struct RunAdmission : ::testing::Test, test::GraphRunFixture {
  RunAdmission() {
    save_graphs(R"([{"id":"a","name":"Alpha","nodes":[{"id":"n","type":"flow.noop"}]},
                    {"id":"b","name":"Beta","nodes":[]},
                    {"id":"c","name":"","nodes":[]},
                    {"id":"web","name":"Browse","nodes":[{"id":"n","type":"browser.navigate"}]}])");
  }
  // "ok" (the claim when there is one) or the refusal.
  std::string start(std::string_view id, std::string run_id) {
    const auto g = graph(id);
    auto r = try_start_workflow_run(*brain, std::move(run_id), g, "manual", graph_needs_browser(*brain, g));
    if (!r) return r.error();
    return r->claim_run_id ? "ok claim" : "ok";
  }
};

TEST_F(RunAdmission, WorkflowConcurrencyReadsAsJavaScriptsNumber) {
  struct Case {
    const char* setting;  // JSON, or "" for none
    std::uint64_t limit;
  };
  for (const auto& c : {Case{"", 1}, Case{R"("abc")", 3}, Case{"0", 1}, Case{"2.9", 2}, Case{R"(" 4 ")", 4},
                        Case{"100", 8}, Case{"-3", 1}, Case{R"("Infinity")", 3}, Case{"[5]", 5}, Case{"true", 1},
                        Case{R"("0x6")", 6}, Case{"{}", 3}}) {
    if (*c.setting)
      set_setting("workflowConcurrency", J(c.setting));
    else
      store::write_local_store_value(brain->store(), "settings", bj::object());
    EXPECT_EQ(read_workflow_concurrency(*brain), c.limit) << c.setting;
  }
}

TEST(GraphNeedsBrowser, LooksThroughSubWorkflowsThreeLevelsDeep) {
  const auto saved = [](bool d_calls_further) {
    return J(fmt::format(R"([
      {{"id":"A","nodes":[{{"type":"flow.subworkflow","params":{{"graphId":"B"}}}}]}},
      {{"id":"B","nodes":[{{"type":"flow.subworkflow","params":{{"graphId":"C"}}}}]}},
      {{"id":"C","nodes":[{{"type":"flow.subworkflow","params":{{"graphId":"D"}}}}]}},
      {{"id":"D","nodes":[{{"type":"flow.noop"}}{}]}}])",
                         d_calls_further ? R"(,{"type":"flow.subworkflow","params":{"graphId":"A"}})" : ""))
        .as_array();
  };
  EXPECT_FALSE(graph_needs_browser(saved(false)[0], saved(false)));
  EXPECT_TRUE(graph_needs_browser(saved(true)[0], saved(true)));
  struct Case {
    const char* graph;
    bool needs;
  };
  for (const auto& c : {Case{R"({"nodes":[{"type":"browser.click","disabled":true}]})", true},
                        Case{R"({"nodes":[{"type":"ai.agent"}]})", true}, Case{R"({"nodes":[{"type":"tool"}]})", true},
                        Case{R"({"nodes":[{"type":"mcp.tool"},{"type":"ai.prompt"},{"type":null}]})", false},
                        Case{R"({"nodes":[{"type":"flow.subworkflow","params":{"graphId":"gone"}}]})", true},
                        Case{R"({"nodes":[{"type":"flow.subworkflow","params":{"graphId":""}}]})", true},
                        Case{R"({"nodes":[{"type":"flow.subworkflow"}]})", true},
                        Case{R"({"nodes":[{"type":"flow.subworkflow","params":{"graphId":"D"}}]})", false},
                        Case{R"({"nodes":"none"})", false}}) {
    EXPECT_EQ(graph_needs_browser(J(c.graph), saved(false)), c.needs) << c.graph;
  }
}

TEST_F(RunAdmission, RefusesInTheirOrderWithTheirTexts) {
  // One run at a time by default.
  EXPECT_EQ(start("a", "r1"), "ok");
  EXPECT_FALSE(admit_workflow_run(*brain, "b"));
  EXPECT_TRUE(admit_workflow_run(*brain, "unknown"));
  EXPECT_EQ(start("b", "r2"), "Busy — 1 workflows are already running. This one will have to wait.");
  set_setting("workflowConcurrency", 3);
  EXPECT_EQ(start("a", "r2"), "“Alpha” is already running. Stop it first, or wait for it to finish.");
  EXPECT_TRUE(admit_workflow_run(*brain, "b"));
  EXPECT_FALSE(admit_workflow_run(*brain, "web"));
  EXPECT_EQ(start("web", "r2"), "Busy — “Alpha” is still running, and this workflow needs the browser to itself.");
  EXPECT_EQ(start("c", "r2"), "ok");
  unregister_workflow_run(*brain, "r1");
  unregister_workflow_run(*brain, "r2");

  // The exclusive run holds the browser and the desktop as an agent run.
  EXPECT_EQ(start("web", "r3"), "ok claim");
  const auto agent_runs = agent::list_agent_runs(*brain);
  ASSERT_EQ(agent_runs.size(), 1u);
  EXPECT_EQ(agent_runs[0].at("origin"), "workflow");
  EXPECT_EQ(agent_runs[0].at("label"), "Browse");
  for (const char* id : {"a", "web"})
    EXPECT_EQ(start(id, "r4"), "Busy — “Browse” is using the browser, so it runs on its own.") << id;
  unregister_workflow_run(*brain, "r3");
  EXPECT_TRUE(agent::list_agent_runs(*brain).empty());
  EXPECT_TRUE(list_workflow_runs(*brain).empty());
}

TEST_F(RunAdmission, AnAgentRunHoldingTheBrowserKeepsExclusiveGraphsOut) {
  auto request = agent::new_run_request(agent::RunOrigin::panel, "Chat");
  request.claims = {agent::RunClaim::browser_session("shared")};
  auto holder = agent::register_agent_run(*brain, std::move(request));
  ASSERT_TRUE(holder);
  EXPECT_FALSE(admit_workflow_run(*brain, "web"));
  EXPECT_TRUE(admit_workflow_run(*brain, "a"));
  const std::string refusal = start("web", "r1");
  EXPECT_NE(refusal.find("Chat"), std::string::npos) << refusal;
  EXPECT_TRUE(list_workflow_runs(*brain).empty());
  agent::finish_agent_run(*brain, *holder);
  EXPECT_EQ(start("web", "r1"), "ok claim");
  unregister_workflow_run(*brain, "r1");
}

TEST_F(RunAdmission, ATakenRunIdMovesToTheNextFreeMillisecond) {
  set_setting("workflowConcurrency", 8);
  const std::string id = "r" + common::format_base36(1'700'000'000'000);
  for (std::string_view g : {"a", "b", "c"}) EXPECT_EQ(start(g, id), "ok");
  std::vector<std::string> ids;
  for (const auto& r : list_workflow_runs(*brain)) ids.emplace_back(r.at("runId").as_string());
  std::ranges::sort(ids);
  EXPECT_EQ(ids, (std::vector<std::string>{id, "r" + common::format_base36(1'700'000'000'001),
                                           "r" + common::format_base36(1'700'000'000'002)}));
}

TEST_F(RunAdmission, RunControlsListAndStopRuns) {
  set_setting("workflowConcurrency", 8);
  std::uint64_t at = 0;
  brain->state<WorkflowRunRegistry>().now = [&at] { return at; };
  at = 1000, start("a", "r1");
  at = 3000, start("b", "r2");
  at = 2000, start("c", "r3");
  std::vector<std::string> order;
  for (const auto& r : list_workflow_runs(*brain)) order.push_back(json::dump(r));
  EXPECT_EQ(order, (std::vector<std::string>{
                       R"({"runId":"r1","graphId":"a","name":"Alpha","source":"manual","startedAt":1000,"exclusive":false})",
                       R"({"runId":"r3","graphId":"c","name":"Workflow","source":"manual","startedAt":2000,"exclusive":false})",
                       R"({"runId":"r2","graphId":"b","name":"Beta","source":"manual","startedAt":3000,"exclusive":false})"}));

  EXPECT_FALSE(stop_workflow_run(*brain, "nope"));
  EXPECT_FALSE(lookup_run_stop_flag(*brain, "r1")->load());
  EXPECT_TRUE(stop_workflow_run(*brain, "r1"));
  EXPECT_TRUE(lookup_run_stop_flag(*brain, "r1")->load());
  EXPECT_FALSE(lookup_run_stop_flag(*brain, "r2")->load());
  stop_all_workflow_runs(*brain);
  EXPECT_TRUE(lookup_run_stop_flag(*brain, "r2")->load());
  for (auto r : {"r1", "r2", "r3"}) unregister_workflow_run(*brain, r);

  // An exclusive run stops with its agent run, from either side.
  EXPECT_EQ(start("web", "r4"), "ok claim");
  const std::string claim(agent::list_agent_runs(*brain)[0].at("id").as_string());
  stop_workflow_runs_of_agent_run(*brain, "other");
  EXPECT_FALSE(lookup_run_stop_flag(*brain, "r4")->load());
  stop_workflow_runs_of_agent_run(*brain, claim);
  EXPECT_TRUE(lookup_run_stop_flag(*brain, "r4")->load());
  unregister_workflow_run(*brain, "r4");
  EXPECT_EQ(start("web", "r5"), "ok claim");
  EXPECT_TRUE(stop_workflow_run(*brain, "r5"));
  EXPECT_EQ(agent::list_agent_runs(*brain)[0].at("stopping"), true);
  unregister_workflow_run(*brain, "r5");
}

TEST_F(RunAdmission, RunListsFallBackToTheOlderLayout) {
  store::write_local_store_value(brain->store(), "workflowRuns", J(R"({"a":[{"id":"old"}],"b":"x"})"));
  store::write_local_store_value(brain->store(), "workflowRuns:c", J(R"([{"id":"new"}])"));
  EXPECT_EQ(json::dump(read_workflow_runs(*brain, "a")), R"([{"id":"old"}])");
  EXPECT_EQ(json::dump(read_workflow_runs(*brain, "b")), "[]");
  EXPECT_EQ(json::dump(read_workflow_runs(*brain, "c")), R"([{"id":"new"}])");
}

}  // namespace
}  // namespace cvn::workflow
