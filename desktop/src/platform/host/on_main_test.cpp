#include "platform/host/on_main.hpp"

#include <chrono>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "platform/host/headless/headless_host.hpp"
#include "rt/runtime.hpp"
#include "support/run_sync.hpp"

namespace cvn::host {
namespace {

using namespace std::chrono_literals;

// One runtime thread: had the awaiting task blocked it, the second task
// could not run and the main thread's work would wait in vain.
TEST(HostOnMain, TheAwaitingTaskLeavesItsThreadFreeAndResumesWithTheAnswer) {
  HeadlessHost host;
  rt::Runtime runtime{rt::RuntimeSettings{1, 1}};
  std::promise<void> second_ran;
  auto second = second_ran.get_future().share();
  std::thread::id main_thread;
  std::thread::id ran_on;
  std::future<Result<int>> answer;
  // Both live until the run ends, as their coroutines refer to them.
  const auto first = [&]() -> boost::asio::awaitable<Result<int>> {
    auto asking = host.on_main([&]() -> Result<int> {
      ran_on = std::this_thread::get_id();
      if (second.wait_for(30s) != std::future_status::ready) return fail("the runtime thread was blocked");
      return 7;
    });
    auto got = co_await std::move(asking);
    host.exit(0);
    co_return got;
  };
  const auto then = [&]() -> boost::asio::awaitable<void> {
    second_ran.set_value();
    co_return;
  };
  auto code = host.run([&]() -> Status {
    main_thread = std::this_thread::get_id();
    answer = boost::asio::co_spawn(runtime.executor(), first(), boost::asio::use_future);
    boost::asio::co_spawn(runtime.executor(), then(), boost::asio::detached);
    return ok();
  });
  ASSERT_TRUE(code);
  EXPECT_EQ(answer.get(), Result<int>(7));
  EXPECT_EQ(ran_on, main_thread);
}

TEST(HostOnMain, AfterTheLoopEndedAResultSaysSoAndOtherCallsThrow) {
  HeadlessHost host;
  ASSERT_TRUE(host.run([&]() -> Status {
    host.exit(0);
    return ok();
  }));
  rt::Runtime runtime{rt::RuntimeSettings{1, 1}};
  EXPECT_EQ(test::run_sync(runtime, host.on_main([]() -> Status { return ok(); })),
            Status(fail("The desktop shell has stopped.")));
  EXPECT_THROW(test::run_sync(runtime, host.on_main([] { return 1; })), std::runtime_error);
}

}  // namespace
}  // namespace cvn::host
