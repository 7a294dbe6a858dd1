#include "mcp/actor/mcp_health.hpp"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

namespace cvn::mcp {
namespace {

using FX = McpHealthEffect::Kind;

McpConnectionHealth starting(std::uint64_t seed = 0) {
  McpConnectionHealth h;
  h.jitter_seed = seed;
  (void)apply_health_event(h, health::StartRequested{false, 0});
  return h;
}

McpConnectionHealth ready(bool idle_stop = false) {
  auto h = starting();
  h.idle_stop = idle_stop;
  (void)apply_health_event(h, health::Started{1000});
  return h;
}

TEST(McpHealth, BackoffsGrowWithJitterThenGiveUp) {
  auto h = starting(0);
  const std::int64_t base[] = {1, 2, 4, 8, 16, 32, 60, 60};
  for (int n = 0; n < 8; ++n) {
    auto fx = apply_health_event(h, health::StartFailed{"boom", 0});
    const auto* b = std::get_if<McpBackoff>(&h.state);
    ASSERT_NE(b, nullptr) << n;
    EXPECT_EQ(b->attempt, n + 1);
    EXPECT_GE(b->until_ms, base[n] * 800) << n;
    EXPECT_LE(b->until_ms, base[n] * 1200) << n;
    ASSERT_EQ(fx.size(), 2u);
    EXPECT_EQ(fx[0], (McpHealthEffect{FX::WakeAt, b->until_ms}));
    EXPECT_EQ(fx[1].kind, FX::StateChanged);
    // Due: the tick starts again.
    fx = apply_health_event(h, health::Tick{b->until_ms});
    EXPECT_TRUE(std::holds_alternative<McpStarting>(h.state));
    EXPECT_EQ(fx.front().kind, FX::Start);
  }
  (void)apply_health_event(h, health::StartFailed{"the ninth", 0});
  ASSERT_TRUE(std::holds_alternative<McpFailed>(h.state));
  EXPECT_EQ(std::get<McpFailed>(h.state).message, "the ninth");
  // A request starts it again from attempt 1.
  EXPECT_EQ(admit_mcp_request(h, 0).kind, McpAdmission::Kind::NeedsStart);
  EXPECT_EQ(h.start_attempts, 0);
}

TEST(McpHealth, SeedsComeFromTheLaunchIdentity) {
  EXPECT_EQ(stdio_launch_identity("node", {}), std::string("node\0", 5));
  EXPECT_EQ(stdio_launch_identity("npx", {"-y", "pkg"}), std::string("npx\0-y\0pkg", 10));
  // Two servers back off on different schedules.
  auto a = starting(mcp_jitter_seed("https://a.example/mcp"));
  auto b = starting(mcp_jitter_seed("https://b.example/mcp"));
  (void)apply_health_event(a, health::StartFailed{"x", 0});
  (void)apply_health_event(b, health::StartFailed{"x", 0});
  EXPECT_NE(std::get<McpBackoff>(a.state).until_ms, std::get<McpBackoff>(b.state).until_ms);
}

TEST(McpHealth, FailuresAndTimeoutsPauseThenOneTrialGoes) {
  struct Case {
    const char* name;
    McpHealthEvent bad;
    int to_open;
  };
  for (const auto& c : {Case{"time-outs", health::TimedOut{2000}, 2}, Case{"failures", health::Failed{2000}, 3}}) {
    SCOPED_TRACE(c.name);
    auto h = ready();
    for (int i = 1; i < c.to_open; ++i) {
      auto fx = apply_health_event(h, c.bad);
      EXPECT_TRUE(fx.empty());
      EXPECT_TRUE(std::holds_alternative<McpReady>(h.state));
    }
    // A success in between starts the count again.
    (void)apply_health_event(h, health::Succeeded{2000});
    for (int i = 1; i < c.to_open; ++i) (void)apply_health_event(h, c.bad);
    EXPECT_TRUE(std::holds_alternative<McpReady>(h.state));
    auto fx = apply_health_event(h, c.bad);
    ASSERT_TRUE(std::holds_alternative<McpOpen>(h.state));
    EXPECT_EQ(std::get<McpOpen>(h.state).until_ms, 32'000);
    EXPECT_EQ(fx, (std::vector<McpHealthEffect>{{FX::WakeAt, 32'000}, {FX::StateChanged}}));
    EXPECT_EQ(admit_mcp_request(h, 31'999).kind, McpAdmission::Kind::WaitUntil);
    // The pause is over: this request is the trial; others wait 305 s.
    EXPECT_EQ(admit_mcp_request(h, 32'000).kind, McpAdmission::Kind::Go);
    ASSERT_TRUE(std::holds_alternative<McpHalfOpen>(h.state));
    auto second = admit_mcp_request(h, 32'000 + 304'999);
    EXPECT_EQ(second.kind, McpAdmission::Kind::WaitUntil);
    EXPECT_EQ(second.until_ms, 32'000 + 304'999);
    EXPECT_EQ(admit_mcp_request(h, 32'000 + 305'000).kind, McpAdmission::Kind::Go);
    // A trial that times out pauses for the next, longer period.
    (void)apply_health_event(h, health::TimedOut{400'000});
    EXPECT_EQ(std::get<McpOpen>(h.state).until_ms, 460'000);
  }
}

TEST(McpHealth, TrialOutcomes) {
  struct Case {
    const char* name;
    McpHealthEvent event;
    std::size_t state;
  };
  for (const auto& c : {Case{"tool error ends the pause", health::AnsweredWithError{}, 2},
                        Case{"success ends the pause", health::Succeeded{5}, 2},
                        Case{"failure pauses again", health::Failed{5}, 4},
                        Case{"released trial", health::ProbeReleased{}, 5}}) {
    SCOPED_TRACE(c.name);
    auto h = ready();
    (void)apply_health_event(h, health::TimedOut{0});
    (void)apply_health_event(h, health::TimedOut{0});
    (void)apply_health_event(h, health::Tick{30'000});
    ASSERT_TRUE(std::holds_alternative<McpHalfOpen>(h.state));
    ASSERT_EQ(admit_mcp_request(h, 30'000).kind, McpAdmission::Kind::Go);
    (void)apply_health_event(h, c.event);
    EXPECT_EQ(h.state.index(), c.state);
    if (c.state == 2) {
      EXPECT_EQ(h.pauses, 0);
    }
    if (c.state == 5) {
      EXPECT_FALSE(std::get<McpHalfOpen>(h.state).probe);
    }
  }
}

TEST(McpHealth, ExitsIdleStopAndClose) {
  // Exits back off; once eight back-offs are used the text says which exit it was.
  auto h = ready();
  (void)apply_health_event(h, health::Exited{0});
  ASSERT_TRUE(std::holds_alternative<McpBackoff>(h.state));
  h = ready();
  h.start_attempts = 8;
  (void)apply_health_event(h, health::Exited{0});
  EXPECT_EQ(std::get<McpFailed>(h.state).message, "The server exited.");
  h = starting();
  h.start_attempts = 8;
  (void)apply_health_event(h, health::Exited{0});
  EXPECT_EQ(std::get<McpFailed>(h.state).message, "The server exited while starting.");

  // A stdio server idle for ten minutes stops; an HTTP server does not.
  for (bool stdio : {true, false}) {
    auto r = ready(stdio);
    EXPECT_TRUE(apply_health_event(r, health::Tick{1000 + 599'999}).empty());
    auto fx = apply_health_event(r, health::Tick{1000 + 600'000});
    EXPECT_EQ(std::holds_alternative<McpDeclared>(r.state), stdio);
    EXPECT_EQ(fx.size(), stdio ? 2u : 0u);
  }

  // A success in Ready moves its time only: no state change reported.
  auto r = ready();
  EXPECT_TRUE(apply_health_event(r, health::Succeeded{9999}).empty());
  EXPECT_EQ(std::get<McpReady>(r.state).since_ms, 9999);

  auto c = ready();
  EXPECT_EQ(apply_health_event(c, health::CloseRequested{}),
            (std::vector<McpHealthEffect>{{FX::Stop}, {FX::StateChanged}}));
  for (McpHealthEvent e : std::vector<McpHealthEvent>{health::StartRequested{false, 0}, health::RetryRequested{},
                                                      health::Tick{1'000'000}, health::CloseRequested{}})
    EXPECT_TRUE(apply_health_event(c, e).empty());
  auto refused = admit_mcp_request(c, 0);
  EXPECT_EQ(refused.kind, McpAdmission::Kind::Refused);
  EXPECT_EQ(refused.text, "This connection was closed.");
}

TEST(McpHealth, OutcomesStatusWordsAndTexts) {
  using E = McpCallError::Kind;
  namespace bj = boost::json;
  struct Case {
    McpOutcome outcome;
    std::size_t event;  // index in McpHealthEvent
  };
  const Case cases[] = {
      {bj::value(bj::object{{"isError", true}}), 7},
      {bj::value(bj::object{{"isError", false}}), 4},
      {bj::value(nullptr), 4},
      {McpCallError::of(E::ServerError, ""), 7},
      {McpCallError::of(E::SignInRequired), 7},
      {McpCallError::of(E::Timeout), 5},
      {McpCallError::of(E::Busy), 6},
      {McpCallError::of(E::ConnectionFailed, "x"), 6},
  };
  for (const auto& c : cases) EXPECT_EQ(health_event_for_outcome(c.outcome, 1).index(), c.event);

  struct Word {
    McpConnectionState state;
    const char* word;
    std::optional<std::string> message;
    const char* json;
  };
  const Word words[] = {
      {McpDeclared{}, "ready", std::nullopt, R"({"state":"declared"})"},
      {McpStarting{true}, "connecting", std::nullopt, R"({"state":"starting","installing":true})"},
      {McpReady{5}, "ready", std::nullopt, R"({"state":"ready"})"},
      {McpBackoff{3, 77}, "connecting", std::nullopt, R"({"state":"backoff","attempt":3,"untilMs":77})"},
      {McpOpen{9}, "error", "The plugin is not answering; it is paused for a while.", R"({"state":"open","untilMs":9})"},
      {McpHalfOpen{true}, "ready", std::nullopt, R"({"state":"half_open"})"},
      {McpFailed{"gone"}, "error", "gone", R"({"state":"error","message":"gone"})"},
      {McpClosed{}, "error", "The plugin was disconnected.", R"({"state":"closed"})"},
      {McpNeedsReview{}, "error", "Its command changed; review it in Plugins before it runs.",
       R"({"state":"needs_review"})"},
  };
  for (const auto& w : words) {
    const auto t = connection_status_text(w.state);
    EXPECT_EQ(t.word, w.word);
    EXPECT_EQ(t.message, w.message);
    EXPECT_EQ(bj::serialize(mcp_state_to_json(w.state)), w.json);
  }
  EXPECT_TRUE(std::holds_alternative<McpNeedsReview>(reported_state(McpReady{}, true)));
  EXPECT_TRUE(std::holds_alternative<McpDeclared>(reported_state(std::nullopt, false)));

  const std::pair<McpCallError, const char*> texts[] = {
      {McpCallError::of(E::Timeout), "the plugin did not answer in time"},
      {McpCallError::of(E::ConnectionFailed, "HTTP 500"), "the connection failed: HTTP 500"},
      {McpCallError::of(E::NotMcp, "x"), "the plugin answered something that is not MCP: x"},
      {McpCallError::of(E::ServerError, ""), ""},
      {McpCallError::of(E::SignInRequired), "the plugin wants you to sign in again"},
      {McpCallError::of(E::SessionEnded), "the plugin ended its session"},
      {McpCallError::of(E::Busy), "the plugin is busy; try again in a moment"},
      {McpCallError::of(E::Paused), "the plugin is not answering; it is paused for a while"},
      {McpCallError::of(E::Disconnected), "the plugin was disconnected"},
      {McpCallError::of(E::Stopped), "stopped"},
  };
  for (const auto& [e, text] : texts) EXPECT_EQ(mcp_error_text(e), text);
}

}  // namespace
}  // namespace cvn::mcp
