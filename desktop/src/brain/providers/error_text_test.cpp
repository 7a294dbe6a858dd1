#include "brain/providers/error_text.hpp"

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "rt/runtime.hpp"
#include "support/http_test_server.hpp"
#include "support/json_literal.hpp"
#include "support/run_sync.hpp"

namespace cvn::providers {
namespace {

using cvn::test::J;

TEST(ProviderErrorText, SentenceByStatusAndBody) {
  const std::string html = "<html>" + std::string(1994, 'x');
  struct Case {
    int status;
    std::string body;
    std::string want;
  } cases[] = {
      {401, R"({"error":{"message":"bad key","type":"auth"}})",
       std::string("401 Unauthorized — bad key") + std::string(kKeyAdvice)},
      {404, "", std::string("404 Not Found") + std::string(kModelAdvice)},
      {503, "upstream busy", std::string("503 Service Unavailable — upstream busy") + std::string(kTemporaryAdvice)},
      {500, html, "500 Internal Server Error — " + html.substr(0, 400) + std::string(kTemporaryAdvice)},
      {418, R"({"error":"nope"})", R"(418 I'm a teapot — {"error":"nope"})"},
      {402, R"({"error":{"type":"billing"}})", "402 Payment Required — billing"},
      {402, R"({"error":{"message":"","type":"billing"}})", "402 Payment Required — billing"},
      {400, R"({"error":{"message":"exceeds context size"}})",
       std::string("400 Bad Request — exceeds context size") + std::string(kContextAdvice)},
      {400, R"({"error":{"message":"exceeds Context size"}})", "400 Bad Request — exceeds Context size"},
      {429, "", std::string("429 Too Many Requests") + std::string(kRateLimitAdvice)},
      {429, R"({"error":{"message":"Please try again in 2s"}})", "429 Too Many Requests — Please try again in 2s"},
      {429,
       R"({"error":{"message":"try again later","details":[{"@type":"type.googleapis.com/google.rpc.QuotaFailure",
          "violations":[{"quotaId":"GenerateRequestsPerDayPerProject"}]}]}})",
       std::string("429 Too Many Requests — try again later") + std::string(kDailyQuotaAdvice)},
      {429, R"({"error":{"message":"This model has Used up its model quota"}})",
       "429 Too Many Requests — This model has Used up its model quota"},
      {429, R"(0)", std::string("429 Too Many Requests — 0") + std::string(kRateLimitAdvice)},  // falsy JSON: raw text
      {599, "\xff" "abc", "599  — \uFFFD" "abc"},
      {501, R"([1,2])", "501 Not Implemented — [1,2]"},
  };
  for (const auto& c : cases) EXPECT_EQ(provider_error_text_for(c.status, c.body), c.want) << c.body;
}

TEST(ProviderErrorText, ReadsTheReplyBody) {
  rt::Runtime rt;
  test::ScriptedHttpServer server;
  server.enqueue(test::ScriptedReply::json(404, R"({"error":{"message":"no such model"}})"));
  net::HttpClient http(rt.executor().inner());
  const auto text = test::run_sync(rt, [&]() -> boost::asio::awaitable<std::string> {
    auto r = co_await http.send(net::Request("POST", server.url("/v1/x")));
    ProviderResponse reply(std::move(*r));
    co_return co_await provider_error_text(reply);
  }());
  EXPECT_EQ(text, std::string("404 Not Found — no such model") + std::string(kModelAdvice));
}

TEST(StreamErrorText, ErrorEventsAndCodes) {
  struct Case {
    std::string_view event;
    std::optional<std::string> want;
  } cases[] = {
      {R"({"error":{"message":"Overloaded","code":529}})", "529 Overloaded"},
      {R"({"error":{"message":"Overloaded","code":"+529"}})", "529 Overloaded"},
      {R"({"error":{"message":"m","code":"overloaded"}})", "m"},
      {R"({"error":{"message":"m","code":42}})", "m"},
      {R"({"error":{"message":"m","code":-500}})", "m"},
      {R"({"error":{"message":"m","code":"99999999999999999999999"}})", "m"},
      {R"({"error":{}})", "The model provider returned an error."},
      {R"({"error":{"message":"","type":""}})", ""},
      {R"({"error":{"type":"overloaded_error"}})", "overloaded_error"},
      {R"({"error":"a string"})", std::nullopt},
      {R"({"type":"delta"})", std::nullopt},
      {R"([1])", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(stream_error_text(J(c.event)), c.want) << c.event;
}

TEST(QuotaDetails, PeriodAndPerMinuteLimit) {
  auto body = [](std::string violations, std::string type = "type.googleapis.com/google.rpc.QuotaFailure") {
    return J(R"({"error":{"details":[{"@type":")" + type + R"(","violations":)" + violations + "}]}}");
  };
  EXPECT_EQ(quota_failure_period(body(R"([{"quotaId":"RequestsPerDay"}])")), "per-day");
  EXPECT_EQ(quota_failure_period(body(R"([{"quotaMetric":"requests per  day"}])")), "per-day");
  EXPECT_EQ(quota_failure_period(body(R"([{"quotaMetric":"daily"}])")), "per-day");
  EXPECT_EQ(quota_failure_period(body(R"([{"quotaId":"PerMinute"}])")), "per-minute");
  EXPECT_EQ(quota_failure_period(body(R"([{"quotaId":"PerHour"}])")), std::nullopt);
  EXPECT_EQ(quota_failure_period(body(R"([{"quotaId":"PerDay"}])", "ErrorInfo")), std::nullopt);
  EXPECT_EQ(quota_failure_period(J("null")), std::nullopt);
  // Empty violations are not truthy? An empty array is: the entry's own text is not used then.
  EXPECT_EQ(quota_failure_period(J(R"({"error":{"details":[{"@type":"QuotaFailure-per-day","violations":[]}]}})")),
            std::nullopt);
  EXPECT_EQ(quota_failure_period(J(R"({"error":{"details":[{"@type":"QuotaFailure-per-day","violations":null}]}})")),
            "per-day");

  EXPECT_EQ(quota_per_minute_limit(body(R"([{"quotaId":"PerMinute","quotaValue":"15"}])")), 15.0);
  EXPECT_EQ(quota_per_minute_limit(body(R"([{"quotaId":"PerMinute","quotaValue":15}])")), 15.0);
  EXPECT_EQ(quota_per_minute_limit(body(R"([{"quotaId":"PerMinute","quotaValue":"2.5.1/min"}])")), 2.5);
  EXPECT_EQ(quota_per_minute_limit(body(R"([{"quotaId":"PerMinute","quotaValue":0},
                                            {"quotaMetric":"per_minute","quotaValue":"7"}])")),
            7.0);
  EXPECT_EQ(quota_per_minute_limit(body(R"([{"quotaId":"PerDay","quotaValue":9}])")), std::nullopt);
  EXPECT_EQ(quota_per_minute_limit(body(R"([{"quotaId":"PerMinute","quotaValue":true}])")), std::nullopt);
}

TEST(PhraseTests, PerUnitAndAdvice) {
  for (auto t : {"per-day", "per day", "perday", "per_day", "per - \t_day", "x per y perday"})
    EXPECT_TRUE(mentions_per_unit(t, "day")) << t;
  EXPECT_FALSE(mentions_per_unit("per/day", "day"));
  EXPECT_FALSE(mentions_per_unit("PerDay", "day"));  // callers lower-case first
  EXPECT_TRUE(mentions_retry_advice("Please SWITCH models"));
  EXPECT_FALSE(mentions_retry_advice("slow down"));
  EXPECT_TRUE(says_model_quota_used_up("It USED UP ITS MODEL QUOTA"));
}

}  // namespace
}  // namespace cvn::providers
