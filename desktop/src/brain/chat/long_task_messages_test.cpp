#include "brain/chat/long_task_messages.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "brain/agent/run_registry.hpp"
#include "brain/chat/long_task_state.hpp"
#include "brain/chat/router_test_util.hpp"
#include "brain/providers/client_registry.hpp"
#include "common/json.hpp"
#include "store/shortcuts.hpp"
#include "support/http_test_server.hpp"
#include "support/json_literal.hpp"

namespace cvn::chat {
namespace {

namespace bj = boost::json;
using cvn::test::J;
using test::eventually;

// The router's long-task and workflow messages. The roles are answered by
// a manager on loopback that declares every goal done at once.
struct LongTaskMessages : ::testing::Test, test::RouterFixture {
  cvn::test::ScriptedHttpServer server;
  std::mutex mu;
  std::vector<std::string> calls;

  LongTaskMessages() {
    auto& store = brain->store();
    store::write_local_store_value(store, "conversations", J(R"([{"id":"c_1","title":"Test chat"}])"));
    store::write_local_store_value(store, "activeConversationId", "c_1");
    hooks([this](RouterHooks& h) {
      register_long_task_handlers(h);
      h.ensure_active_conversation = [](brain::Brain&) { return std::string("c_1"); };
      h.run_agent_turn = [this](BrainPtr, ChatTurn turn) -> boost::asio::awaitable<void> {
        note("turn " + turn.text);
        co_return;
      };
      h.run_graph = [this](BrainPtr, std::string id, std::optional<std::string> node,
                           std::string trigger) -> boost::asio::awaitable<void> {
        note("graph " + id + " " + node.value_or("<start>") + " " + trigger);
        co_return;
      };
      h.run_graph_node = [this](BrainPtr, std::string graph, std::string node) -> boost::asio::awaitable<void> {
        note("node " + graph + " " + node);
        co_return;
      };
      h.run_graph_chat = [this](BrainPtr, std::string text, std::string graph) -> boost::asio::awaitable<void> {
        note("chat " + graph + " " + text);
        co_return;
      };
      h.evaluate_graph_expression = [this](brain::Brain&, const bj::object& m) { note("eval " + json::dump(m)); };
      h.test_email_settings = [this](BrainPtr, bj::object m) -> boost::asio::awaitable<void> {
        note("email " + json::dump(m));
        co_return;
      };
      h.stop_graph_run = [this](brain::Brain&, const std::string& id) { note("stop graph run " + id); };
      h.stop_graph_runs_of_run = [this](brain::Brain& b, const std::string& id) {
        note("stop graphs of " + id + (run_stopping(b, id) ? " (run already stopping)" : ""));
      };
    });
    providers::register_hosted_provider_clients();
    server.set_responder([](const cvn::test::RecordedRequest&) {
      return cvn::test::ScriptedReply::json(
          200, R"({"choices":[{"message":{"role":"assistant","content":"{\"action\":\"done\"}"}}]})");
    });
    store::write_local_store_value(store, "settings",
                                   bj::object{{"provider", "custom"},
                                              {"stream", false},
                                              {"models", bj::object{{"custom", "m1"}}},
                                              {"custom", bj::object{{"baseUrl", server.url("/v1")}, {"apiKey", "k"}}}});
    connect();
  }

  static bool run_stopping(brain::Brain& b, const std::string& id) {
    auto& reg = b.state<agent::RunRegistry>();
    std::lock_guard lk(reg.mutex);
    const auto it = reg.runs.find(id);
    return it != reg.runs.end() && it->second.stopping;
  }
  void note(std::string s) {
    std::lock_guard lk(mu);
    calls.push_back(std::move(s));
  }
  std::vector<std::string> seen() {
    std::lock_guard lk(mu);
    return calls;
  }
  void put(std::string_view key, std::string_view json) { store::write_local_store_value(brain->store(), key, J(json)); }
  bj::value get(std::string_view key) { return store::read_local_store_value(brain->store(), key); }
  bool task_ended() { return !page("turn_done").empty(); }
};

TEST_F(LongTaskMessages, StartTakesTheStoredOffersGoal) {
  put("longtaskOffer:c_1", R"({"goal":"  Offered goal  ","reason":"step_cap"})");
  post(J(R"({"type":"longtask_start","goal":"Another goal"})"));  // no conv: the active one
  ASSERT_TRUE(eventually([&] { return task_ended(); }));
  EXPECT_EQ(load_long_task(*brain, "c_1")->goal, "Offered goal");
  EXPECT_TRUE(get("longtaskOffer:c_1").is_null());

  // Without an offer the message's goal is used.
  sink->clear();
  post(J(R"({"type":"longtask_start","conv":"c_1","goal":"  Own goal "})"));
  ASSERT_TRUE(eventually([&] { return task_ended(); }));
  EXPECT_EQ(load_long_task(*brain, "c_1")->goal, "Own goal");
}

TEST_F(LongTaskMessages, StartWithoutAnyGoalOnlySaysSo) {
  put("longtaskOffer:c_1", R"({"goal":"   ","reason":"user_phrase"})");
  post(J(R"({"type":"longtask_start","conv":"c_1","goal":"   "})"));
  ASSERT_TRUE(eventually([&] { return !page("info").empty(); }));
  EXPECT_EQ(page("info"),
            (std::vector<std::string>{R"({"type":"info","level":"notice","text":"A long task needs a goal."})"}));
  EXPECT_FALSE(get("longtaskOffer:c_1").is_null());  // the offer stays
  EXPECT_TRUE(get("longtask:c_1").is_null());
}

TEST_F(LongTaskMessages, DismissCancelsOnlyAPausedTask) {
  struct Case {
    const char* status;
    const char* after;
  };
  for (const auto& c : {Case{"paused", "cancelled"}, Case{"running", "running"}, Case{"done", "done"}}) {
    sink->clear();
    put("longtaskOffer:c_1", R"({"goal":"g","reason":"step_cap"})");
    put("longtask:c_1", std::string(R"({"goal":"g","status":")") + c.status + R"(","updatedMs":5})");
    post(J(R"({"type":"longtask_dismiss","conv":"c_1"})"));
    ASSERT_TRUE(eventually([&] { return !page("longtask").empty(); })) << c.status;
    EXPECT_TRUE(get("longtaskOffer:c_1").is_null());
    const auto task = load_long_task(*brain, "c_1");
    EXPECT_EQ(status_text(task->status), c.after);
    EXPECT_EQ(task->updated_ms > 5, std::string_view(c.status) == "paused");
    EXPECT_EQ(J(page("longtask").at(0)).at("status"), c.after);
  }
  // A conversation without a task: the offer goes, nothing is posted.
  sink->clear();
  put("longtaskOffer:c_2", R"({"goal":"g","reason":"step_cap"})");
  post(J(R"({"type":"longtask_dismiss","conv":"c_2"})"));
  ASSERT_TRUE(eventually([&] { return get("longtaskOffer:c_2").is_null(); }));
  EXPECT_TRUE(page("longtask").empty());
}

TEST_F(LongTaskMessages, AFullRegistryRefusesTheTaskWithOneNotice) {
  for (int i = 0; i < 8; ++i)
    ASSERT_TRUE(agent::register_agent_run(*brain, agent::new_run_request(agent::RunOrigin::workflow, "Busy")));
  post(J(R"({"type":"longtask_start","conv":"c_1","goal":"g"})"));
  ASSERT_TRUE(eventually([&] { return !page("info").empty(); }));
  const auto infos = page("info");
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(J(infos[0]).at("conv"), "c_1");
  EXPECT_TRUE(get("longtask:c_1").is_null());
  EXPECT_TRUE(page("running").empty());
}

TEST_F(LongTaskMessages, RunWorkflowMatchesIdsAsJsonValues) {
  put("workflows", R"([{"id":"7","name":"Text","steps":["x"]},{"name":"No id"},
                       {"id":7,"name":"Number","description":"","steps":["open",{"click":1}]}])");
  post(J(R"({"type":"run_workflow","id":7})"));
  ASSERT_TRUE(eventually([&] { return !seen().empty(); }));
  EXPECT_EQ(seen().at(0),
            "turn Run the saved workflow \"Number\". Carry out these steps in order, verifying each worked before "
            "moving to the next and adapting if the page differs from what a step assumes:\n1. open\n2. {\"click\":1}");

  for (const char* missing : {R"({"type":"run_workflow","id":7.0})", R"({"type":"run_workflow"})"}) {
    sink->clear();
    post(J(missing));
    ASSERT_TRUE(eventually([&] { return !page("info").empty(); })) << missing;
    EXPECT_EQ(page("info").at(0), R"({"type":"info","level":"notice","text":"That workflow no longer exists."})");
  }
}

TEST_F(LongTaskMessages, WorkflowGraphMessagesReachTheirSlots) {
  const char* messages[] = {
      R"({"type":"run_workflow_graph","id":"g1"})",
      R"({"type":"run_workflow_graph","id":"g1","startNodeId":"n2"})",
      R"({"type":"run_workflow_graph","id":"g1","startNodeId":5})",
      R"({"type":"run_workflow_node","graphId":"g1","nodeId":"n3"})",
      R"({"type":"wf_chat","graphId":"g1","text":"hi"})",
      R"({"type":"wf_eval","expr":"1+1"})",
      R"({"type":"wf_email_test","host":"mail"})",
      R"({"type":"stop_run","runId":""})",
      R"({"type":"stop_run","runId":"r9"})",
      R"({"type":"stop_work","id":""})",
  };
  std::vector<std::string> want = {
      "graph g1 <start> manual", "graph g1 n2 manual", "graph g1 <start> manual", "node g1 n3", "chat g1 hi",
      R"(eval {"type":"wf_eval","expr":"1+1"})", R"(email {"type":"wf_email_test","host":"mail"})",
      "stop graph run r9"};
  for (const char* m : messages) post(J(m));
  ASSERT_TRUE(eventually([&] { return seen().size() >= want.size(); }));
  auto got = seen();
  // The spawned ones may finish in any order.
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}

TEST_F(LongTaskMessages, StopWorkStopsTheGraphRunsFirstThenTheRun) {
  const auto id = agent::register_agent_run(*brain, agent::new_run_request(agent::RunOrigin::workflow, "Busy"));
  ASSERT_TRUE(id);
  post(bj::object{{"type", "stop_work"}, {"id", *id}});
  ASSERT_TRUE(eventually([&] { return run_stopping(*brain, *id); }));
  EXPECT_EQ(seen(), (std::vector<std::string>{"stop graphs of " + *id}));
}

}  // namespace
}  // namespace cvn::chat
