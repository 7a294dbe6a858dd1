#include "rt/runtime.hpp"

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "rt/blocking.hpp"
#include "rt/rt_test_util.hpp"
#include "rt/spawn.hpp"
#include "rt/time.hpp"
#include "support/eventually.hpp"

namespace cvn::rt {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(Runtime, WhatEscapesATaskOrHandlerIsLoggedAndTheRuntimeGoesOn) {
  Runtime rt(RuntimeSettings{.io_threads = 1, .blocking_threads = 1});
  ::testing::internal::CaptureStderr();
  spawn(
      rt,
      []() -> asio::awaitable<void> {
        co_await sleep(1ms);
        throw std::runtime_error("kaboom");
      },
      "store writer");
  spawn(rt, []() -> asio::awaitable<int> {
    throw 42;
    co_return 0;
  });
  asio::post(rt.io_context(), [] { throw std::runtime_error("bad handler"); });
  // The single runtime thread is still alive and runs the next task.
  int v = test::run_task(rt, []() -> asio::awaitable<int> {
    co_await sleep(30ms);
    co_return 5;
  }());
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(v, 5);
  EXPECT_NE(err.find("[rt] store writer failed: kaboom\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[rt] task failed with an unknown exception\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[rt] a handler failed: bad handler\n"), std::string::npos) << err;
}

TEST(Runtime, RunBlockingHopsToThePoolAndBackWithResultOrException) {
  Runtime rt(RuntimeSettings{.io_threads = 2, .blocking_threads = 2});
  auto got = test::run_task(rt, []() -> asio::awaitable<std::pair<bool, int>> {
    auto caller = std::this_thread::get_id();
    auto worker = co_await run_blocking([] { return std::this_thread::get_id(); });
    int n = co_await run_blocking([] { return 41 + 1; });
    co_await run_blocking([] {});
    co_return std::pair{worker != caller, n};
  }());
  EXPECT_TRUE(got.first);
  EXPECT_EQ(got.second, 42);

  EXPECT_THROW(test::run_task(rt, run_blocking([]() -> int { throw std::runtime_error("disk gone"); })),
               std::runtime_error);

  // Code holding only an executor finds the runtime behind it.
  EXPECT_EQ(Runtime::of(rt.executor()), &rt);
  EXPECT_EQ(Runtime::of(rt.blocking_executor()), &rt);
}

TEST(Runtime, MainThreadHandOffGoesThroughTheInstalledPoster) {
  Runtime rt(RuntimeSettings{.io_threads = 1, .blocking_threads = 1});
  EXPECT_FALSE(rt.run_on_main([] {}));
  std::vector<std::function<void()>> main_queue;
  rt.set_main_poster([&](std::function<void()> fn) {
    main_queue.push_back(std::move(fn));
    return true;
  });
  int ran = 0;
  EXPECT_TRUE(rt.run_on_main([&] { ++ran; }));
  EXPECT_EQ(ran, 0);
  ASSERT_EQ(main_queue.size(), 1u);
  main_queue[0]();
  EXPECT_EQ(ran, 1);
  rt.set_main_poster([](std::function<void()>) { return false; });  // the loop is gone
  EXPECT_FALSE(rt.run_on_main([] {}));
}

// What running work uses may be destroyed once stop() returns; a task that
// stops its own runtime does not wait for itself.
TEST(Runtime, StopFromOutsideWaitsForTheRunningWork) {
  Runtime rt(RuntimeSettings{.io_threads = 2, .blocking_threads = 1});
  std::atomic<int> started{0}, finished{0};
  asio::post(rt.executor(), [&] {
    ++started;
    std::this_thread::sleep_for(150ms);
    ++finished;
  });
  rt.post_blocking([&] {
    ++started;
    std::this_thread::sleep_for(150ms);
    ++finished;
  });
  cvn::test::eventually([&] { return started >= 2; });
  ASSERT_EQ(started, 2);
  rt.stop();
  EXPECT_EQ(finished, 2);

  for (bool on_blocking_pool : {false, true}) {
    Runtime inner(RuntimeSettings{.io_threads = 1, .blocking_threads = 1});
    std::atomic<bool> returned{false};
    auto stop_inside = [&] {
      inner.stop();
      returned = true;
    };
    if (on_blocking_pool) {
      inner.post_blocking(stop_inside);
    } else {
      asio::post(inner.executor(), stop_inside);
    }
    cvn::test::eventually([&] { return returned.load(); });
    EXPECT_TRUE(returned) << (on_blocking_pool ? "blocking pool" : "io thread");
  }
}

}  // namespace
}  // namespace cvn::rt
