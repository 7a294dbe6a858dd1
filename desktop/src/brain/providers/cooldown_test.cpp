#include "brain/providers/cooldown.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "brain/providers/cli_agent_descriptors.hpp"
#include "brain/providers/error_text.hpp"
#include "brain/providers/provider_ids.hpp"
#include "brain/providers/provider_response.hpp"
#include "brain/providers/send.hpp"
#include "brain/providers/sse_reader.hpp"
#include "net/http_client.hpp"
#include "rt/runtime.hpp"
#include "rt/time.hpp"
#include "support/http_test_server.hpp"
#include "support/run_sync.hpp"

namespace cvn::providers {
namespace {

using namespace std::chrono_literals;
using K = ProviderFailure;

std::string kind_of(const std::string& text, bool coding_assistant = false) {
  auto k = classify_provider_error(text, coding_assistant);
  return k ? std::string(failure_kind_name(*k)) : "<none>";
}

// The sentences the request sending writes for a refused connection and for a
// reply head that never comes, produced for real against loopback.
struct TransportTexts {
  std::string network;
  std::string timeout;
};

TransportTexts real_transport_texts() {
  rt::Runtime rt;
  net::HttpClient http(rt.executor().inner());
  TransportTexts out;
  std::string closed_url;
  {
    test::ScriptedHttpServer gone;
    closed_url = gone.url("/v1/chat/completions");
  }
  test::ScriptedHttpServer slow;
  test::ScriptedReply stalled = test::ScriptedReply::json(200, "{}");
  stalled.stall_before_head = 2s;
  slow.enqueue(stalled);
  const std::string slow_url = slow.url("/v1/chat/completions");
  test::run_sync(rt, [&]() -> boost::asio::awaitable<void> {
    RequestBuilder to_closed = [closed_url] { return net::Request("POST", closed_url, {}, "{}"); };
    auto a = co_await send_provider_request(http, to_closed, "Custom (OpenAI-compatible)", "m", 5000, {}, {}, 0, false);
    out.network = a.failure();
    RequestBuilder to_slow = [slow_url] { return net::Request("POST", slow_url, {}, "{}"); };
    auto b = co_await send_provider_request(http, to_slow, "Custom (OpenAI-compatible)", "m", 300, {}, {}, 0, false);
    out.timeout = b.failure();
  }());
  return out;
}

TEST(FailureKinds, ClassifiesTheSentencesTheProviderLayerWrites) {
  const ProgramSearch nowhere{{}, std::nullopt};
  auto not_ready = [&](std::string_view settings, std::string_view provider) {
    return check_provider_ready(boost::json::parse(settings), provider, nowhere).value_or("<ready>");
  };
  const auto transport = real_transport_texts();
  ASSERT_FALSE(transport.network.empty());
  ASSERT_FALSE(transport.timeout.empty());

  struct Case {
    std::string text;
    const char* kind;
    const char* kind_for_coding_assistant;
  };
  const Case cases[] = {
      {provider_error_text_for(429, R"({"error":{"message":"Rate limit reached for requests"}})"), "rate-limit",
       "usage-limit"},
      {provider_error_text_for(429, R"({"error":{"message":"Your project has used up its model quota."}})"), "quota",
       "usage-limit"},
      {provider_error_text_for(
           429, R"({"error":{"code":429,"message":"Quota exceeded","details":[{"@type":"type.googleapis.com/google.rpc.QuotaFailure","violations":[{"quotaId":"GenerateRequestsPerDayPerProject"}]}]}})"),
       "quota", "usage-limit"},
      {provider_error_text_for(402, R"({"error":{"message":"no credits"}})"), "billing", "billing"},
      {provider_error_text_for(400, R"({"error":{"message":"Your credit balance is too low"}})"), "billing", "billing"},
      {provider_error_text_for(401, R"({"error":{"message":"bad key"}})"), "auth", "auth"},
      {provider_error_text_for(403, "forbidden"), "auth", "auth"},
      {provider_error_text_for(404, R"({"error":{"message":"model x"}})"), "not-found", "not-found"},
      {provider_error_text_for(400, R"({"error":{"message":"the request exceeds the available context size"}})"),
       "context", "context"},
      {provider_error_text_for(400, R"({"error":{"message":"prompt is too long: 210000 tokens"}})"), "context",
       "context"},
      {provider_error_text_for(503, R"({"error":{"message":"busy"}})"), "server", "server"},
      {provider_error_text_for(529, R"({"error":{"type":"overloaded_error"}})"), "server", "server"},
      {stream_error_text(boost::json::parse(R"({"error":{"code":429,"message":"slow down"}})")).value(), "rate-limit",
       "rate-limit"},
      {stopped_sending_text(30s), "timeout", "timeout"},
      {std::string(kReplyCutOff), "timeout", "timeout"},
      {std::string(kToolCallCutOff), "timeout", "timeout"},
      {transport.network, "network", "network"},
      {transport.timeout, "timeout", "timeout"},
      {not_ready(R"({})", "claude"), "not-connected", "not-connected"},
      {not_ready(R"({})", "custom"), "not-connected", "not-connected"},
      {not_ready(R"({"custom":{"baseUrl":"http://127.0.0.1:1"}})", "custom"), "not-connected", "not-connected"},
      {not_ready(R"({})", "local"), "not-connected", "not-connected"},
      {not_ready(R"({"cliAgents":{"enabled":false}})", "cliagent"), "not-available", "not-available"},
      {not_ready(R"({"cliAgents":{"enabled":true,"agents":{"codex":{"enabled":false}}},"models":{"cliagent":"codex"}})",
                 "cliagent"),
       "not-available", "not-available"},
      {not_ready(R"({"cliAgents":{"enabled":true,"agents":{"codex":{"enabled":true}}},"models":{"cliagent":"codex"}})",
                 "cliagent"),
       "not-available", "not-available"},
      {"Gemini (x) — too tight a rate limit to pace around — handing this step to the next model.", "rate-limit",
       "usage-limit"},
      {"Codex printed nothing.", "empty", "empty"},
      {"Claude (x) gave an empty reply.", "empty", "empty"},
      {"429 Too Many Requests — the connection was dropped", "rate-limit", "usage-limit"},
      {"4291 items were refused", "error", "error"},
      {"429x is not a status", "error", "error"},
      {"Something odd happened.", "error", "error"},
      {"You hit your usage limit. Try again at 5pm.", "error", "usage-limit"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kind_of(c.text), c.kind) << c.text;
    EXPECT_EQ(kind_of(c.text, true), c.kind_for_coding_assistant) << c.text;
  }
  EXPECT_FALSE(classify_provider_error(std::nullopt, false).has_value());
}

TEST(FailureKinds, StatusCodeOnlyAtTheVeryStart) {
  EXPECT_TRUE(status_code_in("429 Too Many Requests", 429, 429));
  EXPECT_TRUE(status_code_in("503", 500, 599));
  EXPECT_TRUE(status_code_in("404: gone", 404, 404));
  EXPECT_FALSE(status_code_in("4290 things", 429, 429));
  EXPECT_FALSE(status_code_in("429a", 429, 429));
  EXPECT_FALSE(status_code_in("Error 429", 429, 429));
  EXPECT_FALSE(status_code_in("42", 0, 999));
  EXPECT_FALSE(status_code_in("503 busy", 400, 499));
}

TEST(FailureKinds, WhenTheNextModelIsTriedAtOnce) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, false},
      {"503 Service Unavailable", true},
      {"500", true},
      {"500-ish", true},
      {"5000 tokens", false},
      {"500a", false},
      {"500_x", false},
      {"The model is under high demand right now", true},
      {"Model temporarily unavailable", true},
      {"missing thought_signature in functionCall", true},
      {"your daily/free-tier quota is used up", true},
      {std::string("X — ") + std::string(kHandOver), true},
      {"429 Too Many Requests — slow down", false},
      {"401 Unauthorized", false},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(should_try_next_model(text), want) << text.value_or("<none>");
}

TEST(Cooldowns, KeysLengthsAndExpiryFollowTheKind) {
  rt::ManualClock clock;
  CooldownTable table;
  const ModelTarget opus{"claude", "claude-opus-4-8"};
  const ModelTarget sonnet{"claude", "claude-sonnet-4-6"};
  const ModelTarget gemini{"gemini", "gemini-3.5-flash"};

  set_model_cooldown(opus, K::rate_limit, clock.mono_now(), table);
  EXPECT_TRUE(is_model_cooling_down(opus, clock.mono_now(), table));
  EXPECT_FALSE(is_model_cooling_down(sonnet, clock.mono_now(), table));
  clock.advance(119s);
  EXPECT_TRUE(is_model_cooling_down(opus, clock.mono_now(), table));
  clock.advance(1s);  // the expiry itself no longer counts
  EXPECT_FALSE(is_model_cooling_down(opus, clock.mono_now(), table));

  set_model_cooldown(opus, K::auth, clock.mono_now(), table);
  EXPECT_TRUE(is_model_cooling_down(sonnet, clock.mono_now(), table));
  EXPECT_TRUE(is_model_cooling_down(ModelTarget{"claude", "anything"}, clock.mono_now(), table));
  EXPECT_FALSE(is_model_cooling_down(gemini, clock.mono_now(), table));
  clock.advance(599s);
  EXPECT_TRUE(is_model_cooling_down(sonnet, clock.mono_now(), table));
  clock.advance(1s);
  EXPECT_FALSE(is_model_cooling_down(sonnet, clock.mono_now(), table));

  // A later, shorter cool-down of the same key replaces a longer one.
  set_model_cooldown(gemini, K::quota, clock.mono_now(), table);
  set_model_cooldown(gemini, K::server, clock.mono_now(), table);
  clock.advance(61s);
  EXPECT_FALSE(is_model_cooling_down(gemini, clock.mono_now(), table));

  // Context and unclassified failures cool nothing.
  set_model_cooldown(gemini, K::context, clock.mono_now(), table);
  set_model_cooldown(gemini, K::error, clock.mono_now(), table);
  EXPECT_FALSE(is_model_cooling_down(gemini, clock.mono_now(), table));

  // A success ends both the model's and the provider's cool-down.
  set_model_cooldown(opus, K::timeout, clock.mono_now(), table);
  set_model_cooldown(opus, K::billing, clock.mono_now(), table);
  clear_model_cooldown(opus, table);
  EXPECT_FALSE(is_model_cooling_down(opus, clock.mono_now(), table));
  EXPECT_FALSE(is_model_cooling_down(sonnet, clock.mono_now(), table));

  // Coding assistants cool per assistant.
  set_model_cooldown(ModelTarget{"cliagent", "codex/o3"}, K::usage_limit, clock.mono_now(), table);
  EXPECT_TRUE(is_model_cooling_down(ModelTarget{"cliagent", "codex"}, clock.mono_now(), table));
  EXPECT_FALSE(is_model_cooling_down(ModelTarget{"cliagent", "claude"}, clock.mono_now(), table));
  clock.advance(1799s);
  EXPECT_TRUE(is_model_cooling_down(ModelTarget{"cliagent", "codex"}, clock.mono_now(), table));
}

TEST(Cooldowns, LengthsOfEveryKind) {
  const std::pair<K, int> cases[] = {{K::not_connected, 600}, {K::not_available, 600}, {K::usage_limit, 1800},
                                     {K::billing, 600},       {K::auth, 600},          {K::quota, 3600},
                                     {K::rate_limit, 120},    {K::context, 0},         {K::timeout, 120},
                                     {K::server, 60},         {K::network, 60},        {K::not_found, 600},
                                     {K::empty, 60},          {K::error, 0}};
  for (const auto& [kind, seconds] : cases)
    EXPECT_EQ(cooldown_length(kind).value_or(0s).count(), seconds) << failure_kind_name(kind);
}

TEST(NoModelAvailable, ListsEveryTriedModelOnce) {
  EXPECT_EQ(describe_no_model_available({}), "No connected model could take this task.");
  const CandidateFailure opus{{"claude", "claude-opus-4-8"}, K::rate_limit, "429 Too Many Requests — a"};
  EXPECT_EQ(describe_no_model_available({opus}), opus.message);
  const CandidateFailure openai{{"openai", "gpt-5.5"}, K::rate_limit, "429 Too Many Requests — b"};
  const CandidateFailure again{{"claude", "claude-opus-4-8"}, K::rate_limit, "429 Too Many Requests — c"};
  const CandidateFailure local{{"local", ""}, K::not_connected, "The local model is not running."};
  EXPECT_EQ(describe_no_model_available({opus, openai, again, local}),
            "The local model is not running.\n\nAuto-switch tried every connected model and none could continue: "
            "Claude (claude-opus-4-8) (rate limit), OpenAI (gpt-5.5) (rate limit), the local model (not connected).");
}

}  // namespace
}  // namespace cvn::providers
