#include "rt/async_lock.hpp"

#include <gtest/gtest.h>

#include "rt/runtime.hpp"
#include "support/run_sync.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace cvn::rt {
namespace {

namespace asio = boost::asio;

TEST(AsyncLock, OneHolderAndACancelledWaiterPassesTheLockOn) {
  Runtime runtime({.io_threads = 2, .blocking_threads = 1});
  auto lock = AsyncLock::make();
  auto first = lock->try_lock();
  ASSERT_TRUE(first);
  EXPECT_FALSE(lock->try_lock());

  CancelToken gives_up;
  auto waiting = asio::co_spawn(runtime.executor(), lock->lock(gives_up), asio::use_future);
  auto second = asio::co_spawn(runtime.executor(), lock->lock(CancelToken{}), asio::use_future);
  gives_up.cancel();
  EXPECT_FALSE(waiting.get());
  first->release();
  auto got = second.get();
  ASSERT_TRUE(got);
  EXPECT_FALSE(lock->try_lock());
  got->release();
  EXPECT_TRUE(lock->try_lock());

  CancelToken already;
  already.cancel();
  EXPECT_FALSE(cvn::test::run_sync(runtime, lock->lock(already)));
}

}  // namespace
}  // namespace cvn::rt
