#include "brain/workflow/run_driver.hpp"

#include <gtest/gtest.h>

#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "brain/agent/agent_hooks.hpp"
#include "brain/hook_slot.hpp"
#include "brain/workflow/graph_run_test_util.hpp"
#include "brain/workflow/run_controls.hpp"
#include "mcp/app_tool_hooks.hpp"
#include "rt/cancel.hpp"
#include "brain/tools/confirmation_cards.hpp"

namespace cvn::workflow {
namespace {

using cvn::test::J;
using cvn::test::eventually;
namespace bj = boost::json;
using Steps = std::vector<std::string>;

struct RunDriver : ::testing::Test, test::GraphRunFixture {
  std::vector<std::string> notifications;

  RunDriver() {
    hooks([this](chat::RouterHooks& h) {
      h.show_desktop_notification = [this](brain::Brain&, const std::string& title, const std::string& body) {
        std::lock_guard lock(mu);
        notifications.push_back(title + " | " + body);
      };
    });
    // "test.stop": stops its own run on its `at`-th execution (default 1).
    handle("test.stop", [this](NodeCall call) -> boost::asio::awaitable<NodeOutcome> {
      const auto* at = call.params.if_contains("at");
      if (count(*call.node) == (at ? at->to_number<int>() : 1)) stop_workflow_run(*call.brain, call.env->run_id);
      co_return NodeOutcome::success(node_input_or_empty(*call.scope));
    });
  }

  std::future<GraphRunOutcome> start_run(std::string_view id, std::string source = "manual") {
    return boost::asio::co_spawn(runtime.executor(),
                                 run_graph_on_trigger(*brain, TriggerRun{std::move(source), std::nullopt, graph(id),
                                                                         bj::object(), nullptr}),
                                 boost::asio::use_future);
  }
  // Position of the first page message containing the text; -1 when none.
  long position(std::string_view text) {
    const auto all = page();
    for (std::size_t i = 0; i < all.size(); ++i)
      if (all[i].find(text) != std::string::npos) return static_cast<long>(i);
    return -1;
  }
};

TEST_F(RunDriver, AnnouncesRecordsAndStampsTheRun) {
  save_graphs(R"([{"id":"g","name":"Report","keep":1,"nodes":[{"id":"T","type":"trigger.webhook"},
      {"id":"M","type":"trigger.manual"},{"id":"N","type":"note"},{"id":"A","type":"flow.noop","title":"Pass"}],
      "edges":[{"from":"M","to":"A"}]},
    {"id":"g","name":"Shadow"},{"id":"h","nodes":[]}])");
  auto g = graph("g");
  auto out = cvn::test::run_sync(runtime, workflow_graph_runner(*brain, GraphRunRequest{g, J(R"({"x":1})"), "manual",
                                                                                         "rA", std::nullopt, true}));
  EXPECT_EQ(out.status, "ok");
  EXPECT_EQ(out.run_id, "rA");
  EXPECT_TRUE(out.ran);
  EXPECT_EQ(json::dump(*out.data), R"({"x":1})");
  const auto all = page();
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[0], R"({"type":"running","value":true})");
  EXPECT_EQ(all[1], R"({"type":"wf_graph_start","graphId":"g","runId":"rA","source":"manual","name":"Report",)"
                    R"("steps":[{"id":"A","type":"flow.noop","title":"Pass"}]})");
  EXPECT_EQ(page("wf_graph_done"), (Steps{R"({"type":"wf_graph_done","graphId":"g","runId":"rA","status":"ok","message":""})"}));

  auto record = last_record("g");
  std::vector<std::string> keys;
  for (const auto& kv : record) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (Steps{"id", "source", "status", "message", "startedAt", "finishedAt", "nodes"}));
  EXPECT_EQ(step_ids(record), (Steps{"M", "A"}));
  EXPECT_EQ(json::dump(store::read_local_store_value(brain->store(), "workflowRunsIndex")), R"(["g"])");

  const auto saved = graphs();
  const auto& stamp = saved[0].as_object().at("lastRun").as_object();
  EXPECT_EQ(saved[0].as_object().at("keep"), 1);
  EXPECT_EQ(stamp.at("status"), "ok");
  EXPECT_EQ(stamp.at("source"), "manual");
  EXPECT_FALSE(saved[1].as_object().contains("lastRun"));
  EXPECT_TRUE(notifications.empty());
}

TEST_F(RunDriver, ARunOfAGraphDeletedMeanwhileIsNotStored) {
  handle("test.delete", [this](NodeCall) -> boost::asio::awaitable<NodeOutcome> {
    save_graphs(R"([{"id":"other","nodes":[]}])");
    co_return NodeOutcome::success(nullptr);
  });
  store::write_local_store_value(brain->store(), "workflowRunsIndex", J(R"(["gone-before"])"));
  store::write_local_store_value(brain->store(), "workflowRuns:gone-before", J(R"([{"id":"x"}])"));
  save_graphs(R"([{"id":"g","nodes":[{"id":"D","type":"test.delete"}]}])");
  auto out = run("g");
  EXPECT_EQ(out.status, "ok");
  EXPECT_EQ(page("wf_graph_done").size(), 1u);
  EXPECT_TRUE(read_workflow_runs(*brain, "g").empty());
  EXPECT_FALSE(brain->store().read_store_value("workflowRuns:gone-before"));
  EXPECT_EQ(json::dump(store::read_local_store_value(brain->store(), "workflowRunsIndex")), "[]");
  EXPECT_FALSE(graphs()[0].as_object().contains("lastRun"));
}

TEST_F(RunDriver, StopsEndTheRunWhereverTheyArrive) {
  struct Case {
    const char* name;
    const char* graph;
    const char* message;
    Steps steps;
  };
  const std::vector<Case> cases = {
      {"in a loop",
       R"({"id":"g","nodes":[{"id":"T","type":"trigger.manual"},{"id":"L","type":"flow.forEach","params":{"items":[1,2,3]}},
           {"id":"S","type":"test.stop","params":{"at":2}},{"id":"AFTER","type":"flow.noop"}],
          "edges":[{"from":"T","to":"L"},{"from":"L","fromPort":"loop","to":"S"},{"from":"L","fromPort":"done","to":"AFTER"}]})",
       "Stopped by the user.", Steps{"T", "S", "S", "L"}},
      {"in a sub-workflow",
       R"({"id":"g","nodes":[{"id":"T","type":"trigger.manual"},{"id":"C","type":"flow.subworkflow","params":{"graphId":"sub"}},
           {"id":"AFTER","type":"flow.noop"}],"edges":[{"from":"T","to":"C"},{"from":"C","to":"AFTER"}]})",
       "Stopped by the user.", Steps{"T", "S", "C"}},
      {"while the last node fails",
       R"({"id":"g","nodes":[{"id":"T","type":"trigger.manual"},{"id":"S","type":"test.stop"},{"id":"X","type":"nope"}],
          "edges":[{"from":"T","to":"S"},{"from":"S","to":"X"}]})",
       "Stopped by the user.", Steps{"T", "S"}},
      {"after the last node",
       R"({"id":"g","nodes":[{"id":"T","type":"trigger.manual"},{"id":"S","type":"test.stop"}],"edges":[{"from":"T","to":"S"}]})",
       "Stopped by the user.", Steps{"T", "S"}},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(mu);
      calls.clear();
    }
    save_graphs(std::string("[") + c.graph +
                R"(,{"id":"sub","nodes":[{"id":"S","type":"test.stop"},{"id":"SX","type":"flow.noop"}],"edges":[{"from":"S","to":"SX"}]}])");
    auto out = run("g");
    EXPECT_EQ(out.status, "stopped") << c.name;
    EXPECT_EQ(out.message, c.message) << c.name;
    EXPECT_EQ(step_ids(last_record("g")), c.steps) << c.name;
    EXPECT_EQ(graphs()[0].as_object().at("lastRun").at("status"), "stopped") << c.name;
  }

  // A node that fails after the stop keeps its failure in brackets.
  handle("test.stop_and_fail", [](NodeCall call) -> boost::asio::awaitable<NodeOutcome> {
    stop_workflow_run(*call.brain, call.env->run_id);
    co_return NodeOutcome::failure("node 3 timed out");
  });
  save_graphs(R"([{"id":"g","nodes":[{"id":"X","type":"test.stop_and_fail","title":"Fetch"}]}])");
  auto out = run("g");
  EXPECT_EQ(out.status, "stopped");
  EXPECT_EQ(out.message, "Stopped by the user. (Fetch: node 3 timed out)");
}

TEST_F(RunDriver, AStopDuringARetryPauseEndsTheRunAfterTheNextTry) {
  save_graphs(R"([{"id":"g","nodes":[{"id":"X","type":"nope","retry":{"attempts":5,"waitMs":1500}}]}])");
  auto running = start_run("g");
  ASSERT_TRUE(eventually([&] { return page("wf_node_retry").size() == 1; }));
  const std::string run_id(list_workflow_runs(*brain)[0].at("runId").as_string());
  EXPECT_TRUE(stop_workflow_run(*brain, run_id));
  auto out = running.get();
  EXPECT_EQ(out.status, "stopped");
  EXPECT_EQ(out.message, "Stopped by the user. (nope: Unknown node type: nope)");
  EXPECT_EQ(page("wf_node_retry").size(), 1u);
  EXPECT_EQ(step_ids(last_record("g")), (Steps{"X!"}));
}

TEST_F(RunDriver, ScheduledRunsShowANotification) {
  save_graphs(R"([{"id":"ok","name":"Digest","nodes":[{"id":"A","type":"flow.noop"}]},
                  {"id":"bad","nodes":[{"id":"A","type":"nope"}]}])");
  run("ok", "schedule");
  run("bad", "schedule");
  run("ok", "webhook");
  EXPECT_EQ(notifications,
            (Steps{"Workflow: Digest | Completed successfully.", "Workflow: Untitled | nope: Unknown node type: nope"}));
}

TEST_F(RunDriver, ErrorWorkflowsRunOneAfterAnotherAndTaughtOnesAskFirst) {
  brain->state<TriggerRunState>().approval_ttl = std::chrono::milliseconds(50);
  save_graphs(R"([
    {"id":"F","name":"Failing","nodes":[{"id":"T","type":"trigger.manual"},{"id":"X","type":"nope"}],"edges":[{"from":"T","to":"X"}]},
    {"id":"E1","name":"Taught","taught":true,"nodes":[{"id":"t","type":"trigger.error","params":{"workflowId":"  "}}]},
    {"id":"E2","nodes":[{"id":"t","type":"trigger.error","params":{"workflowId":"F"}},{"id":"v","type":"flow.noop"}],
     "edges":[{"from":"t","to":"v"}]},
    {"id":"E3","nodes":[{"id":"t","type":"trigger.error","params":{"workflowId":" F "}}]},
    {"id":"E4","disabled":true,"nodes":[{"id":"t","type":"trigger.error"}]},
    {"id":"E5","nodes":[{"id":"a","type":"trigger.error"},{"id":"b","type":"trigger.error"},{"id":"x","type":"nope"}],
     "edges":[{"from":"a","to":"x"}]}])");
  auto out = run("F");
  EXPECT_EQ(out.status, "error");
  const long notice = position(R"("text":"\"Taught\" did not run: you did not approve it.")");
  const long e2 = position(R"("type":"wf_graph_start","graphId":"E2")");
  const long e5 = position(R"("type":"wf_graph_start","graphId":"E5")");
  EXPECT_GE(notice, 0);
  EXPECT_GT(e2, notice);
  EXPECT_GT(e5, e2);
  EXPECT_EQ(page("confirm").size(), 1u);  // E5's failure starts nothing

  const auto e2_record = last_record("E2");
  EXPECT_EQ(e2_record.at("source"), "error");
  EXPECT_EQ(json::dump(step(e2_record, "t").at("input")),
            R"({"workflow":{"id":"F","name":"Failing"},"error":{"message":"nope: Unknown node type: nope","runId":")" +
                std::string(out.run_id.value()) + R"("}})");
  EXPECT_EQ(step_ids(last_record("E5")), (Steps{"a", "x!"}));
  EXPECT_EQ(last_record("E5").at("status"), "error");
  for (const char* quiet : {"E1", "E3", "E4"}) EXPECT_TRUE(read_workflow_runs(*brain, quiet).empty()) << quiet;
}

TEST_F(RunDriver, ATaughtRoutineKeepsOneCardWaiting) {
  save_graphs(R"([{"id":"t","name":"Morning","taught":1,"nodes":[{"id":"A","type":"flow.noop"}]}])");
  auto first = start_run("t", "webhook");
  ASSERT_TRUE(eventually([&] { return page("confirm").size() == 1; }));
  auto second = run("t", "schedule");
  EXPECT_EQ(second.status, "declined");
  EXPECT_EQ(second.message, "“Morning” is already waiting for your approval.");
  EXPECT_FALSE(second.ran);
  EXPECT_TRUE(list_workflow_runs(*brain).empty());

  const auto card = J(page("confirm")[0]);
  EXPECT_EQ(json::dump(card.at("action")),
            R"({"name":"run_workflow","label":"Run the routine you taught: Morning","args":{"graphId":"t","name":"Morning"}})");
  ASSERT_TRUE(tools::resolve_tool_approval(*brain, std::string(card.at("id").as_string()),
                                           chat::ConfirmAnswer{.approved = true}, "local"));
  auto out = first.get();
  EXPECT_EQ(out.status, "ok");
  EXPECT_EQ(last_record("t").at("source"), "webhook");
}

TEST_F(RunDriver, RefusedRunsReleaseTheirResponderAndPostTheRefusal) {
  save_graphs(R"([{"id":"g","name":"Hook","nodes":[]}])");
  ASSERT_TRUE(try_start_workflow_run(*brain, "rX", graph("g"), "manual", false));
  auto [slot, waiting] = make_webhook_responder();
  auto out = cvn::test::run_sync(runtime, run_graph_on_trigger(*brain, TriggerRun{"webhook", std::nullopt, graph("g"),
                                                                                   bj::object(), slot}));
  EXPECT_EQ(out.status, "refused");
  EXPECT_EQ(out.message, "“Hook” is already running. Stop it first, or wait for it to finish.");
  EXPECT_FALSE(out.run_id);
  EXPECT_EQ(page("info"), (Steps{R"({"type":"info","text":"“Hook” is already running. Stop it first, or wait for it to finish."})"}));
  slot.reset();
  auto reply = cvn::test::run_sync(runtime, waiting.recv());
  EXPECT_FALSE(reply);
  unregister_workflow_run(*brain, "rX");
}

TEST_F(RunDriver, TwoRunsEndingTogetherKeepBothStamps) {
  set_setting("workflowConcurrency", 2);
  rt::CancelToken both_arrived;
  std::atomic<int> arrived{0};
  handle("test.gate", [&](NodeCall) -> boost::asio::awaitable<NodeOutcome> {
    if (++arrived == 2) both_arrived.cancel();
    co_await both_arrived.wait();
    co_return NodeOutcome::success(nullptr);
  });
  save_graphs(R"([{"id":"a","nodes":[{"id":"G","type":"test.gate"}]},{"id":"b","nodes":[{"id":"G","type":"test.gate"}]}])");
  auto ra = start_run("a");
  auto rb = start_run("b");
  EXPECT_EQ(ra.get().status, "ok");
  EXPECT_EQ(rb.get().status, "ok");
  for (const auto& g : graphs()) EXPECT_TRUE(g.as_object().contains("lastRun")) << json::dump(g);
}

TEST_F(RunDriver, TheAppToolAndTheChatStartSavedGraphs) {
  save_graphs(R"([{"id":"g","nodes":[{"id":"M","type":"trigger.manual"},{"id":"C","type":"trigger.chat"},
      {"id":"A","type":"test.value","params":{"value":"{{ input.q }}"}}],
      "edges":[{"from":"M","to":"A"},{"from":"C","to":"A"}]}])");
  const auto app = brain::read_hook_slot<mcp::AppToolHooks>(*brain);
  auto ran = cvn::test::run_sync(runtime, app->run_saved_workflow(*brain, graph("g"), J(R"({"q":"hi"})"), "mcp"));
  ASSERT_TRUE(ran);
  EXPECT_TRUE(ran->success);
  EXPECT_EQ(json::dump(ran->output), R"("hi")");
  EXPECT_EQ(last_record("g").at("source"), "mcp");

  const auto agent = agent::agent_hooks(*brain);
  auto busy = cvn::test::run_sync(runtime, agent->run_queued_workflow(brain, graph("g"), "C", "rChat"));
  EXPECT_FALSE(busy);
  auto record = last_record("g");
  EXPECT_EQ(record.at("id"), "rChat");
  EXPECT_EQ(record.at("source"), "chat");
  EXPECT_EQ(step_ids(record), (Steps{"C", "A"}));
}

}  // namespace
}  // namespace cvn::workflow
