// The decision log: entries and outcomes, the ring and its flush, pending
// decisions settled from replies, and the triage of a finished turn.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "brain/company/decision_helpers.hpp"
#include "brain/ravik/decision_log.hpp"
#include "brain/ravik/ravik_test_util.hpp"
#include "brain/settings/settings_store.hpp"

namespace cvn::ravik::test {
namespace {

using namespace std::chrono_literals;
using cvn::test::eventually;
using brain::read_settings_document;

struct DecisionLogTest : ::testing::Test, RavikFixture {
  std::shared_ptr<RavikTurnContext> context() {
    auto c = agent::build_ravik_turn_context(read_settings_document(brain->store()), "c_1", "turn-1", nullptr);
    EXPECT_TRUE(c);
    return c;
  }
  bj::value stored_log() { return store::read_local_store_value(brain->store(), "ravikDecisionLog"); }
  std::vector<std::string> outcomes() {
    std::vector<std::string> out;
    for (const auto& m : page("decision_outcome")) {
      const auto v = J(m);
      std::string s(v.at("outcome").as_string());
      if (const auto* a = v.as_object().if_contains("actual")) s += " " + std::string(a->as_string());
      out.push_back(std::move(s));
    }
    return out;
  }
};

TEST_F(DecisionLogTest, RingKeepsTheLast200AndFlushesOnlyWhenDirty) {
  for (int i = 0; i < 201; ++i) push_ravik_decision_log(*brain, bj::value(i));
  flush_ravik_decision_log(*brain);
  const auto log = stored_log();
  ASSERT_TRUE(log.is_array());
  ASSERT_EQ(log.as_array().size(), 200u);
  EXPECT_EQ(log.as_array().front(), bj::value(1));
  EXPECT_EQ(log.as_array().back(), bj::value(200));
  // Nothing new: the store is not written again.
  store::write_local_store_value(brain->store(), "ravikDecisionLog", "elsewhere");
  flush_ravik_decision_log(*brain);
  EXPECT_EQ(stored_log(), bj::value("elsewhere"));
  push_ravik_decision_log(*brain, bj::value(201));
  flush_ravik_decision_log(*brain);
  EXPECT_EQ(stored_log().as_array().back(), bj::value(201));
}

TEST_F(DecisionLogTest, EntryKeysRoundingAndVerdicts) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  RavikDecideOutcome answered;
  answered.cache = "miss";
  answered.latency_ms = 42;
  answered.response = types::DecideResponse{};
  answered.response->model = "ravik-1";
  answered.response->usage = {12, -3, true};
  RavikDecideOutcome failed;
  failed.error = "timeout";
  types::DecisionAnswer effect;
  effect.effect_probability = 0.12345;

  struct Case {
    const RavikDecideOutcome* outcome;
    std::optional<types::AnswerVerdict> verdict;
    std::string action;
    std::string tail;  // the keys after `at` and the extra fields
  };
  const std::vector<Case> cases = {
      {&failed, types::VerdictChosen{"a", 1, 1}, "advice",
       R"("verdict":"unavailable","reason":"timeout")"},
      {&answered, types::VerdictChosen{"a", 0.12345, nan}, "prepared",
       R"("model":"ravik-1","inputTokens":12,"costMicros":-3,"costEstimated":true,"verdict":"selected","selected":"a","confidence":0.123,"probability":null,"effectProbability":0.123)"},
      {&answered, types::VerdictNoneChosen{0.9996}, "flagged",
       R"("model":"ravik-1","inputTokens":12,"costMicros":-3,"costEstimated":true,"verdict":"abstained","selected":"none","confidence":1.0,"effectProbability":0.123)"},
      {&answered, types::VerdictRejected{5}, "none",
       R"("model":"ravik-1","inputTokens":12,"costMicros":-3,"costEstimated":true,"verdict":"rejected","reason":"low_confidence","effectProbability":0.123)"},
  };
  for (const auto& c : cases) {
    DecisionEntryInput in;
    in.id = "dec-1";
    in.purpose = "tool";
    in.mode = RavikMode::assisted;
    in.conv = "c_1";
    in.turn = "turn-1";
    in.extra = bj::object{{"step", 0}, {"action", "overridden"}};
    in.options = 3;
    in.outcome = c.outcome;
    in.answer = &effect;
    in.verdict = c.verdict;
    in.action = c.action;
    auto entry = build_ravik_decision_entry(in);
    ASSERT_TRUE(entry.at("at").is_number());
    entry["at"] = 0;
    const bool applied = c.action != "advice" && c.action != "none";
    const std::string head = std::string(R"({"type":"decision","id":"dec-1","purpose":"tool","mode":"assisted",)") +
                             R"("conv":"c_1","turn":"turn-1","options":3,"decider":"ravik","cache":")" +
                             c.outcome->cache + R"(","latencyMs":)" + std::to_string(c.outcome->latency_ms) +
                             R"(,"action":"overridden","applied":)" + (applied ? "true" : "false") +
                             R"(,"at":0,"step":0,)";
    if (c.outcome == &failed) {
      EXPECT_EQ(json::dump(entry), head + c.tail + R"(,"effectProbability":0.123})");
    } else {
      EXPECT_EQ(json::dump(entry), head + c.tail + "}");
    }
  }
}

TEST_F(DecisionLogTest, PendingDecisionsSettleFromTheReply) {
  const auto read = providers::ToolCall{"c1", "read_page", J(R"({"b":1,"a":[{"y":2,"x":1}]})"), std::nullopt};
  const auto click = providers::ToolCall{"c2", "click", J(R"({"index":3})"), std::nullopt};
  const auto same_read = providers::ToolCall{"c3", "read_page", J(R"({"a":[{"x":1,"y":2}],"b":1})"), std::nullopt};
  struct Case {
    std::optional<std::string> expected;
    std::vector<providers::ToolCall> calls;
    std::string outcome;
  };
  const auto sig = company::tool_call_signature("read_page", J(R"({"a":[{"x":1,"y":2}],"b":1})"));
  EXPECT_EQ(sig, R"(read_page|{"a":[{"x":1,"y":2}],"b":1})");
  EXPECT_EQ(company::tool_call_signature("wait", J("3")), "wait|{}");
  const std::vector<Case> cases = {
      {std::nullopt, {}, "answered"},
      {std::nullopt, {click, read}, "first_action click"},
      {sig, {}, "answered"},
      {sig, {click, same_read}, "repeated_same_call"},
      {sig, {click}, "other_action click"},
  };
  auto ctx = context();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    register_pending_ravik_decision(*ctx, "dec-" + std::to_string(i), cases[i].expected);
    settle_pending_ravik_decisions(*brain, *ctx, cases[i].calls);
    ASSERT_TRUE(eventually([&] { return outcomes().size() == i + 1; }));
    EXPECT_EQ(outcomes().back(), cases[i].outcome);
  }
  // Settled decisions are gone; what remains at the end is "ended" and flushed.
  register_pending_ravik_decision(*ctx, "dec-last", std::nullopt);
  settle_pending_ravik_decisions(*brain, *ctx, {});
  register_pending_ravik_decision(*ctx, "dec-open", sig);
  end_pending_ravik_decisions(*brain, *ctx);
  ASSERT_TRUE(eventually([&] { return outcomes().size() == cases.size() + 2; }));
  EXPECT_EQ(outcomes().back(), "ended");
  const auto log = stored_log().as_array();
  EXPECT_EQ(log.back().at("id"), bj::value("dec-open"));
  EXPECT_EQ(log.back().at("conv"), bj::value("c_1"));
}

TEST_F(DecisionLogTest, TriageFlagsARunThatNeedsReview) {
  cloud.enqueue(ScriptedReply::json(200, R"({"answers":[{"question":"triage","choice":"needs_review",
      "probabilities":{"routine":0.02,"warning":0.02,"failure":0.02,"needs_review":0.94}}]})"));
  auto ctx = context();
  register_pending_ravik_decision(*ctx, "dec-p", std::nullopt);
  cvn::test::run_sync(runtime, run_ravik_log_triage(brain, ctx, std::string("assistant: done\ntool read_page: ok")));
  const auto sent = J(cloud.requests().at(0).body);
  EXPECT_EQ(sent.at("questions").at(0).at("purpose"), bj::value("log"));
  EXPECT_EQ(sent.at("subjects").at(0).at("id"), bj::value("events"));
  const auto entries = page("decision");
  ASSERT_EQ(entries.size(), 1u);
  const auto entry = J(entries[0]);
  EXPECT_EQ(entry.at("purpose"), bj::value("log"));
  EXPECT_EQ(entry.at("options"), bj::value(4));
  EXPECT_EQ(entry.at("action"), bj::value("flagged"));
  EXPECT_EQ(entry.at("verdict"), bj::value("selected")) << entries[0];
  EXPECT_EQ(outcomes(), std::vector<std::string>{"ended"});
  EXPECT_EQ(stored_log().as_array().size(), 2u);
}

TEST_F(DecisionLogTest, TriageWithTheBudgetSpentOrACancelledTurnAsksNothing) {
  auto ctx = context();
  ctx->counts.decisions = 12;
  register_pending_ravik_decision(*ctx, "dec-a", std::nullopt);
  cvn::test::run_sync(runtime, run_ravik_log_triage(brain, ctx, std::string("events")));
  auto cancelled = context();
  register_pending_ravik_decision(*cancelled, "dec-b", std::nullopt);
  cvn::test::run_sync(runtime, run_ravik_log_triage(brain, cancelled, std::nullopt));
  EXPECT_EQ(cloud.request_count(), 0u);
  EXPECT_TRUE(page("decision").empty());
  EXPECT_EQ(outcomes(), (std::vector<std::string>{"ended", "ended"}));
  EXPECT_EQ(stored_log().as_array().size(), 2u);
}

}  // namespace
}  // namespace cvn::ravik::test
