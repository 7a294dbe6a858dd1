#include "brain/agent/agent_turn.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "brain/agent/agent_hooks.hpp"
#include "brain/agent/agent_turn_test_util.hpp"
#include "brain/agent/run_context.hpp"
#include "brain/tools/confirmation_cards.hpp"
#include "brain/agent/run_registry.hpp"
#include "brain/agent/turn_follow_ups.hpp"
#include "brain/chat/router_test_util.hpp"
#include "brain/providers/client_registry.hpp"
#include "brain/providers/openai_stream.hpp"
#include "common/json.hpp"
#include "store/shortcuts.hpp"
#include "support/http_test_server.hpp"
#include "support/json_literal.hpp"

namespace cvn::agent {
namespace {

using namespace cvn::agent::test;

TEST_F(AgentTurnTest, StreamedTextAToolCallAndTheFinalAnswer) {
  server.enqueue(ScriptedReply::sse(stream_events({"Let me ", "check."}, {{"tiny", R"({"n":1})"}})));
  server.enqueue(ScriptedReply::sse(stream_events({"All done."})));
  chat();
  ASSERT_TRUE(eventually([&] { return turn_ended(); }));

  EXPECT_EQ(types(), (std::vector<std::string>{"running", "budget", "plan", "assistant_delta", "assistant_delta",
                                               "thinking_done", "assistant_done", "assistant_delta", "thinking_done",
                                               "assistant_done", "done", "turn_done", "running"}));
  EXPECT_EQ(page("assistant_done").at(0), R"({"type":"assistant_done","text":"Let me check.","agent":"build","conv":"c_1"})");
  EXPECT_EQ(page("running").back(), R"({"type":"running","value":false,"conv":"c_1"})");
  EXPECT_EQ(tools_seen(), (std::vector<std::string>{R"(tiny {"n":1})"}));

  const auto records = stored();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].at("role"), "user");
  EXPECT_EQ(records[0].at("text"), "Hello");
  EXPECT_EQ(records[1].at("role"), "assistant");
  EXPECT_TRUE(records[1].at("timing").at("firstMs").is_number());
  EXPECT_EQ(records[1].at("timing").at("models"), 1);
  EXPECT_EQ(records[2].at("role"), "tool");
  EXPECT_EQ(json::dump(records[2].at("results")), R"([{"id":"call_0","name":"tiny","content":"tiny ran"}])");
  EXPECT_EQ(records[2].at("timing").at("toolMs").as_array().size(), 1u);
  EXPECT_EQ(records[3].at("text"), "All done.");

  // The second request carries the tool's result and the offered tool.
  ASSERT_EQ(server.request_count(), 2u);
  const auto second = J(server.requests().at(1).body);
  EXPECT_NE(json::dump(second.at("messages")).find("tiny ran"), std::string::npos);
  EXPECT_EQ(second.at("tools").at(0).at("function").at("name"), "tiny");
}

TEST_F(AgentTurnTest, WithoutStreamingTheAnswersArePostedWhole) {
  settings(R"({"stream":false})");
  server.enqueue(ScriptedReply::json(200, whole_answer("", {{"tiny", "{}"}})));
  server.enqueue(ScriptedReply::json(200, whole_answer("Finished.")));
  chat();
  ASSERT_TRUE(eventually([&] { return turn_ended(); }));
  EXPECT_EQ(types(), (std::vector<std::string>{"running", "budget", "plan", "assistant", "done", "turn_done",
                                               "running"}));
  EXPECT_EQ(page("assistant").at(0), R"({"type":"assistant","text":"Finished.","agent":"build","conv":"c_1"})");
  const auto records = stored();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_TRUE(records[1].at("timing").at("firstMs").is_null());
}

TEST_F(AgentTurnTest, AMissingKeyIsOneErrorAndNothingElse) {
  settings(R"({"provider":"claude"})");
  chat();
  ASSERT_TRUE(eventually([&] { return !page("error").empty() && !any_agent_runs(*brain); }));
  EXPECT_EQ(types(), (std::vector<std::string>{"error"}));
  EXPECT_NE(page("error").at(0).find("No API key set for"), std::string::npos);
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(AgentTurnTest, AnEmployeeThisComputerMayNotRunIsOneErrorAndNothingElse) {
  std::atomic<int> refreshes{0};
  auto a = *agent_hooks(*brain);
  a.check_employee_device_grant = [](brain::Brain&,
                                     const brain::AgentDefinition& agent) -> boost::asio::awaitable<std::optional<std::string>> {
    EXPECT_EQ(agent.key, "build");
    co_return std::string(kEmployeeCheckFailed);
  };
  a.refresh_employee_grants = [&](brain::Brain&) { ++refreshes; };
  set_agent_hooks(*brain, std::move(a));
  chat();
  ASSERT_TRUE(eventually([&] { return !page("error").empty() && !any_agent_runs(*brain); }));
  EXPECT_EQ(types(), (std::vector<std::string>{"error"}));
  EXPECT_EQ(J(page("error").at(0)).at("error").as_string(), kEmployeeCheckFailed);
  EXPECT_EQ(refreshes.load(), 1);
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(AgentTurnTest, AFailedStreamIsWithdrawnAndRetriedOnceWithoutStreaming) {
  auto broken = ScriptedReply::sse(stream_events({"Half an ", "answer"}));
  broken.reset_after_pieces = 1;
  server.enqueue(broken);
  server.set_responder([](const RecordedRequest& r) {
    if (J(r.body).as_object().contains("stream") && J(r.body).at("stream") == true)
      return ScriptedReply::json(500, R"({"error":{"message":"boom"}})");
    return ScriptedReply::json(200, whole_answer("Recovered."));
  });
  chat();
  ASSERT_TRUE(eventually([&] { return turn_ended(); })) << ::testing::PrintToString(types()) << server.request_count() << ::testing::PrintToString(page("info"));
  const auto t = types();
  ASSERT_TRUE(std::ranges::find(t, "assistant_delta_cancel") != t.end());
  EXPECT_EQ(page("assistant").at(0), R"({"type":"assistant","text":"Recovered.","agent":"build","conv":"c_1"})");
  EXPECT_TRUE(page("error").empty());
}

TEST_F(AgentTurnTest, AStopDuringAStalledStreamEndsWithoutAnError) {
  auto stalled = ScriptedReply::sse(stream_events({"never shown"}));
  stalled.stall_after_head = std::chrono::seconds(30);
  server.enqueue(stalled);
  chat();
  ASSERT_TRUE(server.wait_for_requests(1));
  ASSERT_TRUE(eventually([&] { return any_agent_runs(*brain); }));
  stop_agent_runs(*brain, RunSelector::every());
  ASSERT_TRUE(eventually([&] { return turn_ended(); }));
  EXPECT_EQ(page("info").back(), R"({"type":"info","text":"Stopped."})");
  EXPECT_TRUE(page("error").empty());
  EXPECT_EQ(page("running").back(), R"({"type":"running","value":false,"conv":"c_1"})");
  EXPECT_EQ(server.request_count(), 1u);
}

// Anthropic's dialect streams reasoning apart from text: a failure after
// reasoning only closes the reasoning and withdraws nothing.
TEST_F(AgentTurnTest, ReasoningOnlyThenAFailureClosesTheReasoningWithoutACancel) {
  hooks([this](chat::RouterHooks& h) {
    TurnCallSettings call;
    call.endpoints.anthropic = server.url("");
    h.run_agent_turn = chat_turn_runner(call);
  });
  settings(R"({"provider":"claude","keys":{"claude":"k"},"models":{"claude":"claude-x"}})");
  const auto data = [](std::string json) { return "data: " + json + "\n\n"; };
  auto thinking = ScriptedReply::sse(
      {data(R"({"type":"message_start","message":{"id":"m","usage":{"input_tokens":1}}})"),
       data(R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":""}})"),
       data(R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"hmm"}})"),
       data(R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":" more"}})")});
  thinking.reset_after_pieces = 3;
  server.enqueue(thinking);
  server.set_responder([](const RecordedRequest&) {
    return ScriptedReply::json(400, R"({"type":"error","error":{"type":"invalid_request_error","message":"bad"}})");
  });
  chat();
  ASSERT_TRUE(eventually([&] { return turn_ended(); })) << ::testing::PrintToString(types()) << server.request_count() << ::testing::PrintToString(page("info"));
  const auto t = types();
  EXPECT_TRUE(std::ranges::find(t, "thinking_delta") != t.end());
  EXPECT_TRUE(std::ranges::find(t, "thinking_done") != t.end());
  EXPECT_TRUE(std::ranges::find(t, "assistant_delta_cancel") == t.end());
  EXPECT_EQ(page("error").size(), 1u);
}

TEST_F(AgentTurnTest, TheStepLimitWarnsAndMakesNoFurtherRequest) {
  settings(R"({"maxSteps":2,"stream":false})");
  server.set_responder([](const RecordedRequest&) { return ScriptedReply::json(200, whole_answer("", {{"tiny", "{}"}})); });
  chat();
  ASSERT_TRUE(eventually([&] { return turn_ended(); }));
  EXPECT_EQ(server.request_count(), 2u);
  EXPECT_EQ(page("info").back(),
            R"({"type":"info","text":"Reached the step limit (2 actions). Type \"continue\" to keep going, or raise the limit in Settings → Behavior.","level":"warn"})");
  // Both batches were stored before the warning.
  EXPECT_EQ(stored().back().at("role"), "tool");
}

TEST_F(AgentTurnTest, AStopDuringTheFirstCallAnswersTheLaterOnesAsStopped) {
  settings(R"({"stream":false})");
  server.enqueue(ScriptedReply::json(200, whole_answer("", {{"tiny", R"({"a":1})"}, {"tiny", R"({"a":2})"}, {"tiny", R"({"a":3})"}})));
  on_tool = [this](const providers::ToolCall&) { stop_agent_runs(*brain, RunSelector::every()); };
  chat();
  ASSERT_TRUE(eventually([&] { return turn_ended(); }));
  EXPECT_EQ(tools_seen().size(), 1u);
  const auto tool = stored().at(2);
  EXPECT_EQ(json::dump(tool.at("results")),
            R"([{"id":"call_0","name":"tiny","content":"tiny ran"},{"id":"call_1","name":"tiny","content":"Stopped by the user."},{"id":"call_2","name":"tiny","content":"Stopped by the user."}])");
  EXPECT_EQ(tool.at("timing").at("toolMs").at(1), 0);
  EXPECT_EQ(tool.at("timing").at("toolMs").at(2), 0);
  EXPECT_EQ(page("info").back(), R"({"type":"info","text":"Stopped."})");
  EXPECT_TRUE(page("error").empty());
  EXPECT_EQ(server.request_count(), 1u);
}

// Metering needs the cloud: its price list comes through the slot and its
// token through the test's own client table.
TEST_F(AgentTurnTest, AnAnswerCostingMoreThanTheTaskBudgetEndsTheTurnBeforeTheNextStep) {
  providers::ProviderClientTable clients;
  providers::OpenAiCallSettings openai;
  openai.cloud_token = [](const providers::ModelCallEnv&) -> boost::asio::awaitable<Result<std::string>> {
    co_return std::string("device-token");
  };
  clients.set(providers::ClientKind::openai_compatible, providers::openai_compatible_client_row(std::move(openai)));
  hooks([&](chat::RouterHooks& h) {
    TurnCallSettings call;
    call.endpoints.cloud = server.url("");
    call.clients = &clients;
    h.run_agent_turn = chat_turn_runner(call);
  });
  auto a = *agent_hooks(*brain);
  a.load_cloud_model_list = [](brain::Brain&) -> boost::asio::awaitable<std::optional<PriceTable>> {
    co_return PriceTable{{"m1", ModelPrice{100'000, 0}}};  // 6 prompt tokens cost 0.60
  };
  set_agent_hooks(*brain, std::move(a));
  store::write_local_store_value(brain->store(), "cloudSession", J(R"({"accessToken":"t"})"));
  settings(R"({"provider":"cloud","models":{"cloud":"m1"},"taskBudgetEuro":0.5,"stream":false})");
  auto answer = J(whole_answer("", {{"tiny", "{}"}}));
  answer.as_object()["model"] = "m1";
  answer.as_object()["usage"] = J(R"({"prompt_tokens":6,"completion_tokens":0})");
  server.enqueue(ScriptedReply::json(200, json::dump(answer)));
  chat();
  ASSERT_TRUE(eventually([&] { return turn_ended(); })) << ::testing::PrintToString(types());
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests().at(0).header("Authorization"), "Bearer device-token");
  const auto budgets = page("budget");
  ASSERT_EQ(budgets.size(), 2u);
  EXPECT_EQ(J(budgets.back()).at("spentEuro").to_number<double>(), 0.6);
  EXPECT_EQ(J(budgets.back()).at("metered"), true);
  EXPECT_EQ(page("info").back(),
            R"({"type":"info","text":"Task budget reached (€0.60 of €0.50). Stopped before the next step — raise the budget in Settings → Behavior to continue.","level":"warn"})");
}

TEST_F(AgentTurnTest, AnUnregisteredToolAnswersAsUnknown) {
  AgentHooks none;
  set_agent_hooks(*brain, none);
  settings(R"({"stream":false})");
  server.enqueue(ScriptedReply::json(200, whole_answer("", {{"nope", "{}"}})));
  server.enqueue(ScriptedReply::json(200, whole_answer("ok")));
  chat();
  ASSERT_TRUE(eventually([&] { return turn_ended(); }));
  EXPECT_EQ(json::dump(stored().at(2).at("results")),
            R"([{"id":"call_0","name":"nope","content":"Unknown tool: nope"}])");
  EXPECT_FALSE(J(server.requests().at(0).body).as_object().contains("tools"));
}

}  // namespace
}  // namespace cvn::agent

namespace cvn::agent {
namespace {

using namespace cvn::agent::test;

// Changing calls (the tool counts itself as a successful acting call), then
// answers without tools: how many finish checks the turn adds.
TEST_F(AgentTurnTest, FinishChecksFollowNewChangesAtMostTwice) {
  struct Case {
    const char* name;
    const char* extra;
    std::vector<bool> answers;  // true: a tool call, false: a plain answer
    std::size_t checks;
  };
  const std::vector<Case> cases = {
      {"once", "{}", {true, false, false}, 1},
      {"twice", "{}", {true, false, true, false, false}, 2},
      {"never a third", "{}", {true, false, true, false, true, false}, 2},
      {"switched off", R"({"finishCheck":false})", {true, false}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sink->clear();
    store::write_local_store_value(brain->store(), "conv:c_1", bj::array());
    settings(std::string(R"({"stream":false,)") + (std::string(c.extra) == "{}" ? "" : R"("finishCheck":false,)") +
             R"("maxSteps":20})");
    on_tool = [this](const providers::ToolCall&) { count_run_tool_call(*brain); };
    const auto before = server.request_count();
    for (bool tool : c.answers)
      server.enqueue(ScriptedReply::json(200, tool ? whole_answer("", {{"tiny", "{}"}}) : whole_answer("Done.")));
    chat();
    ASSERT_TRUE(eventually([&] { return turn_ended(); }));
    EXPECT_EQ(page("check").size(), c.checks);
    EXPECT_EQ(server.request_count() - before, c.answers.size());
    std::size_t stored_checks = 0;
    for (const auto& m : stored())
      if (m.as_object().contains("check")) ++stored_checks;
    EXPECT_EQ(stored_checks, c.checks);
  }
}

TEST_F(AgentTurnTest, WithAutoSwitchFiveIdenticalClicksEndTheTurn) {
  settings(R"({"stream":false,"autoSwitch":{"enabled":true},"humanize":false})");
  std::vector<std::pair<std::string, std::string>> clicks(5, {"click", R"({"ref":3})"});
  server.enqueue(ScriptedReply::json(200, whole_answer("", clicks)));
  chat();
  ASSERT_TRUE(eventually([&] { return turn_ended(); }));
  EXPECT_EQ(tools_seen().size(), 5u);
  EXPECT_EQ(page("info").back(),
            R"({"type":"info","text":"Stopped: the same action ran 5 times without getting anywhere. Auto-switch keeps a task going, but not round in a loop — say how to proceed, or type \"continue\".","level":"warn"})");
  EXPECT_EQ(stored().back().at("role"), "tool");
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_EQ(page("model_route").size(), 1u);
}

// What the end of a turn hands on, recorded by the test's hooks.
struct TurnEndTest : AgentTurnTest {
  std::vector<std::string> ends;
  std::mutex ends_mu;
  void note(std::string s) {
    std::lock_guard lk(ends_mu);
    ends.push_back(std::move(s));
  }
  std::vector<std::string> noted() {
    std::lock_guard lk(ends_mu);
    return ends;
  }
  TurnEndTest() {
    auto a = *agent_hooks(*brain);
    a.distill_turn_memory = [this](std::shared_ptr<brain::Brain>, std::string conv,
                                   std::string text) -> boost::asio::awaitable<void> {
      note("memory " + conv + " " + text);
      co_return;
    };
    a.offer_long_task = [this](brain::Brain&, const std::string& conv, bool limit, const bj::value&) {
      note("offer " + conv + (limit ? " limit" : ""));
    };
    a.run_queued_workflow = [this](std::shared_ptr<brain::Brain>, bj::object graph, std::string node,
                                   std::string run_id) -> boost::asio::awaitable<std::optional<std::string>> {
      note("workflow " + std::string(graph.at("id").as_string()) + " " + node + " " + run_id.substr(0, 1));
      co_return std::optional<std::string>("That workflow is already running.");
    };
    set_agent_hooks(*brain, std::move(a));
    store::write_local_store_value(
        brain->store(), "workflowGraphs",
        J(R"([{"id":"g1","name":"Morning","nodes":[{"id":"n0","type":"trigger.manual"},{"id":"n1","type":"trigger.chat"}]}])"));
  }
};

TEST_F(TurnEndTest, AFinishedTurnDistilsMemoryAndMayOfferALongTask) {
  settings(R"({"stream":false})");
  server.enqueue(ScriptedReply::json(200, whole_answer("Hi.")));
  chat("Remember this");
  ASSERT_TRUE(eventually([&] { return turn_ended() && noted().size() == 2; }));
  auto n = noted();
  std::ranges::sort(n);
  EXPECT_EQ(n, (std::vector<std::string>{"memory c_1 Remember this", "offer c_1"}));
}

TEST_F(TurnEndTest, AStoppedTurnStartsNoMemoryTaskAndTheStepLimitReachesTheOffer) {
  settings(R"({"stream":false,"maxSteps":1})");
  server.enqueue(ScriptedReply::json(200, whole_answer("", {{"tiny", "{}"}})));
  chat();
  ASSERT_TRUE(eventually([&] { return turn_ended() && noted().size() == 2; }));
  EXPECT_EQ(std::ranges::count(noted(), "offer c_1 limit"), 1);

  sink->clear();
  server.enqueue(ScriptedReply::json(200, whole_answer("", {{"tiny", "{}"}})));
  on_tool = [this](const providers::ToolCall&) { stop_agent_runs(*brain, RunSelector::every()); };
  {
    std::lock_guard lk(ends_mu);
    ends.clear();
  }
  chat();
  ASSERT_TRUE(eventually([&] { return turn_ended() && !noted().empty(); }));
  for (const auto& e : noted()) EXPECT_EQ(e.rfind("memory", 0), std::string::npos) << e;
}

TEST_F(TurnEndTest, QueuedWorkflowRunsAreLookedUpAndTaughtOnesNeverRunUnasked) {
  struct Case {
    const char* name;
    QueuedWorkflowRun queued;
    std::optional<bool> approve;  // the answer to the routine's card; none: no card
    std::string info;             // the notice posted, empty: none
    std::string recorded;         // what reached the workflow hook, empty: nothing
  };
  const std::vector<Case> cases = {
      {"deleted graph", {"gone", "Old", false, "chat", std::nullopt}, std::nullopt, "That workflow no longer exists.",
       ""},
      {"taught routine declined", {"g1", "Morning", true, "chat", std::nullopt}, false,
       "\"Morning\" did not run: you did not approve it.", ""},
      {"taught routine approved", {"g1", "Morning", true, "chat", std::nullopt}, true,
       "That workflow is already running.", "workflow g1 n1 r"},
      {"plain run", {"g1", "Morning", false, "chat", std::nullopt}, std::nullopt, "That workflow is already running.",
       "workflow g1 n1 r"},
  };
  settings(R"({"stream":false})");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sink->clear();
    {
      std::lock_guard lk(ends_mu);
      ends.clear();
    }
    queue_workflow_run(*brain, c.queued);
    server.enqueue(ScriptedReply::json(200, whole_answer("Hi.")));
    chat();
    if (c.approve) {
      ASSERT_TRUE(eventually([&] { return !page("confirm").empty(); }));
      const auto card = J(page("confirm").back());
      EXPECT_EQ(json::dump(card.at("action")),
                R"({"name":"run_workflow","label":"Run the routine you taught: Morning",)"
                R"("args":{"graphId":"g1","name":"Morning"}})");
      EXPECT_EQ(card.at("host"), "teach");
      EXPECT_EQ(card.at("ttlMs"), 240000);
      EXPECT_TRUE(tools::resolve_tool_approval(*brain, std::string(card.at("id").as_string()),
                                               {.approved = *c.approve}, "local"));
    }
    ASSERT_TRUE(eventually([&] { return turn_ended() && noted().size() >= 2; }));
    const auto infos = page("info");
    ASSERT_FALSE(infos.empty());
    EXPECT_NE(infos.back().find(json::dump(bj::value(c.info))), std::string::npos) << infos.back();
    const auto n = noted();
    const bool ran = std::ranges::find(n, c.recorded) != n.end();
    EXPECT_EQ(ran, !c.recorded.empty());
    EXPECT_FALSE(take_queued_workflow_run(*brain));
  }
}

}  // namespace
}  // namespace cvn::agent
