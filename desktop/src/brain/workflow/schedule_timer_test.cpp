#include "brain/workflow/schedule_timer.hpp"

#include <chrono>
#include <deque>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "rt/runtime.hpp"
#include "rt/spawn.hpp"
#include "rt/time.hpp"
#include "support/eventually.hpp"

namespace cvn::workflow {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using cvn::test::eventually;

struct TimerFixture : ::testing::Test {
  rt::CancelToken token;
  std::mutex mu;
  std::vector<Steady::time_point> starts;
  std::vector<Steady::time_point> ends;
  rt::Runtime runtime;  // stopped first: its tasks use the members above

  ~TimerFixture() override { token.cancel(); }

  std::size_t fired() {
    std::lock_guard lock(mu);
    return starts.size();
  }

  // A firing that takes `first` the first time and nothing after.
  ScheduleFiring recording(Steady::duration first) {
    return [this, first]() -> boost::asio::awaitable<void> {
      std::size_t n = 0;
      {
        std::lock_guard lock(mu);
        starts.push_back(Steady::now());
        n = starts.size();
      }
      if (n == 1) co_await rt::sleep(first);
      std::lock_guard lock(mu);
      ends.push_back(Steady::now());
    };
  }

  void start(ScheduleSpec spec, ScheduleTimerSettings settings, ScheduleFiring fire) {
    rt::spawn(runtime, run_schedule_timer(std::move(spec), std::move(settings), std::move(fire), token));
  }
};

TEST_F(TimerFixture, LateIntervalTickFiresOnceThenAFullPeriodLater) {
  ScheduleTimerSettings settings;
  settings.minute = 300ms;
  const auto begun = Steady::now();
  // The first firing outlasts two and a half periods.
  start(IntervalSchedule{1}, settings, recording(750ms));
  ASSERT_TRUE(eventually([&] { return fired() >= 3; }));
  token.cancel();
  std::lock_guard lock(mu);
  EXPECT_GE(starts[0] - begun, 300ms);  // nothing fires at start
  // The missed ticks are taken as one, at once when the long firing ends...
  EXPECT_LT(starts[1] - ends[0], 300ms);
  // ...and the next is a whole period after that.
  EXPECT_GE(starts[2] - starts[1], 300ms);
}

TEST_F(TimerFixture, AbortStopsAFiringUnderWay) {
  ScheduleTimerSettings settings;
  settings.minute = 10ms;
  start(IntervalSchedule{1}, settings, recording(1h));
  ASSERT_TRUE(eventually([&] { return fired() == 1; }));
  token.cancel();
  std::this_thread::sleep_for(50ms);
  std::lock_guard lock(mu);
  EXPECT_EQ(starts.size(), 1u);
  EXPECT_TRUE(ends.empty());
}

// Local wall-clock seconds of 2026-03-02 (a Monday) at h:m:s, plus days.
std::int64_t wall(int h, int m, int s, int days = 0) {
  constexpr std::int64_t kDay0 = 20'514;  // days from 1970-01-01 to 2026-03-02
  return (kDay0 + days) * 86'400 + (h * 60 + m) * 60 + s;
}

TEST_F(TimerFixture, CronLooksFireOncePerMatchingMinute) {
  const struct {
    const char* what;
    std::vector<std::int64_t> looks;
    std::size_t firings;
  } cases[] = {
      {"two looks in the matching minute", {wall(9, 29, 50), wall(9, 30, 5), wall(9, 30, 25), wall(9, 30, 45)}, 1},
      {"the matching minute passes unobserved", {wall(9, 29, 50), wall(9, 31, 10), wall(9, 31, 30)}, 0},
      {"the clock set back into the fired minute", {wall(9, 30, 5), wall(9, 31, 0), wall(9, 30, 10)}, 1},
      {"the same minute a day later", {wall(9, 30, 5), wall(9, 30, 5, 1)}, 2},
      {"no local time to be had", {-1, wall(9, 30, 1)}, 1},
  };
  for (const auto& c : cases) {
    // Shared with the task, which may look once more after the test moves on.
    struct Script {
      std::mutex mu;
      std::deque<std::int64_t> looks;
      std::promise<void> exhausted;
      bool signalled = false;
      std::atomic<std::size_t> firings{0};
    };
    auto script = std::make_shared<Script>();
    script->looks.assign(c.looks.begin(), c.looks.end());
    auto exhausted = script->exhausted.get_future();
    ScheduleTimerSettings settings;
    settings.cron_look = 2ms;
    settings.local_now = [script]() -> std::optional<std::int64_t> {
      std::lock_guard lock(script->mu);
      if (script->looks.empty()) {
        if (!script->signalled) script->exhausted.set_value();
        script->signalled = true;
        return wall(12, 0, 0);
      }
      const auto t = script->looks.front();
      script->looks.pop_front();
      if (t < 0) return std::nullopt;
      return t;
    };
    ScheduleFiring fire = [script]() -> boost::asio::awaitable<void> {
      ++script->firings;
      co_return;
    };
    rt::CancelToken own;
    auto spec = CronSchedule{"30 9 * * *", *common::parse_cron_expression("30 9 * * *")};
    rt::spawn(runtime, run_schedule_timer(spec, settings, fire, own));
    // Every firing is awaited before the next look, so once the script has
    // run out every firing it asked for has happened.
    ASSERT_EQ(exhausted.wait_for(10s), std::future_status::ready) << c.what;
    own.cancel();
    EXPECT_EQ(script->firings.load(), c.firings) << c.what;
  }
}

TEST(ScheduleSignature, NamesTheTiming) {
  EXPECT_EQ(schedule_signature(IntervalSchedule{15}), "i:15");
  EXPECT_EQ(schedule_signature(CronSchedule{"*/5 * * * *", *common::parse_cron_expression("*/5 * * * *")}),
            "c:*/5 * * * *");
}

}  // namespace
}  // namespace cvn::workflow
