// request_ravik_decision against a loopback cloud: outcome codes, the
// breaker, the answer cache, the in-flight limit and cancellation.
#include <gtest/gtest.h>

#include <future>

#include "brain/ravik/ravik_test_util.hpp"

namespace cvn::ravik::test {
namespace {

using namespace std::chrono_literals;

struct RavikClientTest : ::testing::Test, RavikFixture {};

// One call: the reply the cloud gives (none: it must not be asked), the
// clock moved first, and the outcome code expected.
struct Step {
  std::optional<ScriptedReply> reply;
  std::string expect;
  std::chrono::seconds advance{0};
};

TEST_F(RavikClientTest, BreakerSequences) {
  const auto status = [](int s) { return ScriptedReply::text(s, "no"); };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"two transient, a success, two transient stay closed; the third opens for 60 s",
       {{status(500), "upstream"},
        {status(502), "upstream"},
        {ok(), "ok"},
        {status(500), "upstream"},
        {ScriptedReply::text(200, ""), "malformed"},
        {unavailable("upstream"), "upstream"},
        {std::nullopt, "circuit_open"},
        {std::nullopt, "circuit_open", 59s},
        {ok(), "ok", 1s}}},
      {"401 blocks for 600 s",
       {{status(401), "auth"}, {std::nullopt, "auth"}, {std::nullopt, "auth", 599s}, {ok(), "ok", 1s}}},
      {"403 counts as 401", {{status(403), "auth"}, {std::nullopt, "auth"}}},
      {"daily_cap then auth", {{unavailable("daily_cap"), "daily_cap"}, {std::nullopt, "auth"}}},
      {"no_connection then auth", {{unavailable("no_connection"), "no_connection"}, {std::nullopt, "auth"}}},
      {"404 blocks for 1800 s",
       {{status(404), "server_unsupported"},
        {std::nullopt, "server_unsupported", 1799s},
        {ok(), "ok", 1s}}},
      {"405 counts as 404", {{status(405), "server_unsupported"}, {std::nullopt, "server_unsupported"}}},
      {"429 counts towards the breaker",
       {{status(429), "rate_limited"}, {status(429), "rate_limited"}, {status(429), "rate_limited"},
        {std::nullopt, "circuit_open"}}},
      {"unavailable rate_limited and policy do not",
       {{unavailable("rate_limited"), "rate_limited"}, {unavailable("rate_limited"), "rate_limited"},
        {unavailable("policy"), "policy"}, {unavailable("rate_limited"), "rate_limited"}, {ok(), "ok"}}},
      {"400, 413 and 422 are the request's fault",
       {{status(400), "invalid_request"}, {status(413), "invalid_request"}, {status(422), "invalid_request"},
        {ok(), "ok"}}},
      {"an unknown unavailable reason is malformed",
       {{unavailable("sleepy"), "malformed"}, {unavailable("timeout"), "timeout"},
        {ScriptedReply::json(200, "{} x"), "malformed"}, {std::nullopt, "circuit_open"}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ravik_client(*brain).state = RavikClientState{};
    for (const auto& step : c.steps) {
      clock.advance(step.advance);
      const auto before = cloud.request_count();
      if (step.reply) cloud.enqueue(*step.reply);
      // A request of its own each time, so no answer comes from the cache.
      const auto out = decide(tool_request("step " + std::to_string(++n)));
      EXPECT_EQ(code(out), step.expect) << "step " << n;
      EXPECT_EQ(cloud.request_count() - before, step.reply ? 1u : 0u) << "step " << n;
    }
  }
}

TEST_F(RavikClientTest, SendsTheRequestWithTheBearerToken) {
  cloud.enqueue(ok());
  const auto request = tool_request();
  const auto out = decide(request);
  ASSERT_EQ(code(out), "ok");
  EXPECT_EQ(out.cache, "miss");
  ASSERT_TRUE(out.response);
  EXPECT_EQ(out.response->usage.cost_micros, 340);
  const auto sent = cloud.requests().at(0);
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/v1/decide");
  EXPECT_EQ(sent.header("authorization"), "Bearer tok");
  EXPECT_EQ(sent.body, json::dump(write_record(request)));
  EXPECT_EQ(sent.body.find("dev1"), std::string::npos) << "the device id stays local";
}

TEST_F(RavikClientTest, LocalRefusals) {
  auto invalid = tool_request();
  invalid.subjects[0].id = "facts";
  EXPECT_EQ(code(decide(invalid)), "invalid_request");

  settings(R"({"ravikDecisions":{"tools":"Assisted"}})");
  EXPECT_EQ(code(decide(tool_request())), "disabled");
  settings(R"({})");

  store->set_storage_value("cloudSession", bj::object{{"accessToken", 7}});
  EXPECT_EQ(code(decide(tool_request())), "signed_out");
  sign_in(5000);
  EXPECT_EQ(code(decide(tool_request())), "token_stale");
  sign_in(5001);
  cloud.enqueue(ok());
  EXPECT_EQ(code(decide(tool_request())), "ok");

  rt::CancelToken cancelled;
  cancelled.cancel();
  EXPECT_EQ(code(decide(tool_request("other"), 5s, cancelled)), "stopped");
  EXPECT_EQ(cloud.request_count(), 1u);
}

TEST_F(RavikClientTest, RateWindowAdmitsThirtyPerMinute) {
  cloud.set_responder([](const auto&) { return ok(); });
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(code(decide(tool_request("r" + std::to_string(i)))), "ok");
    clock.advance(1s);
  }
  // The first is 59 s old: the window is still full.
  clock.advance(29s);
  EXPECT_EQ(code(decide(tool_request("over"))), "rate_limited_local");
  clock.advance(1s);
  EXPECT_EQ(code(decide(tool_request("over"))), "ok");
  EXPECT_EQ(cloud.request_count(), 31u);
}

TEST_F(RavikClientTest, CacheHitsBeforeEveryOtherCheck) {
  cloud.enqueue(ok());
  const auto request = tool_request();
  ASSERT_EQ(code(decide(request)), "ok");
  clock.advance(10s);
  const auto hit = decide(request);
  EXPECT_EQ(hit.cache, "hit");
  EXPECT_EQ(hit.latency_ms, 0u);
  EXPECT_FALSE(hit.error);

  auto& client = ravik_client(*brain);
  client.state.blocked_until = clock.mono_now() + 60s;
  client.state.block_reason = "circuit_open";
  EXPECT_EQ(code(decide(request)), "hit");
  EXPECT_EQ(code(decide(tool_request("not cached"))), "circuit_open");
  client.state.blocked_until.reset();

  client.in_flight = 2;
  EXPECT_EQ(code(decide(request)), "hit");
  EXPECT_EQ(code(decide(tool_request("not cached"))), "busy");
  client.in_flight = 0;

  client.state.window.assign(30, clock.mono_now());
  EXPECT_EQ(code(decide(request)), "hit");
  EXPECT_EQ(client.state.window.size(), 30u) << "a hit does not enter the window";
  client.state.window.clear();

  // 599 s after storing it is served; at 600 s it is asked again.
  clock.advance(589s);
  EXPECT_EQ(code(decide(request)), "hit");
  clock.advance(1s);
  cloud.enqueue(ok());
  EXPECT_EQ(code(decide(request)), "ok");
  EXPECT_EQ(cloud.request_count(), 2u);
}

TEST_F(RavikClientTest, PromptVersionAndUnavailableAnswersKeepTheCacheHonest) {
  const auto first = tool_request("first");
  const auto second = tool_request("second");
  cloud.enqueue(ok("p1"));
  ASSERT_EQ(code(decide(first)), "ok");
  ASSERT_EQ(code(decide(first)), "hit");
  // An empty version changes nothing.
  cloud.enqueue(ok(""));
  ASSERT_EQ(code(decide(second)), "ok");
  EXPECT_EQ(code(decide(first)), "hit");
  EXPECT_EQ(ravik_client(*brain).state.prompt_version, "p1");
  // A new version empties the cache.
  cloud.enqueue(ok("p2"));
  ASSERT_EQ(code(decide(tool_request("third"))), "ok");
  cloud.enqueue(ok("p2"));
  EXPECT_EQ(code(decide(first)), "ok");

  cloud.enqueue(unavailable("policy"));
  const auto policy = tool_request("policy");
  EXPECT_EQ(code(decide(policy)), "policy");
  cloud.enqueue(ok("p2"));
  EXPECT_EQ(code(decide(policy)), "ok") << "an unavailable answer is never cached";
  EXPECT_EQ(cloud.request_count(), 6u);
}

TEST_F(RavikClientTest, OnlyCacheableDomainsUseTheCache) {
  auto domain = [](const char* key) {
    types::DecisionRequest r;
    r.subjects.push_back({"task", "Fix the printer"});
    types::DecisionQuestion q;
    q.id = "d";
    q.purpose = types::QuestionPurpose::domain;
    q.subject = "task";
    q.domain = types::DecisionDomainRef{key, 1};
    if (std::string_view(key) == "tamsel.assignee") q.candidates = {{"ada", "Ada"}, {"bob", "Bob"}};
    r.questions.push_back(std::move(q));
    return r;
  };
  EXPECT_TRUE(is_cacheable_decision_request(domain("tamsel.priority")));
  EXPECT_FALSE(is_cacheable_decision_request(domain("tamsel.assignee")));
  cloud.set_responder([](const auto&) { return ok(); });
  const auto assignee = domain("tamsel.assignee");
  ASSERT_EQ(code(decide(assignee)), "ok");
  EXPECT_EQ(code(decide(assignee)), "ok");
  EXPECT_TRUE(ravik_client(*brain).state.cache.empty());
  const auto priority = domain("tamsel.priority");
  ASSERT_EQ(code(decide(priority)), "ok");
  EXPECT_EQ(code(decide(priority)), "hit");
  EXPECT_EQ(cloud.request_count(), 3u);
}

TEST_F(RavikClientTest, InFlightLimitAndCancellation) {
  ScriptedReply slow = ok();
  slow.stall_before_head = 3s;
  cloud.set_responder([&](const auto&) { return slow; });
  rt::CancelToken cancel;
  auto first = boost::asio::co_spawn(runtime.executor(),
                                     request_ravik_decision(5s, *brain, "l", cancel, tool_request("one")),
                                     boost::asio::use_future);
  auto second = boost::asio::co_spawn(runtime.executor(),
                                      request_ravik_decision(300ms, *brain, "l", std::nullopt, tool_request("two")),
                                      boost::asio::use_future);
  ASSERT_TRUE(cloud.wait_for_requests(2));
  EXPECT_EQ(code(decide(tool_request("three"))), "busy");
  cancel.cancel();
  EXPECT_EQ(code(first.get()), "cancelled");
  EXPECT_EQ(code(second.get()), "timeout");
  EXPECT_EQ(ravik_client(*brain).in_flight.load(), 0);
  EXPECT_EQ(ravik_client(*brain).state.failures, 1u) << "only the timeout counts";
}

}  // namespace
}  // namespace cvn::ravik::test
