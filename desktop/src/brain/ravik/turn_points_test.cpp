// Ravik's decision points inside real agent turns, with the model and the
// cloud each played by a loopback server.
#include <gtest/gtest.h>

#include <mutex>

#include "brain/agent/agent_turn_test_util.hpp"
#include "brain/agent/step_notes.hpp"
#include "brain/ravik/decision_log.hpp"
#include "brain/ravik/turn_points.hpp"
#include "common/ids.hpp"
#include "support/run_sync.hpp"

namespace cvn::ravik {
namespace {

using namespace cvn::agent::test;
using agent::AgentHooks;
using agent::ToolCallResult;

struct RavikTurnTest : AgentTurnTest {
  cvn::test::ScriptedHttpServer cloud;
  std::function<std::string(const providers::ToolCall&)> tool_answer = [](const providers::ToolCall& c) {
    return c.name + " ran";
  };

  RavikTurnTest() {
    auto a = *agent::agent_hooks(*brain);
    a.collect_agent_tools = [](brain::Brain&, const bj::value&) {
      std::vector<bj::object> out;
      for (const char* name : {"read_page", "click", "list_windows"})
        out.push_back(bj::object{{"name", name},
                                 {"description", "A page tool. It acts on the page."},
                                 {"parameters", J(R"({"type":"object","properties":{}})")}});
      return out;
    };
    a.execute_tool_call = [this](brain::Brain&, providers::ToolCall call,
                                 bj::value) -> boost::asio::awaitable<ToolCallResult> {
      {
        std::lock_guard lk(mu);
        tool_calls_seen.push_back(call.id.substr(0, 6) + " " + call.name);
      }
      co_return ToolCallResult{call.id, call.name, tool_answer(call), std::nullopt};
    };
    fill_adviser_hooks(a);
    agent::set_agent_hooks(*brain, std::move(a));
    store->set_storage_value("cloudSession",
                             bj::object{{"accessToken", "tok"},
                                        {"expiresAt", static_cast<std::int64_t>(common::now_unix_millis()) + 3'600'000}});
  }
  ~RavikTurnTest() override { runtime.stop(); }

  void ravik_settings(std::string_view decisions, std::string_view extra = "") {
    settings(std::string(R"({"stream":false,"cloud":{"baseUrl":")") + cloud.url("") + R"("},"ravikDecisions":)" +
             std::string(decisions) + std::string(extra) + "}");
  }
  void reset() {
    sink->clear();
    store::write_local_store_value(brain->store(), "conv:c_1", bj::array());
    std::lock_guard lk(mu);
    tool_calls_seen.clear();
  }
  std::vector<bj::value> messages_of(std::string_view type) {
    std::vector<bj::value> out;
    for (const auto& m : page(type)) out.push_back(J(m));
    return out;
  }
  std::vector<std::string> outcomes() {
    std::vector<std::string> out;
    for (const auto& m : messages_of("decision_outcome")) out.emplace_back(m.at("outcome").as_string());
    return out;
  }
};

std::string first_tool_answer(std::string_view choice) {
  return json::dump(bj::object{
      {"answers", bj::array{bj::object{{"question", "first"},
                                       {"choice", choice},
                                       {"probabilities", bj::object{{"read_page", choice == "read_page" ? 0.97 : 0.01},
                                                    {"click", 0.01},
                                                    {"list_windows", choice == "list_windows" ? 0.97 : 0.01},
                                                    {"none", 0.01}}}}}},
      {"prompt_version", "p1"}});
}

TEST_F(RavikTurnTest, AnAssistedFirstToolIsPreparedAndRun) {
  ravik_settings(R"({"tools":"assisted"})");
  cloud.enqueue(ScriptedReply::json(200, first_tool_answer("read_page")));
  server.enqueue(ScriptedReply::json(200, whole_answer("Done.")));
  chat("Read the page for me");
  ASSERT_TRUE(eventually([&] { return turn_ended(); }));
  EXPECT_EQ(tools_seen(), std::vector<std::string>{"ravik- read_page"});
  const auto asked = J(cloud.requests().at(0).body);
  EXPECT_EQ(asked.at("questions").at(0).at("id"), "first");
  EXPECT_EQ(asked.at("questions").at(0).at("candidates").as_array().size(), 3u);
  EXPECT_EQ(asked.at("subjects").at(0).at("text"), "Read the page for me");
  const auto records = stored();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[1].at("prepared").at("by"), "ravik");
  EXPECT_EQ(records[1].at("toolCalls").at(0).at("args"), bj::object{});
  const auto entries = messages_of("decision");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].at("action"), "prepared");
  EXPECT_EQ(entries[0].at("options"), 4);
  EXPECT_EQ(entries[0].at("step"), 0);
  EXPECT_EQ(entries[0].at("id"), records[1].at("prepared").at("decision"));
  // Run, it is settled: the reply does not settle it again, the turn's end does not end it.
  ASSERT_TRUE(eventually([&] {
    const auto log = store::read_local_store_value(brain->store(), "ravikDecisionLog");
    return log.is_array() && log.as_array().size() == 2;
  }));
  EXPECT_EQ(outcomes(), std::vector<std::string>{"executed"});
}

TEST_F(RavikTurnTest, APreparedToolTheRulesWouldAskForIsNotRun) {
  // A desktop tool needs `osAutomation` "auto" as well as the rules' allow.
  ravik_settings(R"({"tools":"assisted"})", R"(,"osAutomation":"ask")");
  cloud.enqueue(ScriptedReply::json(200, first_tool_answer("list_windows")));
  server.enqueue(ScriptedReply::json(200, whole_answer("Done.")));
  chat("Read the page for me");
  ASSERT_TRUE(eventually([&] { return turn_ended(); }));
  EXPECT_TRUE(tools_seen().empty());
  // Not run, so it stays pending and the plain answer settles it.
  ASSERT_TRUE(eventually([&] { return outcomes().size() == 2; }));
  EXPECT_EQ(outcomes(), (std::vector<std::string>{"not_run:needs_approval", "answered"}));
}

TEST_F(RavikTurnTest, ShadowFirstToolOnlyLogs) {
  ravik_settings(R"({"tools":"shadow"})");
  cloud.enqueue(ScriptedReply::json(200, first_tool_answer("read_page")));
  server.enqueue(ScriptedReply::json(200, whole_answer("Done.")));
  chat("Read the page for me");
  ASSERT_TRUE(eventually([&] { return turn_ended(); }));
  EXPECT_TRUE(tools_seen().empty());
  ASSERT_TRUE(eventually([&] { return messages_of("decision").size() == 1; }));
  EXPECT_EQ(messages_of("decision")[0].at("action"), "advice");
  EXPECT_EQ(messages_of("decision")[0].at("mode"), "shadow");
}

// What an observation does to a failed result, by mode, tool and answer.
TEST_F(RavikTurnTest, ObservationsChangeTheResultOnlyWhenAssisted) {
  const std::string retried(agent::adviser_verdict_note(agent::AdviserVerdict::retried));
  const std::string check(agent::adviser_verdict_note(agent::AdviserVerdict::gather_evidence));
  auto answer = [](const char* extra) {
    return std::string(R"({"answers":[{"question":"next")") + extra + "}]}";
  };
  const char* safe_retry =
      R"(,"choice":"safe_retry","probabilities":{"continue":0.01,"gather_evidence":0.01,"safe_retry":0.96,"llm_fallback":0.01,"blocked":0.01})";
  struct Case {
    const char* name;
    const char* mode;
    const char* tool;
    std::string cloud_answer;
    std::vector<std::string> calls;
    std::string stored;
    const char* action;
    std::vector<std::string> outcomes;
  };
  const std::vector<Case> cases = {
      {"safe retry of a read", "assisted", "read_page", answer(safe_retry), {"call_0 read_page", "call_0 read_page"},
       retried + "\n\nread_page ran", "retried", {"retry_succeeded"}},
      {"effect probability 0.5 on a click", "assisted", "click", answer(R"(,"effect_probability":0.5)"),
       {"call_0 click"}, check + "\n\nError: no answer", "noted", {"other_action"}},
      {"effect probability 0.49 on a click", "assisted", "click", answer(R"(,"effect_probability":0.49)"),
       {"call_0 click"}, "Error: no answer", "advice", {"other_action"}},
      {"shadow leaves the result", "shadow", "read_page", answer(safe_retry), {"call_0 read_page"},
       "Error: no answer", "advice", {"other_action"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    // The same failure asked again would be answered from the cache.
    ravik_client(*brain).state = RavikClientState{};
    ravik_settings(std::string(R"({"observations":")") + c.mode + R"("})");
    tool_answer = [](const providers::ToolCall& call) {
      const bool again = call.args.is_object() && call.args.as_object().contains("again");
      return call.id.ends_with("-retry") || again ? call.name + " ran" : std::string("Error: no answer");
    };
    const auto before = cloud.request_count();
    cloud.enqueue(ScriptedReply::json(200, c.cloud_answer));
    server.enqueue(ScriptedReply::json(200, whole_answer("", {{c.tool, "{}"}})));
    server.enqueue(ScriptedReply::json(200, whole_answer("", {{"read_page", R"({"again":true})"}})));
    server.enqueue(ScriptedReply::json(200, whole_answer("Done.")));
    chat();
    ASSERT_TRUE(eventually([&] { return turn_ended(); }));
    EXPECT_EQ(stored().at(2).at("results").at(0).at("content").as_string(), c.stored);
    ASSERT_TRUE(eventually([&] { return messages_of("decision").size() == 1; })) << ::testing::PrintToString(page());
    const auto entry = messages_of("decision")[0];
    EXPECT_EQ(entry.at("purpose"), "observation");
    EXPECT_EQ(entry.at("action"), c.action);
    EXPECT_EQ(entry.at("tool"), c.tool);
    EXPECT_EQ(entry.at("options"), 5);
    const auto asked = J(cloud.requests().at(before).body);
    EXPECT_EQ(asked.at("questions").at(0).at("facts").at("read_only"), std::string_view(c.tool) == "read_page");
    ASSERT_TRUE(eventually([&] { return outcomes().size() >= c.outcomes.size(); }));
    auto got = outcomes();
    got.resize(std::min(got.size(), c.outcomes.size()));
    EXPECT_EQ(got, c.outcomes);
    const auto seen = tools_seen();
    ASSERT_GE(seen.size(), c.calls.size());
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(c.calls.size())),
              c.calls);
  }
}

TEST_F(RavikTurnTest, TheThirteenthDecisionOfAContextIsNotAsked) {
  ravik_settings(R"({"tools":"assisted"})");
  auto ctx = agent::build_ravik_turn_context(J(R"({"ravikDecisions":{"tools":"assisted"}})"), "c_1", "t", nullptr);
  ctx->counts.decisions = 12;
  std::vector<bj::object> tools = {J(R"({"name":"read_page","parameters":{}})").as_object()};
  const auto prepared = cvn::test::run_sync(runtime, decide_first_tool(*brain, ctx, "Read it", tools, 1));
  EXPECT_FALSE(prepared);
  EXPECT_EQ(cloud.request_count(), 0u);
  // A tool that needs an argument cannot be prepared: assisted asks nothing.
  auto fresh = agent::build_ravik_turn_context(J(R"({"ravikDecisions":{"tools":"assisted"}})"), "c_1", "t", nullptr);
  std::vector<bj::object> needs = {
      J(R"({"name":"read_page","parameters":{"type":"object","required":["url"]}})").as_object()};
  EXPECT_FALSE(cvn::test::run_sync(runtime, decide_first_tool(*brain, fresh, "Read it", needs, 1)));
  EXPECT_EQ(fresh->counts.decisions.load(), 0u);
}

}  // namespace
}  // namespace cvn::ravik
