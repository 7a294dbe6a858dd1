#include "brain/providers/send.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "brain/providers/error_text.hpp"
#include "brain/providers/request_builders.hpp"
#include "common/json.hpp"
#include "rt/runtime.hpp"
#include "support/http_test_server.hpp"
#include "support/run_sync.hpp"

namespace cvn::providers {
namespace {

using namespace std::chrono_literals;
using test::ScriptedReply;

struct Sent {
  OutcomeState kind = OutcomeState::cancelled;
  int status = 0;
  std::string body;  // of the reply handed back
  std::string failure;
  std::vector<std::string> notices;  // compact JSON of every UI message
  std::size_t attempts = 0;
  std::chrono::milliseconds took{0};
};

std::string quota_body(std::string violation, int code = 429) {
  return R"({"error":{"code":)" + std::to_string(code) +
         R"(,"message":"Quota exceeded","details":[{"@type":"type.googleapis.com/google.rpc.QuotaFailure","violations":[)" +
         violation + "]}]}}";
}

class SendTest : public ::testing::Test {
 protected:
  rt::Runtime rt_;
  test::ScriptedHttpServer server_;
  net::HttpClient http_{rt_.executor().inner()};
  RateLimitTables tables_;

  struct Options {
    std::string label = "Google Gemini";
    std::string model = "gemini-test";
    std::uint64_t timeout_ms = 60000;
    std::uint32_t max_retries = 3;
    bool has_next_model = false;
    double wait_scale = 0.001;  // a 20 s wait sleeps 20 ms
    rt::CancelToken stop;
    const rt::Clock* clock = nullptr;
  };

  Sent send(const Options& o) {
    Sent s;
    const auto before = server_.request_count();
    std::vector<std::string> notices;
    std::mutex mu;
    PostUiMessage ui = [&](boost::json::object m) {
      std::lock_guard lk(mu);
      notices.push_back(json::dump(m));
    };
    SendSettings settings;
    settings.tables = &tables_;
    settings.wait_scale = o.wait_scale;
    settings.clock = o.clock;
    const std::string url = server_.url("/v1/x");
    RequestBuilder make = [url] { return net::Request("POST", url, {}, R"({"q":1})"); };
    const auto start = std::chrono::steady_clock::now();
    test::run_sync(rt_, [&]() -> boost::asio::awaitable<void> {
      auto out = co_await send_provider_request(http_, make, o.label, o.model, o.timeout_ms, ui, o.stop,
                                                o.max_retries, o.has_next_model, settings);
      s.kind = out.state();
      s.failure = out.failure();
      if (out) {
        s.status = out->status();
        auto body = co_await out->read_all();
        s.body = body ? *body : "<" + body.error() + ">";
      }
    }());
    s.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    s.attempts = server_.request_count() - before;
    s.notices = notices;
    return s;
  }
};

// Cancels the token from another thread after `d`; joins when dropped.
std::jthread stop_after(rt::CancelToken stop, std::chrono::milliseconds d) {
  return std::jthread([stop, d] {
    std::this_thread::sleep_for(d);
    stop.cancel();
  });
}

constexpr auto kResponse = OutcomeState::value;
constexpr auto kFailed = OutcomeState::failed;
constexpr auto kCancelled = OutcomeState::cancelled;

TEST_F(SendTest, RetriesRefusalsAsScripted) {
  auto notice = [](int ms) {
    return R"({"type":"info","topic":"rate-limit-wait","transient":true,"waitMs":)" + std::to_string(ms) +
           R"(,"level":"notice","text":"Google Gemini is rate limited — waiting for its quota window to reopen, then carrying on."})";
  };
  struct Case {
    std::string name;
    std::vector<ScriptedReply> replies;
    bool has_next_model;
    std::string model;
    OutcomeState kind;
    int status;
    std::size_t attempts;
    std::string failure_part;  // contained in the failure text
    std::vector<std::string> notices;
  } cases[] = {
      {"503 without retry-after: four sends, the last comes back",
       {ScriptedReply::text(503, "a"), ScriptedReply::text(503, "b"), ScriptedReply::text(503, "c"),
        ScriptedReply::text(503, "d")},
       false, "m1", kResponse, 503, 4, "", {}},
      {"501 and 4xx come back at once", {ScriptedReply::text(501, "x")}, false, "m2", kResponse, 501, 1, "", {}},
      {"400 comes back at once", {ScriptedReply::text(400, "bad")}, false, "m2b", kResponse, 400, 1, "", {}},
      {"retry-after 0 retries at once, no notice",
       {ScriptedReply::text(429, "").with_header("Retry-After", "0"), ScriptedReply::text(200, "ok")},
       false, "m3", kResponse, 200, 2, "", {}},
      {"retry-after 20 with a next model hands over",
       {ScriptedReply::json(429, R"({"error":{"message":"slow down"}})").with_header("Retry-After", "20")},
       true, "m4", kFailed, 0, 1,
       "429 Too Many Requests — slow down" + std::string(kRateLimitAdvice) +
           " — Google Gemini asked for a 20s wait; handing this step to the next model instead.",
       {}},
      {"retry-after 20 without one waits with a notice",
       {ScriptedReply::text(429, "").with_header("Retry-After", "20"), ScriptedReply::text(200, "ok")},
       false, "m5", kResponse, 200, 2, "", {notice(20000)}},
      {"retry-after 80 comes back at once",
       {ScriptedReply::text(429, "eighty").with_header("Retry-After", "80")},
       false, "m6", kResponse, 429, 1, "", {}},
      {"two 60 s waits pass the budget",
       {ScriptedReply::text(503, "one").with_header("Retry-After", "60"),
        ScriptedReply::text(503, "two").with_header("Retry-After", "60")},
       false, "", kResponse, 503, 2, "", {notice(60000)}},
      {"daily quota comes back at once",
       {ScriptedReply::json(429, quota_body(R"({"quotaId":"GenerateRequestsPerDayPerProjectPerModel"})"))},
       false, "m7", kResponse, 429, 1, "", {}},
      {"retryDelay in the body is a requested wait",
       {ScriptedReply::json(429, R"({"error":{"details":[{"retryDelay":"37s"}]}})"), ScriptedReply::text(200, "ok")},
       false, "m8", kResponse, 200, 2, "", {notice(37000)}},
      {"retryDelay with a next model hands over",
       {ScriptedReply::json(429, R"({"error":{"details":[{"retryDelay":"37s"}]}})")},
       true, "m9", kFailed, 0, 1, "asked for a 37s wait; handing this step to the next model instead.", {}},
      {"a per-minute quota of 5 is too tight with a next model",
       {ScriptedReply::json(429, quota_body(R"({"quotaId":"GenerateRequestsPerMinutePerProject","quotaValue":"5"})"))},
       true, "m10", kFailed, 0, 1,
       "Google Gemini is capping m10 at 5 request(s)/minute — too tight a rate limit to pace around — handing this "
       "step to the next model.",
       {}},
  };
  for (auto& c : cases) {
    for (auto& r : c.replies) server_.enqueue(r);
    Options o;
    o.has_next_model = c.has_next_model;
    o.model = c.model;
    const auto s = send(o);
    EXPECT_EQ(s.kind, c.kind) << c.name << " " << s.failure;
    EXPECT_EQ(s.status, c.status) << c.name;
    EXPECT_EQ(s.attempts, c.attempts) << c.name;
    if (c.failure_part.empty())
      EXPECT_EQ(s.failure, "") << c.name;
    else
      EXPECT_NE(s.failure.find(c.failure_part), std::string::npos) << c.name << ": " << s.failure;
    // Notices of waits under 4 s and spacing notices are not in these scripts.
    std::vector<std::string> waits;
    for (const auto& n : s.notices)
      if (n.find("rate-limit-wait") != std::string::npos) waits.push_back(n);
    EXPECT_EQ(waits, c.notices) << c.name;
  }
}

TEST_F(SendTest, RetryAfterAsSecondsOrHttpDate) {
  // The wall clock stands at Wed, 21 Oct 2015 07:28:00 GMT.
  const rt::ManualClock clock(std::chrono::system_clock::time_point(std::chrono::milliseconds(1'445'412'480'000)));
  struct Case {
    std::string retry_after;
    std::size_t attempts;
    std::vector<std::uint64_t> notice_waits;
  } cases[] = {
      {"Wed, 21 Oct 2015 07:28:30 GMT", 2, {30000}},
      {"Wednesday, 21-Oct-2015 07:28:05 GMT", 2, {5000}},
      {"Tue, 20 Oct 2015 07:28:00 GMT", 2, {}},  // in the past: at once, no notice
      {"2.5", 2, {}},                            // under the notice threshold
      {"not a wait", 2, {}},                     // the backoff instead
  };
  for (const auto& c : cases) {
    server_.enqueue(ScriptedReply::text(429, "").with_header("Retry-After", c.retry_after));
    server_.enqueue(ScriptedReply::text(200, "ok"));
    Options o;
    o.model = "";  // no key: every long wait is told
    o.clock = &clock;
    const auto s = send(o);
    EXPECT_EQ(s.status, 200) << c.retry_after;
    EXPECT_EQ(s.attempts, c.attempts) << c.retry_after;
    std::vector<std::uint64_t> waits;
    for (const auto& n : s.notices) {
      if (n.find("rate-limit-wait") == std::string::npos) continue;
      waits.push_back(json::parse(n).value().as_object().at("waitMs").to_number<std::uint64_t>());
    }
    EXPECT_EQ(waits, c.notice_waits) << c.retry_after;
  }
}

TEST_F(SendTest, ARefusalGivenBackKeepsItsBody) {
  server_.enqueue(ScriptedReply::text(429, "eighty").with_header("Retry-After", "80"));
  const auto s = send(Options{});
  EXPECT_EQ(s.body, "eighty");  // rebuilt from the bytes already read

  Options no_retries;
  no_retries.max_retries = 0;
  server_.enqueue(ScriptedReply::text(503, "unread"));
  EXPECT_EQ(send(no_retries).body, "unread");
}

TEST_F(SendTest, BackoffsGrowBetweenServerErrors) {
  for (int i = 0; i < 4; ++i) server_.enqueue(ScriptedReply::text(500, "e"));
  Options o;
  o.wait_scale = 0.1;  // 0.8-1, 1.6-2 and 3.2-4 s become 80-100, 160-200 and 320-400 ms
  const auto s = send(o);
  EXPECT_EQ(s.attempts, 4u);
  EXPECT_GE(s.took, 560ms);
  EXPECT_LT(s.took, 2000ms);
}

TEST_F(SendTest, TimeoutsAndNetworkErrorsGiveTheirSentences) {
  Options o;
  o.timeout_ms = 200;
  o.label = "OpenAI";
  for (int i = 0; i < 3; ++i) {
    auto slow = ScriptedReply::text(200, "late");
    slow.stall_before_head = 1500ms;
    server_.enqueue(slow);
  }
  auto s = send(o);
  EXPECT_EQ(s.kind, kFailed);
  EXPECT_EQ(s.attempts, 3u);
  EXPECT_EQ(s.failure,
            "OpenAI did not respond within 0s. Try again, check your connection, or pick a different/faster model.");

  o.timeout_ms = 60000;
  o.label = "";
  const std::string closed_url = [] {
    test::ScriptedHttpServer gone;
    return gone.url("/v1/x");
  }();
  SendSettings settings;
  settings.tables = &tables_;
  settings.wait_scale = 0.001;
  std::size_t built = 0;
  RequestBuilder make = [&] {
    ++built;
    return net::Request("POST", closed_url);
  };
  const auto out = test::run_sync(rt_, [&]() -> boost::asio::awaitable<Outcome<ProviderResponse>> {
    co_return co_await send_provider_request(http_, make, "", "", 60000, {}, {}, 3, false, settings);
  }());
  EXPECT_EQ(out.state(), kFailed);
  EXPECT_EQ(built, 3u);
  EXPECT_TRUE(out.failure().starts_with("Network error contacting the API: ")) << out.failure();
  EXPECT_TRUE(out.failure().ends_with(". Check your internet connection and that the endpoint is reachable."));
}

TEST_F(SendTest, StopDuringAWaitEndsTheCallAtOnce) {
  server_.enqueue(ScriptedReply::text(429, "").with_header("Retry-After", "30"));
  Options o;
  o.wait_scale = 1.0;
  auto stopper = stop_after(o.stop, 300ms);
  const auto s = send(o);
  EXPECT_EQ(s.kind, kCancelled);
  EXPECT_LT(s.took, 3000ms);

  // Stopped before the start: nothing is sent.
  EXPECT_EQ(send(o).attempts, 0u);

  // Stop while the reply head is awaited.
  Options p;
  auto slow = ScriptedReply::text(200, "late");
  slow.stall_before_head = 3000ms;
  server_.enqueue(slow);
  auto stopper2 = stop_after(p.stop, 200ms);
  const auto t = send(p);
  EXPECT_EQ(t.kind, kCancelled);
  EXPECT_LT(t.took, 2000ms);
}

TEST_F(SendTest, AStalledBodyCannotHangTheCall) {
  // The refusal's body never comes: it counts as empty after the time limit.
  auto stalled = ScriptedReply::text(503, "late body");
  stalled.stall_after_head = 5000ms;
  server_.enqueue(stalled);
  server_.enqueue(ScriptedReply::text(200, "ok"));
  Options o;
  o.timeout_ms = 300;
  const auto s = send(o);
  EXPECT_EQ(s.status, 200);
  EXPECT_LT(s.took, 3000ms);

  // A caller's own body read gives up on the stop signal.
  auto slow = ScriptedReply::text(200, "late body");
  slow.stall_after_head = 5000ms;
  server_.enqueue(slow);
  rt::CancelToken stop;
  auto stopper = stop_after(stop, 200ms);
  const auto read = test::run_sync(rt_, [&]() -> boost::asio::awaitable<Result<std::string>> {
    auto r = co_await http_.send(net::Request("GET", server_.url("/")));
    ProviderResponse reply(std::move(*r));
    co_return co_await read_body_within(reply, 60s, stop);
  }(), 3000ms);
  EXPECT_EQ(read, fail(std::string(net::kRequestCancelled)));
}

TEST_F(SendTest, RateLimitMemoryPacesAndGivesUp) {
  // A per-minute quota of 15 paces at 4.2 s and says so.
  server_.enqueue(ScriptedReply::json(429, quota_body(R"({"quotaMetric":"requests_per_minute","quotaValue":15})")));
  server_.enqueue(ScriptedReply::text(200, "ok"));
  Options o;
  o.model = "paced";
  auto s = send(o);
  EXPECT_EQ(s.status, 200);
  ASSERT_FALSE(s.notices.empty());
  EXPECT_EQ(s.notices[0],
            R"({"type":"info","text":"Google Gemini is capping paced at 15 request(s)/minute — spacing this run about 4.2s apart to stay under it.","level":"notice"})");

  // The third refusal in a row within 300 s fails; a success in between starts again.
  Options r3;
  r3.model = "refused";
  server_.enqueue(ScriptedReply::text(429, ""));
  server_.enqueue(ScriptedReply::text(200, "ok"));
  EXPECT_EQ(send(r3).status, 200);  // one refusal, then a success
  server_.enqueue(ScriptedReply::text(429, ""));
  server_.enqueue(ScriptedReply::text(429, ""));
  server_.enqueue(ScriptedReply::text(429, ""));
  s = send(r3);
  EXPECT_EQ(s.kind, kFailed);
  EXPECT_EQ(s.attempts, 3u);
  EXPECT_EQ(s.failure,
            "Google Gemini is rate limiting refused and waiting is not clearing it — refused 3 times in a row after "
            "serving out every wait it asked for. Switch to another model, or wait for the plan's quota window to reset.");
}

TEST_F(SendTest, InfersALimitFromTheSendsOfTheLastMinute) {
  Options o;
  o.model = "inferred";
  o.has_next_model = true;
  for (int i = 0; i < 3; ++i) {
    server_.enqueue(ScriptedReply::text(200, "ok"));
    EXPECT_EQ(send(o).status, 200);
  }
  server_.enqueue(ScriptedReply::text(429, ""));
  const auto s = send(o);
  EXPECT_EQ(s.kind, kFailed);
  EXPECT_EQ(s.failure,
            "Google Gemini refused inferred after 3 request(s) in a minute — too tight a rate limit to pace around — "
            "handing this step to the next model.");
}

TEST_F(SendTest, WaitNoticesAreSpacedPerKey) {
  Options o;
  o.model = "noticed";
  for (int i = 0; i < 2; ++i) {
    server_.enqueue(ScriptedReply::text(503, "").with_header("Retry-After", "5"));
    server_.enqueue(ScriptedReply::text(200, "ok"));
  }
  EXPECT_EQ(send(o).notices.size(), 1u);
  EXPECT_EQ(send(o).notices.size(), 0u);
  // Without a model id there is no key: every long wait is told.
  o.model = "";
  for (int i = 0; i < 2; ++i) {
    server_.enqueue(ScriptedReply::text(503, "").with_header("Retry-After", "5"));
    server_.enqueue(ScriptedReply::text(200, "ok"));
  }
  EXPECT_EQ(send(o).notices.size(), 1u);
  EXPECT_EQ(send(o).notices.size(), 1u);
}

TEST_F(SendTest, EveryAttemptSendsTheSameBytes) {
  const HeaderList headers{{"content-type", "application/json"},
                           {"x-api-key", "k"},
                           {"anthropic-version", "2023-06-01"},
                           {"x-api-key", "again"}};
  const std::string body = R"({"model":"claude","messages":[{"role":"user","content":"é"}]})";
  ProviderEndpoints ends;
  ends.anthropic = server_.url("");
  const RequestBuilder make = build_anthropic_messages_request(ends, headers, body);
  for (int i = 0; i < 2; ++i) server_.enqueue(ScriptedReply::text(502, ""));
  server_.enqueue(ScriptedReply::text(200, "ok"));
  SendSettings settings;
  settings.tables = &tables_;
  settings.wait_scale = 0.001;
  const auto out = test::run_sync(rt_, [&]() -> boost::asio::awaitable<int> {
    auto r = co_await send_provider_request(http_, make, "Claude (Anthropic)", "claude", 60000, {}, {}, 3, false,
                                            settings);
    co_return r ? r->status() : 0;
  }());
  EXPECT_EQ(out, 200);
  const auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 3u);
  for (const auto& r : reqs) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/v1/messages");
    EXPECT_EQ(r.body, body);
    std::vector<std::pair<std::string, std::string>> ours;
    for (const auto& h : r.headers)
      if (h.first == "content-type" || h.first == "x-api-key" || h.first == "anthropic-version") ours.push_back(h);
    // The test server files a repeated name beside its first use, so compare
    // the values per name (their order within a name is kept).
    auto sorted = [](auto list) {
      std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      return list;
    };
    EXPECT_EQ(sorted(ours), sorted(headers));
    EXPECT_EQ(r.headers, reqs[0].headers);
  }
}

TEST_F(SendTest, EmbeddingRequestsAuthenticateByBackend) {
  const std::string url = server_.url("/v1/embeddings");
  const auto body = json::parse(R"({"input":["a"]})").value();
  const std::string empty_key;
  const std::string key = "k1";
  brain::EmbeddingSettings gemini;
  gemini.backend = brain::EmbeddingSettings::Backend::gemini;
  brain::EmbeddingSettings openai;
  openai.backend = brain::EmbeddingSettings::Backend::openai;

  auto sent_headers = [&](const RequestBuilder& make) {
    server_.enqueue(ScriptedReply::json(200, "{}"));
    test::run_sync(rt_, [&]() -> boost::asio::awaitable<void> {
      co_await send_provider_request(http_, make, "OpenAI", "", 60000, {}, {}, 2, false, {});
    }());
    return server_.requests().back();
  };
  auto g = sent_headers(build_embedding_request(url, body, gemini, empty_key));
  EXPECT_TRUE(g.has_header("x-goog-api-key"));
  EXPECT_EQ(g.header("x-goog-api-key"), "");
  EXPECT_FALSE(g.has_header("authorization"));
  EXPECT_EQ(g.body, R"({"input":["a"]})");
  EXPECT_EQ(g.header("content-type"), "application/json");
  auto o1 = sent_headers(build_embedding_request(url, body, openai, empty_key));
  EXPECT_FALSE(o1.has_header("authorization"));
  EXPECT_FALSE(o1.has_header("x-goog-api-key"));
  auto o2 = sent_headers(build_embedding_request(url, body, openai, key));
  EXPECT_EQ(o2.header("authorization"), "Bearer k1");
}

TEST_F(SendTest, AHeaderWithALineBreakFailsBeforeAnythingIsSent) {
  const HeaderList headers{{"x-api-key", "bad\r\nInjected: 1"}};
  const std::string body = "{}";
  ProviderEndpoints ends;
  ends.chatgpt = server_.url("");
  const auto make = build_codex_responses_request(ends, headers, body);
  SendSettings settings;
  settings.tables = &tables_;
  settings.wait_scale = 0.001;
  const auto out = test::run_sync(rt_, [&]() -> boost::asio::awaitable<Outcome<ProviderResponse>> {
    co_return co_await send_provider_request(http_, make, "ChatGPT (Codex)", "gpt", 60000, {}, {}, 3, false, settings);
  }());
  EXPECT_EQ(out.state(), kFailed);
  EXPECT_NE(out.failure().find("x-api-key"), std::string::npos);
  EXPECT_EQ(out.failure().find("bad"), std::string::npos);  // the value is not echoed
  EXPECT_EQ(server_.request_count(), 0u);
}

}  // namespace
}  // namespace cvn::providers
