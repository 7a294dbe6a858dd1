#include "brain/providers/rate_limits.hpp"

#include <gtest/gtest.h>

#include "common/json.hpp"

namespace cvn::providers {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

const MonoTime t0 = MonoTime{} + 1000h;

TEST(Pacing, SlotsFollowEachOtherAndOnlyLengthen) {
  RateLimitTables t;
  EXPECT_EQ(t.take_pacing_slot("k", t0), std::nullopt);
  EXPECT_EQ(t.set_pacing_interval("k", 15, false, t0), milliseconds(4200));
  // Two sends at once: the second waits one interval after the first.
  EXPECT_EQ(t.take_pacing_slot("k", t0), 0ms);
  EXPECT_EQ(t.take_pacing_slot("k", t0), 4200ms);
  EXPECT_EQ(t.take_pacing_slot("k", t0 + 1s), 7400ms);
  // A looser limit never shortens; a tighter one lengthens.
  EXPECT_EQ(t.set_pacing_interval("k", 30, false, t0), std::nullopt);
  EXPECT_EQ(t.set_pacing_interval("k", 5, false, t0 + 10s), milliseconds(12600));
  // The interval stops 300 s after it was last set.
  EXPECT_TRUE(t.take_pacing_slot("k", t0 + 10s + 300s));
  EXPECT_EQ(t.take_pacing_slot("k", t0 + 10s + 301s), std::nullopt);
  EXPECT_EQ(t.take_pacing_slot("k", t0 + 10s + 301s), std::nullopt);

  EXPECT_EQ(t.set_pacing_interval("n", 5, true, t0), milliseconds(10000));
  for (double x : {0.0, -1.0, 61.0, 100.0}) EXPECT_EQ(t.set_pacing_interval("x", x, false, t0), std::nullopt) << x;
}

TEST(Pacing, IntervalsAndTightness) {
  EXPECT_EQ(pacing_interval_for(15), milliseconds(4200));
  EXPECT_EQ(pacing_interval_for(60), milliseconds(1050));
  EXPECT_EQ(pacing_interval_for(7), milliseconds(9000));
  EXPECT_EQ(pacing_interval_for(3), milliseconds(21000));
  EXPECT_TRUE(too_tight_to_pace(5, true));
  EXPECT_FALSE(too_tight_to_pace(5, false));
  EXPECT_FALSE(too_tight_to_pace(15, true));
  EXPECT_FALSE(too_tight_to_pace(100, true));
}

TEST(RefusalMemory, CountsSinceTheLastSuccess) {
  RateLimitTables t;
  EXPECT_EQ(t.record_refusal("k", t0), 1u);
  EXPECT_EQ(t.record_refusal("k", t0 + 10s), 2u);
  t.record_success("k", t0 + 20s);
  EXPECT_EQ(t.record_refusal("k", t0 + 30s), 1u);
  // Refusals are forgotten after 300 s.
  EXPECT_EQ(t.record_refusal("old", t0), 1u);
  EXPECT_EQ(t.record_refusal("old", t0 + 300s), 1u);
  // A success for an unknown key creates nothing.
  t.record_success("new", t0);
  EXPECT_EQ(t.record_refusal("new", t0 + 1s), 1u);
}

TEST(RefusalMemory, InfersTheMinuteLimitFromRecentSends) {
  RateLimitTables t;
  EXPECT_EQ(t.inferred_minute_limit("k", t0), std::pair(false, std::size_t{0}));
  for (auto d : {0s, 10s, 20s}) t.record_request("k", t0 + d);
  EXPECT_EQ(t.inferred_minute_limit("k", t0 + 30s), std::pair(false, std::size_t{2}));
  t.record_request("k", t0 + 30s);
  EXPECT_EQ(t.inferred_minute_limit("k", t0 + 30s), std::pair(true, std::size_t{3}));
  // Sends older than a minute drop out.
  EXPECT_EQ(t.inferred_minute_limit("k", t0 + 61s), std::pair(false, std::size_t{2}));
  // A refusal within the last minute silences the inference.
  t.record_refusal("k", t0 + 40s);
  EXPECT_EQ(t.inferred_minute_limit("k", t0 + 50s).first, false);
}

TEST(WaitNotices, OncePerKeyIn120Seconds) {
  RateLimitTables t;
  EXPECT_TRUE(t.allow_wait_notice("k", t0));
  EXPECT_FALSE(t.allow_wait_notice("k", t0 + 119s));
  EXPECT_TRUE(t.allow_wait_notice("other", t0 + 1s));
  EXPECT_TRUE(t.allow_wait_notice("k", t0 + 120s));
}

TEST(Backoff, GrowsAndCaps) {
  EXPECT_EQ(retry_backoff_ms(0, 0.0), 800u);
  EXPECT_EQ(retry_backoff_ms(0, 0.999), 999u);
  EXPECT_EQ(retry_backoff_ms(2, 0.5), 3600u);
  EXPECT_EQ(retry_backoff_ms(5, 0.0), 20000u);
  EXPECT_EQ(retry_backoff_ms(4000000000u, 0.0), 20000u);
  for (int i = 0; i < 50; ++i) {
    const auto b = retry_backoff_ms(1);
    EXPECT_GE(b, 1600u);
    EXPECT_LT(b, 2000u);
  }
  EXPECT_EQ(rate_limit_key("Google Gemini", "gemini-2.5-pro"), "Google Gemini|gemini-2.5-pro");
  EXPECT_EQ(rate_limit_key("OpenAI", ""), std::nullopt);
}

TEST(RetryWait, HeaderSecondsDatesAndBodyDelays) {
  const std::int64_t now = 1'445'412'480'000;  // Wed, 21 Oct 2015 07:28:00 GMT
  const auto none = boost::json::value();
  auto header = [&](std::string v) {
    net::Headers h;
    h.add("Retry-After", std::move(v));
    return read_retry_wait(h, none, now);
  };
  EXPECT_EQ(header("0"), 0u);
  EXPECT_EQ(header(" 2.5 "), 2500u);
  EXPECT_EQ(header("+3"), 3000u);
  EXPECT_EQ(header("1e1"), 10000u);
  EXPECT_EQ(header("-4"), 0u);
  EXPECT_EQ(header("1e30"), UINT64_MAX);
  EXPECT_EQ(header("Wed, 21 Oct 2015 07:28:30 GMT"), 30000u);
  EXPECT_EQ(header("Wednesday, 21-Oct-15 07:28:00 GMT"), 0u);  // year 15, in the past
  EXPECT_EQ(header("Wed Oct 21 07:29:00 2015"), 60000u);
  EXPECT_EQ(header("Tue, 20 Oct 2015 07:28:00 GMT"), 0u);
  EXPECT_EQ(header("21 Oct 2015 07:28:61"), 61000u);  // no range checks
  EXPECT_EQ(header("soon"), std::nullopt);
  EXPECT_EQ(header(""), std::nullopt);
  EXPECT_EQ(header("21 Oct 2015 07:xx:00"), std::nullopt);

  const auto body = json::parse(R"({"error":{"details":[{"@type":"Help"},{"retryDelay":"x"},
                                   {"retryDelay":" 37s "},{"retryDelay":"5s"}]}})").value();
  EXPECT_EQ(read_retry_wait({}, body, now), 37000u);
  net::Headers bad;
  bad.add("retry-after", "5\x01");  // not visible ASCII: the body decides
  EXPECT_EQ(read_retry_wait(bad, body, now), 37000u);
  net::Headers late;
  late.add("retry-after", "no date here");
  EXPECT_EQ(read_retry_wait(late, body, now), 37000u);
  EXPECT_EQ(read_retry_wait({}, json::parse(R"({"error":{"details":[{"retryDelay":"1.2345s"}]}})").value(), now), 1235u);
  EXPECT_EQ(read_retry_wait({}, json::parse(R"({"error":{"details":[{"retryDelay":"..s"}]}})").value(), now), 0u);
  EXPECT_EQ(read_retry_wait({}, json::parse(R"({"error":{"details":[{"retryDelay":"-1s"}]}})").value(), now),
            std::nullopt);
}

TEST(RetryWait, HttpDates) {
  EXPECT_EQ(parse_http_date_ms("Thu, 01 Jan 1970 00:00:00 GMT"), 0);
  EXPECT_EQ(parse_http_date_ms("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777000);
  EXPECT_EQ(parse_http_date_ms("Sunday, 06-Nov-94 08:49:37 GMT"), -59174032223000);  // year 94, no century added
  EXPECT_EQ(parse_http_date_ms("29 Feb 2024"), 1709164800000);
  EXPECT_EQ(parse_http_date_ms("31 Feb 2024"), 1709337600000);  // rolls into March
  EXPECT_EQ(parse_http_date_ms("Nov 1994 08:49:37"), std::nullopt);
}

}  // namespace
}  // namespace cvn::providers
