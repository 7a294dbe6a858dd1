#include "rt/cancel.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "rt/rt_test_util.hpp"
#include "rt/runtime.hpp"
#include "rt/spawn.hpp"
#include "support/eventually.hpp"

namespace cvn::rt {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(CancelToken, CopiesShareOneSignalAndCallbacksRunOnce) {
  CancelToken token;
  CancelToken copy = token;
  int fired = 0;
  int dropped_fired = 0;
  auto keep = copy.on_cancel([&] { ++fired; });
  {
    auto dropped = token.on_cancel([&] { ++dropped_fired; });
  }
  EXPECT_FALSE(copy.is_cancelled());
  token.cancel();
  token.cancel();
  EXPECT_TRUE(copy.is_cancelled());
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(dropped_fired, 0);
  // Registering on a cancelled token runs the callback at once.
  int late = 0;
  auto after = copy.on_cancel([&] { ++late; });
  EXPECT_EQ(late, 1);
  EXPECT_FALSE(CancelToken{} == token);
}

TEST(CancelToken, WaitersOnSeveralThreadsAreAllWoken) {
  Runtime rt(RuntimeSettings{.io_threads = 3, .blocking_threads = 1});
  CancelToken token;
  std::atomic<int> woken{0};
  for (int i = 0; i < 10; ++i) {
    spawn(rt, [token, &woken]() -> asio::awaitable<void> {
      co_await token.wait();
      ++woken;
    });
  }
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(woken, 0);
  std::thread([token] { token.cancel(); }).join();
  cvn::test::eventually([&] { return woken >= 10; });
  EXPECT_EQ(woken, 10);
  // Waiting on a cancelled token completes at once.
  test::run_task(rt, token.wait());
}

}  // namespace
}  // namespace cvn::rt
