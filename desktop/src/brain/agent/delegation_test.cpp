#include "brain/agent/delegation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "brain/agent/agent_turn_test_util.hpp"
#include "brain/agent/budgets.hpp"
#include "brain/agent/loop_helpers.hpp"
#include "brain/agent/run_registry.hpp"
#include "brain/agent/sub_agent.hpp"

namespace cvn::agent {
namespace {

using namespace cvn::agent::test;

// The text of the request's system prompt and of its last user message, as
// the chat-completions dialect carries them.
std::string system_text(const RecordedRequest& r) {
  const auto body = J(r.body);
  for (const auto& m : body.at("messages").as_array())
    if (m.at("role") == "system") return json::dump(m.at("content"));
  return {};
}
std::string last_user_text(const RecordedRequest& r) {
  std::string out;
  const auto body = J(r.body);
  for (const auto& m : body.at("messages").as_array())
    if (m.at("role") == "user") out = json::dump(m.at("content"));
  return out;
}
bool offers(const RecordedRequest& r, std::string_view tool) {
  const auto body = J(r.body);
  if (!body.as_object().contains("tools")) return false;
  for (const auto& t : body.at("tools").as_array())
    if (t.at("function").at("name").as_string() == tool) return true;
  return false;
}
bool from_sub_agent(const RecordedRequest& r) { return system_text(r).find("You are a focused sub-agent working on ONE") != std::string::npos; }
bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

std::string spawn_call(std::string_view args) { return whole_answer("", {{"spawn_subagents", std::string(args)}}); }

// A turn whose tool table routes `spawn_subagents` to the delegation.
struct DelegationTest : AgentTurnTest {
  DelegationTest() {
    auto a = *agent_hooks(*brain);
    a.collect_agent_tools = [](brain::Brain&, const bj::value&) {
      return std::vector<bj::object>{
          J(R"({"name":"tiny","description":"A tiny tool","parameters":{"type":"object","properties":{}}})").as_object(),
          J(R"({"name":"spawn_subagents","description":"Delegate","parameters":{"type":"object","properties":{}}})")
              .as_object()};
    };
    auto plain = a.execute_tool_call;
    a.execute_tool_call = [plain](brain::Brain& b, providers::ToolCall call,
                                  bj::value settings) -> boost::asio::awaitable<ToolCallResult> {
      if (call.name != "spawn_subagents") {
        auto op = plain(b, std::move(call), std::move(settings));
        co_return co_await std::move(op);
      }
      auto op = delegate_to_sub_agents(b.shared_from_this(), call.args, std::move(settings));
      auto text = co_await std::move(op);
      co_return ToolCallResult{call.id, call.name, std::move(text), std::nullopt};
    };
    set_agent_hooks(*brain, std::move(a));
  }

  std::vector<RecordedRequest> sub_requests() {
    std::vector<RecordedRequest> out;
    for (auto& r : server.requests())
      if (from_sub_agent(r)) out.push_back(r);
    return out;
  }
  std::vector<RecordedRequest> main_requests() {
    std::vector<RecordedRequest> out;
    for (auto& r : server.requests())
      if (!from_sub_agent(r)) out.push_back(r);
    return out;
  }
  // The main turn's tool message as the next request carried it.
  std::string delegation_result() {
    const auto mains = main_requests();
    if (mains.size() < 2) return {};
    const auto body = J(mains[1].body);
    for (const auto& m : body.at("messages").as_array())
      if (m.at("role") == "tool") return std::string(m.at("content").as_string());
    return {};
  }
};

TEST_F(DelegationTest, TwoTasksRunAsSubAgentsAndTheirResultsReachTheNextRequest) {
  settings(R"({"stream":false})");
  server.set_responder([](const RecordedRequest& r) {
    if (from_sub_agent(r)) {
      const auto task = last_user_text(r);
      return ScriptedReply::json(200, whole_answer(contains(task, "task A") ? "Result A" : "Result B"));
    }
    if (contains(r.body, "Sub-agent results:")) return ScriptedReply::json(200, whole_answer("Done."));
    return ScriptedReply::json(200, spawn_call(R"({"tasks":[{"title":"A","instructions":"Do task A"},)"
                                               R"({"title":"  B ","instructions":"Do task B"}]})"));
  });
  chat();
  ASSERT_TRUE(eventually([&] { return turn_ended(); })) << ::testing::PrintToString(types());

  EXPECT_EQ(sub_requests().size(), 2u);
  EXPECT_EQ(delegation_result(), "Sub-agent results:\n\n## A\nResult A\n\n## B\nResult B");
  const auto starts = page("sub_agent_start");
  const auto dones = page("sub_agent_done");
  ASSERT_EQ(starts.size(), 2u);
  ASSERT_EQ(dones.size(), 2u);
  const auto first = J(starts[0]);
  EXPECT_EQ(first.at("agent"), "");
  EXPECT_EQ(first.at("title"), "A");
  EXPECT_EQ(first.at("index"), 1);
  EXPECT_EQ(first.at("count"), 2);
  EXPECT_EQ(first.at("kind"), "task");
  EXPECT_EQ(std::string(first.at("id").as_string()).rfind("sub-", 0), 0u);
  const auto done = J(dones[0]);
  EXPECT_EQ(done.at("id"), first.at("id"));
  EXPECT_EQ(done.at("text"), "Result A");
  EXPECT_EQ(done.at("steps"), 1);
  EXPECT_EQ(done.at("cutOff"), false);
  EXPECT_FALSE(done.as_object().contains("error"));
  // The sub-agent neither plans nor posts its own text.
  EXPECT_FALSE(offers(sub_requests()[0], "update_plan"));
  EXPECT_EQ(page("assistant").size(), 1u);
  // Each start comes before its end; the page saw them inside the turn.
  const auto t = types();
  EXPECT_LT(std::ranges::find(t, "sub_agent_start") - t.begin(), std::ranges::find(t, "sub_agent_done") - t.begin());
  EXPECT_LT(std::ranges::find(t, "sub_agent_done") - t.begin(), std::ranges::find(t, "turn_done") - t.begin());
}

TEST_F(DelegationTest, AChainHandsEachStepThePreviousResult) {
  settings(R"({"stream":false})");
  server.set_responder([](const RecordedRequest& r) {
    if (from_sub_agent(r)) {
      const auto task = last_user_text(r);
      if (contains(task, "Find the number")) return ScriptedReply::json(200, whole_answer("21"));
      return ScriptedReply::json(200, whole_answer(contains(task, "Double 21 now") ? "42" : "lost"));
    }
    if (contains(r.body, "Sub-agent results")) return ScriptedReply::json(200, whole_answer("Done."));
    return ScriptedReply::json(200, spawn_call(R"({"tasks":[{"instructions":"ignored"}],"chain":[)"
                                               R"({"title":"First","instructions":"Find the number"},)"
                                               R"({"instructions":"Double {previous} now"}]})"));
  });
  chat();
  ASSERT_TRUE(eventually([&] { return turn_ended(); }));
  EXPECT_EQ(delegation_result(), "Sub-agent results (chain):\n\n## First\n21\n\n## Step 2\n42");
  const auto starts = page("sub_agent_start");
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(J(starts[1]).at("kind"), "chain");
  EXPECT_EQ(J(starts[1]).at("title"), "Step 2");
}

// Two steps: the first result warns that the next reply is the last; the
// second step's calls cannot run, so one answer-only request follows.
TEST_F(DelegationTest, TheLastStepsToolCallsLeadToOneForcedFinalAnswer) {
  // OpenAI's own endpoint is the dialect that sends a tool choice of none.
  hooks([this](chat::RouterHooks& h) {
    TurnCallSettings call;
    call.endpoints.openai = server.url("");
    h.run_agent_turn = chat_turn_runner(call);
  });
  settings(R"({"provider":"openai","keys":{"openai":"k"},"models":{"openai":"gpt-x"},"stream":false,"maxSteps":2})");
  server.set_responder([](const RecordedRequest& r) {
    if (from_sub_agent(r)) {
      if (contains(system_text(r), "STEP LIMIT REACHED")) return ScriptedReply::json(200, whole_answer("Final words."));
      return ScriptedReply::json(200, whole_answer("", {{"tiny", "{}"}}));
    }
    if (contains(r.body, "Sub-agent results")) return ScriptedReply::json(200, whole_answer("Done."));
    return ScriptedReply::json(200, spawn_call(R"([{"title":"Work","instructions":"Keep working"}])"));
  });
  chat();
  ASSERT_TRUE(eventually([&] { return turn_ended(); }));
  const auto subs = sub_requests();
  ASSERT_EQ(subs.size(), 3u);
  EXPECT_TRUE(contains(system_text(subs[0]), "Step budget: at most 2 steps"));
  EXPECT_TRUE(contains(subs[1].body, "[Step budget: your NEXT reply is your LAST step"));
  const auto forced = J(subs[2].body);
  EXPECT_EQ(forced.at("tool_choice"), "none");
  EXPECT_EQ(json::dump(J(subs[1].body).at("tools")), json::dump(forced.at("tools")));
  const auto done = J(page("sub_agent_done").at(0));
  EXPECT_EQ(done.at("text"), "Final words.\n(Stopped at this agent's 2-step limit before finishing.)");
  EXPECT_EQ(done.at("steps"), 2);
  EXPECT_EQ(done.at("cutOff"), true);
}

// A sub-agent may delegate once more; the sub-agent it starts may not.
TEST_F(DelegationTest, ASubAgentOfASubAgentIsNotOfferedDelegation) {
  settings(R"({"stream":false})");
  server.set_responder([](const RecordedRequest& r) {
    const auto system = system_text(r);
    // The innermost one calls the tool it was not offered.
    if (contains(system, "cannot spawn further sub-agents"))
      return ScriptedReply::json(200, contains(r.body, "Unknown tool: spawn_subagents")
                                           ? whole_answer("inner done")
                                           : spawn_call(R"([{"instructions":"deeper still"}])"));
    if (from_sub_agent(r)) {
      if (contains(r.body, "Sub-agent results")) return ScriptedReply::json(200, whole_answer("outer done"));
      return ScriptedReply::json(200, spawn_call(R"({"tasks":[{"title":"Inner","instructions":"Go deeper"}]})"));
    }
    if (contains(r.body, "Sub-agent results")) return ScriptedReply::json(200, whole_answer("Done."));
    return ScriptedReply::json(200, spawn_call(R"({"tasks":[{"title":"Outer","instructions":"Go"}]})"));
  });
  chat();
  ASSERT_TRUE(eventually([&] { return turn_ended(); }));
  const auto subs = sub_requests();
  ASSERT_EQ(subs.size(), 4u);
  EXPECT_TRUE(offers(subs[0], "spawn_subagents"));
  EXPECT_TRUE(contains(system_text(subs[0]), "You may delegate one further level"));
  EXPECT_FALSE(offers(subs[1], "spawn_subagents"));
  EXPECT_TRUE(offers(subs[1], "tiny"));
  EXPECT_TRUE(contains(subs[2].body, "Unknown tool: spawn_subagents"));
  EXPECT_EQ(delegation_result(), "Sub-agent results:\n\n## Outer\nouter done");
  EXPECT_EQ(page("sub_agent_done").size(), 2u);
}

TEST_F(DelegationTest, NamedAgentsRunAsThemselvesAndUnknownNamesAsTheDefault) {
  store::write_local_store_value(brain->store(), "agents",
                                 J(R"([{"name":"Scout","mode":"subagent","prompt":"Be brief."}])"));
  settings(R"({"stream":false})");
  server.set_responder([](const RecordedRequest& r) {
    if (from_sub_agent(r)) {
      const bool scout = contains(system_text(r), R"(You are running as the \"Scout\" agent. Follow these agent instructions for this subtask:\nBe brief.)");
      return ScriptedReply::json(200, whole_answer(scout ? "scouted" : "plain"));
    }
    if (contains(r.body, "Sub-agent results")) return ScriptedReply::json(200, whole_answer("Done."));
    return ScriptedReply::json(200, spawn_call(R"({"tasks":[{"title":"One","instructions":"a","agent":" scout "},)"
                                               R"({"title":"Two","instructions":"b","agent":"Nobody"}]})"));
  });
  chat();
  ASSERT_TRUE(eventually([&] { return turn_ended(); }));
  EXPECT_EQ(delegation_result(),
            "Sub-agent results:\n\n## One — agent: Scout\nscouted\n\n## Two\nplain\n(Note: no agent named \"Nobody\" can "
            "take subtasks — this ran as the default sub-agent.)");
  EXPECT_EQ(J(page("sub_agent_start").at(0)).at("agent"), "Scout");
}

TEST_F(DelegationTest, ArgumentsWithoutUsableTasksStartNothing) {
  struct Case {
    const char* name;
    const char* extra;
    const char* args;
  };
  const std::vector<Case> cases = {
      {"no instructions", "{}", R"({"tasks":[{"title":"x"},{"title":"y","instructions":"   "},"text"]})"},
      {"not a list", "{}", R"({"tasks":"go"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sink->clear();
    store::write_local_store_value(brain->store(), "conv:c_1", bj::array());
    const auto extra = J(c.extra);
    auto s = J(R"({"stream":false})");
    for (const auto& [k, v] : extra.as_object()) s.as_object()[k] = v;
    settings(json::dump(s));
    const auto before = server.request_count();
    const std::string args = c.args;
    server.set_responder([args](const RecordedRequest& r) {
      if (contains(r.body, "No sub-agent tasks")) return ScriptedReply::json(200, whole_answer("Done."));
      return ScriptedReply::json(200, spawn_call(args));
    });
    chat();
    ASSERT_TRUE(eventually([&] { return turn_ended(); })) << ::testing::PrintToString(types()) << ::testing::PrintToString(page("error"));
    EXPECT_EQ(server.request_count() - before, 2u);
    EXPECT_TRUE(page("sub_agent_start").empty());
    EXPECT_EQ(json::dump(stored().at(2).at("results").at(0).at("content")), json::dump(bj::value(kNoSubtasks)));
  }
}

TEST_F(DelegationTest, WorkThePersonAskedToApproveNeverRunsUnasked) {
  settings(R"({"stream":false,"delegationApproval":"ask"})");
  server.set_responder([](const RecordedRequest& r) {
    if (contains(r.body, "did not approve")) return ScriptedReply::json(200, whole_answer("Done."));
    return ScriptedReply::json(200, spawn_call(R"([{"instructions":"go"}])"));
  });
  chat();
  ASSERT_TRUE(eventually([&] { return turn_ended(); }));
  EXPECT_EQ(server.request_count(), 2u);
  EXPECT_TRUE(sub_requests().empty());
  EXPECT_TRUE(page("sub_agent_start").empty());
  EXPECT_EQ(stored().at(2).at("results").at(0).at("content").as_string(), kDelegationNotApproved);
}

// Ten subtasks that cannot touch the screen; the settings keep at most five
// (maxSubagents 10 is stored as 5), run by four workers, never more at once.
TEST_F(DelegationTest, ThePoolRunsAtMostFourSubAgentsAtOnce) {
  std::atomic<int> running{0}, most{0}, started{0};
  auto a = *agent_hooks(*brain);
  auto delegating = a.execute_tool_call;
  a.execute_tool_call = [&, delegating](brain::Brain& b, providers::ToolCall call,
                                        bj::value settings) -> boost::asio::awaitable<ToolCallResult> {
    if (call.name != "tiny") {
      auto op = delegating(b, std::move(call), std::move(settings));
      co_return co_await std::move(op);
    }
    const int now = ++running;
    ++started;
    for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    // Held until four ran at once or every subtask has started.
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    while (most.load() < 4 && started.load() < 5) {
      timer.expires_after(std::chrono::milliseconds(1));
      co_await timer.async_wait(boost::asio::use_awaitable);
    }
    --running;
    co_return ToolCallResult{call.id, call.name, "ok", std::nullopt};
  };
  set_agent_hooks(*brain, std::move(a));
  settings(R"({"stream":false,"maxSubagents":10,"permission":"deny","maxSteps":7})");
  std::string tasks = "[";
  for (int i = 0; i < 10; ++i) tasks += std::string(i ? "," : "") + R"({"instructions":"job )" + std::to_string(i) + "\"}";
  tasks += "]";
  server.set_responder([tasks](const RecordedRequest& r) {
    if (from_sub_agent(r))
      return ScriptedReply::json(200, contains(r.body, R"("role":"tool")") ? whole_answer("ok")
                                                                            : whole_answer("", {{"tiny", "{}"}}));
    if (contains(r.body, "Sub-agent results")) return ScriptedReply::json(200, whole_answer("Done."));
    return ScriptedReply::json(200, spawn_call(tasks));
  });
  chat();
  ASSERT_TRUE(eventually([&] { return turn_ended(); }));
  EXPECT_EQ(page("sub_agent_done").size(), 5u);
  EXPECT_EQ(most.load(), 4);
  EXPECT_EQ(std::ranges::count_if(sub_requests(), [](const RecordedRequest& r) { return offers(r, "tiny"); }), 0);
}

// A stop inside the first of three screen subtasks: it ends, the others never start.
TEST_F(DelegationTest, AStopEndsTheRunningSubAgentAndStartsNoOther) {
  on_tool = [this](const providers::ToolCall&) { stop_agent_runs(*brain, RunSelector::every()); };
  settings(R"({"stream":false})");
  server.set_responder([](const RecordedRequest& r) {
    if (from_sub_agent(r)) return ScriptedReply::json(200, whole_answer("", {{"tiny", "{}"}}));
    return ScriptedReply::json(200, spawn_call(R"([{"instructions":"one"},{"instructions":"two"},{"instructions":"three"}])"));
  });
  chat();
  ASSERT_TRUE(eventually([&] { return turn_ended(); }));
  EXPECT_EQ(sub_requests().size(), 1u);
  EXPECT_EQ(page("sub_agent_start").size(), 1u);
  EXPECT_EQ(stored().at(2).at("results").at(0).at("content").as_string(),
            "Sub-agent results:\n\n## Subtask 1\n(No result.)\n\n## Subtask 2\n(No result.)\n\n## Subtask 3\n(No "
            "result.)");
  EXPECT_EQ(main_requests().size(), 1u);
}

// An agent whose daily budget is spent is refused before its first step
// only where calls are metered (a cloud price list exists).
TEST_F(DelegationTest, ASpentDailyBudgetRefusesOnlyWhereCallsAreMetered) {
  store::write_local_store_value(brain->store(), "agents",
                                 J(R"([{"name":"Scout","mode":"subagent","dailyBudgetEuro":1}])"));
  add_agent_spend(brain->store(), "scout", 1.0, today_date_text());
  settings(R"({"stream":false})");
  server.set_responder([](const RecordedRequest& r) {
    if (from_sub_agent(r)) return ScriptedReply::json(200, whole_answer("scouted"));
    if (contains(r.body, "Sub-agent results")) return ScriptedReply::json(200, whole_answer("Done."));
    return ScriptedReply::json(200, spawn_call(R"([{"instructions":"look","agent":"Scout"}])"));
  });
  const std::string refusal =
      "Not run: this agent has spent its daily budget — €1.00 of €1.00. Raise it in Settings → Agents or wait for "
      "tomorrow.";
  for (const bool metered : {false, true}) {
    SCOPED_TRACE(metered ? "metered" : "not metered");
    sink->clear();
    store::write_local_store_value(brain->store(), "conv:c_1", bj::array());
    auto a = *agent_hooks(*brain);
    a.load_cloud_model_list = [metered](brain::Brain&) -> boost::asio::awaitable<std::optional<PriceTable>> {
      if (!metered) co_return std::nullopt;
      co_return PriceTable{{"m1", ModelPrice{1, 1}}};
    };
    set_agent_hooks(*brain, std::move(a));
    const auto before = sub_requests().size();
    chat();
    ASSERT_TRUE(eventually([&] { return turn_ended(); }));
    const auto done = J(page("sub_agent_done").at(0));
    if (metered) {
      EXPECT_EQ(sub_requests().size(), before);
      EXPECT_EQ(done.at("text").as_string(), "(" + refusal + ")");
      EXPECT_EQ(done.at("error").as_string(), refusal);
      EXPECT_EQ(done.at("steps"), 0);
      EXPECT_EQ(done.at("cutOff"), true);
    } else {
      EXPECT_EQ(sub_requests().size(), before + 1);
      EXPECT_EQ(done.at("text"), "scouted");
    }
  }
}

// An employee this computer may not run is reported as not run; the others still run.
TEST_F(DelegationTest, ARefusedEmployeeDoesNotStopTheOtherSubtasks) {
  store::write_local_store_value(brain->store(), "agents",
                                 J(R"([{"name":"Clerk","mode":"subagent"},{"name":"Scout","mode":"subagent"}])"));
  auto a = *agent_hooks(*brain);
  a.check_employee_device_grant = [](brain::Brain&, const brain::AgentDefinition& agent)
      -> boost::asio::awaitable<std::optional<std::string>> {
    if (agent.key == "clerk") co_return std::string("This employee may not work on this computer.");
    co_return std::nullopt;
  };
  set_agent_hooks(*brain, std::move(a));
  settings(R"({"stream":false})");
  server.set_responder([](const RecordedRequest& r) {
    if (from_sub_agent(r)) return ScriptedReply::json(200, whole_answer("scouted"));
    if (contains(r.body, "Sub-agent results")) return ScriptedReply::json(200, whole_answer("Done."));
    return ScriptedReply::json(200, spawn_call(R"([{"title":"File","instructions":"a","agent":"Clerk"},)"
                                               R"({"title":"Look","instructions":"b","agent":"Scout"}])"));
  });
  chat();
  ASSERT_TRUE(eventually([&] { return turn_ended(); }));
  EXPECT_EQ(sub_requests().size(), 1u);
  EXPECT_EQ(delegation_result(),
            "Sub-agent results:\n\n## File — agent: Clerk\n(Not run: This employee may not work on this computer.)"
            "\n\n## Look — agent: Scout\nscouted");
  const auto done = J(page("sub_agent_done").at(0));
  EXPECT_EQ(done.at("error"), "This employee may not work on this computer.");
  EXPECT_EQ(done.at("steps"), 0);
}

// Routing asks about the subtasks that name no agent it knows; in assisted
// mode a valid pick gives the subtask to that agent, in shadow mode nothing changes.
TEST_F(DelegationTest, TheAdvisersRoutingGivesUnnamedSubtasksToAnAgent) {
  store::write_local_store_value(brain->store(), "agents", J(R"([{"name":"Scout","mode":"subagent"}])"));
  std::vector<std::string> asked;
  auto a = *agent_hooks(*brain);
  a.adviser_route_subtasks = [&](brain::Brain&, std::string, std::vector<std::string> tasks,
                                 std::vector<std::string> options,
                                 bool) -> boost::asio::awaitable<std::vector<std::optional<std::string>>> {
    asked = tasks;
    const auto scout = std::ranges::find(options, "Scout") - options.begin();
    EXPECT_LT(static_cast<std::size_t>(scout), options.size());
    // The second answer names no option.
    co_return std::vector<std::optional<std::string>>{"a" + std::to_string(scout + 1),
                                                      "a" + std::to_string(options.size() + 1)};
  };
  set_agent_hooks(*brain, std::move(a));
  server.set_responder([](const RecordedRequest& r) {
    if (from_sub_agent(r))
      return ScriptedReply::json(200, whole_answer(contains(system_text(r), "Scout") ? "by scout" : "by default"));
    if (contains(r.body, "Sub-agent results")) return ScriptedReply::json(200, whole_answer("Done."));
    return ScriptedReply::json(200, spawn_call(R"([{"title":"One","instructions":"first","agent":"Nobody"},)"
                                               R"({"title":"Two","instructions":"second"},)"
                                               R"({"title":"Three","instructions":"third","agent":"Scout"}])"));
  });
  struct Case {
    const char* mode;
    std::string result;
  };
  const std::vector<Case> cases = {
      {"assisted",
       "Sub-agent results:\n\n## One — agent: Scout\nby scout\n(Note: you named no agent that could take this, so a "
       "routing check gave it to Scout.)\n\n## Two\nby default\n\n## Three — agent: Scout\nby scout"},
      {"shadow",
       "Sub-agent results:\n\n## One\nby default\n(Note: no agent named \"Nobody\" can take subtasks — this ran as "
       "the default sub-agent.)\n\n## Two\nby default\n\n## Three — agent: Scout\nby scout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    sink->clear();
    store::write_local_store_value(brain->store(), "conv:c_1", bj::array());
    settings(std::string(R"({"stream":false,"ravikDecisions":{"agents":")") + c.mode + R"("}})");
    const auto before = server.request_count();
    chat();
    ASSERT_TRUE(eventually([&] { return turn_ended(); }));
    EXPECT_EQ(asked, (std::vector<std::string>{"first", "second"}));
    std::string result;
    const auto requests = server.requests();
    for (std::size_t i = before; i < requests.size(); ++i)
      if (!from_sub_agent(requests[i]) && contains(requests[i].body, "Sub-agent results")) {
        const auto body = J(requests[i].body);
        for (const auto& m : body.at("messages").as_array())
          if (m.at("role") == "tool") result = std::string(m.at("content").as_string());
      }
    EXPECT_EQ(result, c.result);
  }
}

TEST(DelegationRules, MaxSubagentsKeptTasksAndTitles) {
  struct Case {
    const char* settings;
    std::uint32_t max;
  };
  for (const auto& c : std::vector<Case>{{"{}", 3},
                                         {R"({"maxSubagents":0})", 0},
                                         {R"({"maxSubagents":10})", 10},
                                         {R"({"maxSubagents":"5"})", 3},
                                         {R"({"maxSubagents":-1})", 3},
                                         {R"({"maxSubagents":2.5})", 3},
                                         {R"({"maxSubagents":4.0})", 4}}) {
    SCOPED_TRACE(c.settings);
    EXPECT_EQ(read_max_subagents(J(c.settings)), c.max);
  }
  const auto list = J(R"([{"instructions":"a"},{"title":7,"instructions":"b"},{"instructions":" "},
                          {"title":null,"instructions":"c"},{"title":" T ","instructions":"d"}])");
  std::vector<std::string> titles;
  for (const auto& t : kept_subtasks(list, 10, false)) titles.push_back(std::string(t.at("title").as_string()));
  EXPECT_EQ(titles, (std::vector<std::string>{"Subtask 1", "7", "Subtask 3", "T"}));
  EXPECT_TRUE(kept_subtasks(list, 0, false).empty());
  EXPECT_EQ(kept_subtasks(list, 2, true).size(), 2u);
  EXPECT_EQ(kept_subtasks(list, 2, true).at(0).at("title"), "Step 1");
}

TEST(DelegationRules, AdviserPicksNameAnOptionByItsNumber) {
  struct Case {
    const char* answer;
    std::optional<std::size_t> pick;
  };
  for (const auto& c : std::vector<Case>{{"a1", 0},
                                         {"a+3", 2},
                                         {"a03", 2},
                                         {"a4", std::nullopt},
                                         {"a0", std::nullopt},
                                         {"a", std::nullopt},
                                         {"A1", std::nullopt},
                                         {"a1x", std::nullopt},
                                         {"a-1", std::nullopt},
                                         {"a99999999999", std::nullopt}}) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(adviser_option_pick(c.answer, 3), c.pick);
  }
}

TEST(DelegationRules, WhatTouchesTheScreen) {
  struct Case {
    const char* settings;
    std::vector<brain::PermissionRule> agent_rules;
    bool with_agent;
    bool screen;
  };
  using brain::PermissionDecision;
  const std::vector<brain::PermissionRule> no_pages = {{"*", "*", PermissionDecision::deny},
                                                       {"run_command", "*", PermissionDecision::allow}};
  const std::vector<Case> cases = {
      {"{}", {}, false, true},
      {R"({"permission":"deny"})", {}, false, false},
      {R"({"permission":{"*":"deny","run_command":"allow"}})", {}, false, true},
      {R"({"permission":{"*":"deny","run_command":"allow"},"osAutomation":"off"})", {}, false, false},
      {R"({"permission":{"*":"deny","navigate":{"example.com":"allow"}}})", {}, false, true},
      {R"({"permission":{"*":"deny","navigate":"deny"},"osAutomation":"off"})", {}, false, false},
      {R"({"permission":"deny"})", no_pages, true, true},
      {R"({"osAutomation":"off"})", no_pages, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    brain::AgentDefinition agent;
    agent.permission = c.agent_rules;
    EXPECT_EQ(task_touches_screen(c.with_agent ? &agent : nullptr, J(c.settings)), c.screen);
  }
}

TEST(SubAgentRules, StepLimitDepthPromptAndSummaries) {
  brain::AgentDefinition capped;
  capped.steps = 500;
  struct Case {
    const char* settings;
    const brain::AgentDefinition* agent;
    std::uint32_t steps;
  };
  for (const auto& c : std::vector<Case>{{R"({"maxSteps":20})", nullptr, 8},
                                         {R"({"maxSteps":0})", nullptr, 8},
                                         {R"({"maxSteps":2.5})", nullptr, 8},
                                         {R"({"maxSteps":3})", nullptr, 3},
                                         {R"({"maxSteps":"3"})", nullptr, 8},
                                         {R"({"maxSteps":3})", &capped, 120}}) {
    SCOPED_TRACE(c.settings);
    EXPECT_EQ(sub_agent_step_limit(J(c.settings), c.agent), c.steps);
  }
  EXPECT_EQ(sub_agent_depth(J("{}")), 1u);
  EXPECT_EQ(sub_agent_depth(J(R"({"_subDepth":1})")), 2u);
  EXPECT_EQ(sub_agent_depth(J(R"({"_subDepth":-2})")), 1u);
  EXPECT_EQ(sub_agent_depth(J(R"({"_subDepth":"1"})")), 1u);

  EXPECT_TRUE(sub_agent_prompt_tail(2, 1, nullptr).ends_with("\n\nStep budget: one reply. Answer directly."));
  EXPECT_TRUE(sub_agent_prompt_tail(2, 1, nullptr).starts_with("\n\nYou are a focused sub-agent working on ONE "
                                                               "delegated subtask. You cannot spawn"));
  brain::AgentDefinition writer;
  writer.name = "Copy  Writer";
  writer.prompt = std::string(9000, 'x');
  const auto tail = sub_agent_prompt_tail(1, 4, &writer);
  EXPECT_TRUE(contains(tail, "You are running as the \"Copy Writer\" agent. Follow these agent instructions for this "
                             "subtask:\n" + std::string(8000, 'x')));
  EXPECT_FALSE(contains(tail, std::string(8001, 'x')));

  EXPECT_EQ(json::dump(summarize_delegated_task(J(R"({"title":"  A\n long   title ","agent":"  "})"))),
            R"({"title":"A long title","agent":"default sub-agent"})");
  EXPECT_EQ(json::dump(summarize_delegated_task(J(R"({"title":5,"agent":" Scout "})"))),
            R"({"title":"5","agent":"Scout"})");
  EXPECT_EQ(summarize_delegated_task(J(R"({"title":")" + std::string(100, 'y') + "\"}")).at("title").as_string().size(),
            80u);
}

TEST(SubAgentRules, CallCostTakesTheServingModelAndTheChatGptPrices) {
  PricingSettings normal;
  normal.models["m1"] = ModelPrice{1'000'000, 0};
  normal.models["gpt"] = ModelPrice{1'000'000, 0};
  PricingSettings chatgpt;
  providers::ModelReply answer;
  answer.reply_usage = J(R"({"prompt_tokens":2,"completion_tokens":0})");
  // Served by another model: it is the one priced.
  answer.served_by = "custom/m1";
  auto priced = subagent_call_cost(answer, "claude", "other", J("{}"), normal, chatgpt, nullptr);
  EXPECT_EQ(priced.model, "m1");
  EXPECT_EQ(priced.cost, 2.0);
  // OpenAI through the ChatGPT sign-in takes the second prices (none here).
  answer.served_by = std::nullopt;
  priced = subagent_call_cost(answer, "openai", "gpt", J(R"({"openaiAuth":"chatgpt"})"), normal, chatgpt, nullptr);
  EXPECT_EQ(priced.cost, 0.0);
  EXPECT_EQ(priced.status, CostStatus::unknown);
  priced = subagent_call_cost(answer, "openai", "gpt", J("{}"), normal, chatgpt, nullptr);
  EXPECT_EQ(priced.cost, 2.0);
}

}  // namespace
}  // namespace cvn::agent
