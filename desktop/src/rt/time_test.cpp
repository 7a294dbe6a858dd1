#include "rt/time.hpp"

#include <atomic>
#include <chrono>
#include <stdexcept>

#include <gtest/gtest.h>

#include "rt/cancel.hpp"
#include "rt/channel.hpp"
#include "rt/rt_test_util.hpp"
#include "rt/runtime.hpp"
#include "rt/spawn.hpp"
#include "support/eventually.hpp"

namespace cvn::rt {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using std::chrono::steady_clock;

class TimeTest : public ::testing::Test {
 protected:
  Runtime rt{RuntimeSettings{.io_threads = 2, .blocking_threads = 2}};
};

TEST_F(TimeTest, CancellingASleepingTaskWakesItAtOnce) {
  CancelToken token;
  std::atomic<int> result{-1};
  auto start = steady_clock::now();
  spawn(rt, [token, &result]() -> asio::awaitable<void> {
    result = (co_await sleep(30s, token)) ? 1 : 0;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(result, -1);
  token.cancel();
  cvn::test::eventually([&] { return result != -1; });
  EXPECT_EQ(result, 0);
  EXPECT_LT(steady_clock::now() - start, 5s);

  // An already cancelled token ends the sleep before it starts; a sleep that
  // runs its course reports so.
  EXPECT_FALSE(test::run_task(rt, sleep(30s, token)));
  EXPECT_TRUE(test::run_task(rt, sleep(1ms, CancelToken{})));
}

// `ended` is set once the operation is over, finished or cancelled.
asio::awaitable<int> slow_value(std::chrono::milliseconds d, int v, std::atomic<bool>* finished = nullptr,
                                std::atomic<bool>* ended = nullptr) {
  struct MarkEnded {
    std::atomic<bool>* flag;
    ~MarkEnded() {
      if (flag) *flag = true;
    }
  } mark{ended};
  co_await sleep(d);
  if (finished) *finished = true;
  co_return v;
}

TEST_F(TimeTest, WithTimeoutGivesTheResultOrTheReasonItStopped) {
  auto quick = test::run_task(rt, with_timeout(5s, slow_value(1ms, 7)));
  ASSERT_TRUE(quick.has_value());
  EXPECT_EQ(*quick, 7);

  // The slow operation loses and is cancelled: it never gets to finish.
  std::atomic<bool> finished{false};
  std::atomic<bool> ended{false};
  auto late = test::run_task(rt, with_timeout(20ms, slow_value(300ms, 7, &finished, &ended)));
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error(), Interrupted::timed_out);
  ASSERT_TRUE(cvn::test::eventually([&] { return ended.load(); }));
  EXPECT_FALSE(finished);

  CancelToken token;
  auto start = steady_clock::now();
  spawn(rt, [token]() -> asio::awaitable<void> {
    co_await sleep(20ms);
    token.cancel();
  });
  auto stopped = test::run_task(rt, with_timeout(30s, slow_value(30s, 7), token));
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error(), Interrupted::cancelled);
  EXPECT_LT(steady_clock::now() - start, 5s);

  // Without a time limit the operation runs to its end.
  auto unlimited = test::run_task(rt, with_cancel(slow_value(20ms, 8), CancelToken{}));
  EXPECT_EQ(unlimited.value_or(-1), 8);

  auto never_started = test::run_task(rt, with_cancel(slow_value(1ms, 7, &finished), token));
  EXPECT_EQ(never_started.error(), Interrupted::cancelled);

  // A failure of the operation itself reaches the caller.
  auto failing = []() -> asio::awaitable<void> {
    co_await sleep(1ms);
    throw std::runtime_error("broken");
  };
  EXPECT_THROW(test::run_task(rt, with_timeout(5s, failing())), std::runtime_error);
}

TEST_F(TimeTest, ATimedOutQueueWaitTakesNothing) {
  auto [tx, rx] = make_queue<int>();
  auto r = test::run_task(rt, with_timeout(10ms, rx.pop()));
  EXPECT_EQ(r.error(), Interrupted::timed_out);
  tx.push(5);
  tx.push(6);
  auto got = test::run_task(rt, with_timeout(5s, rx.pop()));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, 5);
  EXPECT_EQ(rx.try_pop(), 6);
}

TEST(ManualClock, MovesOnlyWhenToldAndMonotonicTimeNeverGoesBack) {
  ManualClock clock(std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'000)));
  auto mono0 = clock.mono_now();
  EXPECT_EQ(clock.wall_ms(), 1'700'000'000'000);
  clock.advance(1500ms);
  EXPECT_EQ(clock.wall_ms(), 1'700'000'001'500);
  EXPECT_EQ(clock.mono_now() - mono0, 1500ms);
  clock.set_wall(std::chrono::system_clock::time_point(std::chrono::milliseconds(5)));
  EXPECT_EQ(clock.wall_ms(), 5);
  EXPECT_EQ(clock.mono_now() - mono0, 1500ms);
}

}  // namespace
}  // namespace cvn::rt
