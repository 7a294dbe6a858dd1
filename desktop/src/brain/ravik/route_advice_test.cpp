// Model-route advice against a loopback cloud: when it asks, what it sends,
// and every way an answer becomes a target or a reason.
#include <gtest/gtest.h>

#include "brain/providers/cooldown.hpp"
#include "brain/ravik/ravik_test_util.hpp"
#include "brain/ravik/route_advice.hpp"

namespace cvn::ravik::test {
namespace {

using namespace std::chrono_literals;
using providers::ModelTarget;

struct RouteAdviceTest : ::testing::Test, RavikFixture {
  const std::vector<ModelTarget> chain = {{"openai", "gpt-route-big"}, {"openai", "gpt-route-mini"}, {"local", "llama"},
                                          {"cliagent", "claude"}};
  RouteAdviceTest() { settings(R"({"autoSwitch":{"enabled":true,"ravik":true}})"); }

  agent::RouteQuestion question(std::string task = "Plan the trip") {
    agent::RouteQuestion q;
    q.task = std::move(task);
    q.settings = J(R"({"autoSwitch":{"enabled":true,"ravik":true}})");
    q.chain = chain;
    return q;
  }
  RouteAdviceResult ask(agent::RouteQuestion q) { return cvn::test::run_sync(runtime, ask_route_advice(*brain, std::move(q))); }
  std::string outcome(const RouteAdviceResult& r) {
    return r.target ? "target " + model_target_id(*r.target) : r.reason.value_or("?");
  }
  std::vector<bj::value> events() {
    std::vector<bj::value> out;
    for (const auto& m : page("decision")) out.push_back(J(m));
    return out;
  }
};

TEST_F(RouteAdviceTest, AnswersBecomeATargetOrAReason) {
  struct Case {
    const char* name;
    ScriptedReply reply;
    std::string expect;
  };
  auto advice = [](const char* body) { return ScriptedReply::json(200, body); };
  ScriptedReply late = advice(R"({"selected":"openai/gpt-route-big","confidence":0.95})");
  late.stall_before_head = 1200ms;
  const std::vector<Case> cases = {
      {"confidence 0.89", advice(R"({"selected":"openai/gpt-route-big","confidence":0.89})"), "rejected"},
      {"confidence 0.9", advice(R"({"selected":"openai/gpt-route-mini","confidence":0.9})"), "target openai/gpt-route-mini"},
      {"confidence above 1", advice(R"({"selected":"openai/gpt-route-big","confidence":1.01})"), "rejected"},
      {"not a candidate", advice(R"({"selected":"openai/other","confidence":0.99})"), "rejected"},
      {"header reason", advice(R"({"selected":null,"confidence":0.2})").with_header("x-cvn-route-reason", "too_vague_2"),
       "too_vague_2"},
      {"header with a capital", advice(R"({"confidence":0.2})").with_header("x-cvn-route-reason", "Too_vague"),
       "uncertain"},
      {"header with a hyphen", advice(R"({"confidence":0.2})").with_header("x-cvn-route-reason", "too-vague"),
       "uncertain"},
      {"no confidence", advice(R"({"selected":"openai/gpt-route-big"})"), "unreadable_answer"},
      {"trailing text", advice(R"({"confidence":1} x)"), "unreadable_answer"},
      {"503", ScriptedReply::text(503, "busy"), "http_503"},
      {"401", ScriptedReply::text(401, "no"), "session_expired"},
      {"429", ScriptedReply::text(429, "slow down"), "rate_limited"},
      {"after 1.2 s", late, "timeout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sink->clear();
    const auto before = cloud.request_count();
    cloud.enqueue(c.reply);
    EXPECT_EQ(outcome(ask(question())), c.expect);
    EXPECT_EQ(cloud.request_count(), before + 1);
    const auto ev = events();
    ASSERT_EQ(ev.size(), 1u);
    const bool routed = c.expect.starts_with("target");
    EXPECT_EQ(ev[0].at("verdict"), routed ? "selected" : "unavailable");
    EXPECT_EQ(ev[0].at("action"), routed ? "routed" : "none");
    EXPECT_EQ(ev[0].at("applied"), routed);
    if (!routed) {
      EXPECT_EQ(ev[0].at("reason"), bj::value(c.expect));
    }
  }
  const auto sent = cloud.requests().at(0);
  EXPECT_EQ(sent.target, "/v1/model-route");
  EXPECT_EQ(sent.header("authorization"), "Bearer tok");
  EXPECT_EQ(sent.body,
            R"({"task":"Plan the trip","candidates":[{"id":"openai/gpt-route-big","kind":"api","tier":"frontier"},)"
            R"({"id":"openai/gpt-route-mini","kind":"api","tier":"mid"},{"id":"local/llama","kind":"local","tier":"local"},)"
            R"({"id":"cliagent/claude","kind":"coding_assistant","tier":"assistant"}],"image_count":0,"app_tools":false,)"
            R"("long_context":false})");
}

TEST_F(RouteAdviceTest, ReasonsBeforeAnyRequest) {
  // Switched off in either settings object: nothing is asked or posted.
  auto off = question();
  off.settings = J(R"({"autoSwitch":{"enabled":true,"ravik":"yes"}})");
  EXPECT_EQ(outcome(ask(off)), "?");
  settings(R"({"autoSwitch":{"enabled":true,"ravik":false}})");
  EXPECT_EQ(outcome(ask(question())), "?");
  EXPECT_TRUE(events().empty());
  settings(R"({"autoSwitch":{"enabled":true,"ravik":true}})");

  auto chosen = question();
  chosen.explicit_choice = true;
  EXPECT_EQ(outcome(ask(chosen)), "manual_override");
  auto pinned = question();
  pinned.settings = J(R"({"autoSwitch":{"enabled":true,"ravik":true,"pinned":true}})");
  EXPECT_EQ(outcome(ask(pinned)), "manual_override");
  auto one = question();
  one.chain = {chain[0]};
  EXPECT_EQ(outcome(ask(one)), "too_few_candidates");
  auto pictures = question();
  pictures.chain = {chain[0], chain[2], chain[3]};
  pictures.image_count = 1;
  EXPECT_EQ(outcome(ask(pictures)), "too_few_candidates") << "no local or coding-assistant model takes pictures";
  sign_in(4000);
  EXPECT_EQ(outcome(ask(question())), "token_stale");
  store->set_storage_value("cloudSession", nullptr);
  EXPECT_EQ(outcome(ask(question())), "signed_out");
  EXPECT_EQ(cloud.request_count(), 0u);
  EXPECT_EQ(events().size(), 6u);
}

TEST_F(RouteAdviceTest, CoolingCandidatesAndSecretsStayOut) {
  const ModelTarget cooling{"openai", "gpt-route-cooling"};
  providers::set_model_cooldown(cooling, providers::ProviderFailure::rate_limit, clock.mono_now());
  auto q = question("deploy with password: hunter2 please");
  q.chain = {cooling, chain[0], chain[1]};
  cloud.enqueue(ScriptedReply::json(200, R"({"selected":"openai/gpt-route-big","confidence":0.97})"));
  EXPECT_EQ(outcome(ask(q)), "target openai/gpt-route-big");
  const auto body = J(cloud.requests().at(0).body);
  EXPECT_EQ(body.at("candidates").as_array().size(), 2u);
  EXPECT_EQ(std::string(body.at("task").as_string()).find("hunter2"), std::string::npos);
  EXPECT_EQ(events().at(0).at("confidence"), 0.97);
  // An answer naming a target in its cool-down is passed over.
  const std::vector<ModelTarget> offered = {cooling, chain[0]};
  EXPECT_FALSE(accept_route_advice({std::string("openai/gpt-route-cooling"), 0.99}, offered, clock.mono_now()));
  EXPECT_EQ(model_target_tier({"gemini", "gemini-flash-lite"}), types::RouteTier::small);
  EXPECT_EQ(model_target_tier({"claude", "claude-sonnet"}), types::RouteTier::mid);
}

}  // namespace
}  // namespace cvn::ravik::test
