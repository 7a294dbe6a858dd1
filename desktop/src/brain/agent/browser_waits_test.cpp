#include "brain/agent/browser_waits.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include "brain/agent/run_registry.hpp"
#include "brain/agent/run_registry_task.hpp"
#include "brain/brain_test_util.hpp"
#include "common/json.hpp"
#include "support/json_literal.hpp"
#include "rt/rt_test_util.hpp"

namespace cvn::agent {
namespace {

namespace asio = boost::asio;
namespace bj = boost::json;

using cvn::test::J;

TEST(BrowserWaits, PauseRanges) {
  const struct {
    const char* settings;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> range;
  } cases[] = {
      {R"({"humanize":"yes"})", std::pair{250u, 650u}},
      {R"({"humanize":true,"humanizeSpeed":"slow"})", std::pair{600u, 1200u}},
      {R"({"humanize":[],"humanizeSpeed":"fast"})", std::pair{250u, 650u}},
      {R"({"humanize":true,"humanizeSpeed":"instant"})", std::nullopt},
      {R"({"humanize":0})", std::nullopt},
      {R"({"humanize":""})", std::nullopt},
      {"{}", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto range = humanized_pause_range(J(c.settings));
    ASSERT_EQ(range.has_value(), c.range.has_value()) << c.settings;
    if (range) {
      EXPECT_EQ(std::pair(range->shortest_ms, range->longest_ms), *c.range) << c.settings;
    }
  }
  const PauseRange slow{600, 1200};
  EXPECT_EQ(pause_length_ms(slow, 0.0), 600u);
  EXPECT_EQ(pause_length_ms(slow, 1.0), 1200u);
  EXPECT_EQ(pause_length_ms(slow, 0.5), 900u);
  EXPECT_EQ(pause_length_ms({250, 650}, 0.0013), 251u);
  for (const auto* t : {"click", "click_at", "fill", "select_option", "press_key", "scroll"}) EXPECT_TRUE(pauses_after(t));
  EXPECT_FALSE(pauses_after("navigate"));
}

// The runs live in the brain; their bodies run on a runtime of one thread,
// so a task spawned from a body runs only once the body waits.
struct BrowserWaitsBrain : ::testing::Test, brain::test::BrainFixture {
  rt::Runtime single{rt::RuntimeSettings{1, 1}};

  std::string admit_with_browser() {
    auto r = new_run_request(RunOrigin::panel, "chat");
    r.claims = {RunClaim::browser_session("shared")};
    return register_agent_run(*brain, std::move(r)).value();
  }

  // Runs `wait` as the run's body; `meanwhile` runs once the body first waits.
  template <class T>
  T in_run(const std::string& run, std::function<void()> meanwhile, std::function<asio::awaitable<T>()> wait) {
    auto body = [](rt::ScopedExecutor ex, std::function<void()> meanwhile,
                   std::function<asio::awaitable<T>()> wait) -> asio::awaitable<T> {
      asio::post(ex.inner(), meanwhile);
      auto op = wait();
      co_return co_await std::move(op);
    };
    return rt::test::run_task(single, with_current_run(run, body(single.executor(), std::move(meanwhile), std::move(wait))));
  }
};

TEST_F(BrowserWaitsBrain, AStopEndsASlowPause) {
  const auto run = admit_with_browser();
  const auto start = std::chrono::steady_clock::now();
  in_run<bool>(
      run, [&] { stop_agent_runs(*brain, RunSelector::run(run)); },
      [&]() -> asio::awaitable<bool> {
        co_await humanized_pause(*brain, J(R"({"humanize":true,"humanizeSpeed":"slow"})"));
        co_return true;
      });
  // The shortest slow pause is 600 ms; the stop is seen at the next look, 60 ms on.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(600));

  // Outside a run nothing stops it: a normal pause lasts at least 250 ms.
  const auto plain = std::chrono::steady_clock::now();
  rt::test::run_task(single, humanized_pause(*brain, J(R"({"humanize":1})")));
  EXPECT_GE(std::chrono::steady_clock::now() - plain, std::chrono::milliseconds(250));
}

TEST_F(BrowserWaitsBrain, HandBackWait) {
  const auto run = admit_with_browser();
  const auto wait = [&]() -> asio::awaitable<std::optional<std::string>> {
    return await_browser_handback(*brain, BrowserWaitSettings{std::chrono::milliseconds(60), std::chrono::milliseconds(20)});
  };
  // Not taken over: the call runs at once; outside a run too.
  EXPECT_EQ(in_run<std::optional<std::string>>(run, [] {}, wait), std::nullopt);
  EXPECT_EQ(rt::test::run_task(single, await_browser_handback(*brain)), std::nullopt);

  // Released by another task.
  ASSERT_TRUE(set_run_taken_over(*brain, run, true));
  EXPECT_EQ(in_run<std::optional<std::string>>(run, [&] { set_run_taken_over(*brain, run, false); }, wait),
            std::string(kHandedBack));

  // Ended by a stop.
  ASSERT_TRUE(set_run_taken_over(*brain, run, true));
  EXPECT_EQ(in_run<std::optional<std::string>>(run, [&] { stop_agent_runs(*brain, RunSelector::run(run)); }, wait),
            std::string(kStoppedWhileTakenOver));
}

}  // namespace
}  // namespace cvn::agent
