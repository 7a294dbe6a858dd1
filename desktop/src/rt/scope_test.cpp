#include "rt/scope.hpp"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "rt/blocking.hpp"
#include "rt/channel.hpp"
#include "rt/rt_test_util.hpp"
#include "rt/runtime.hpp"
#include "rt/spawn.hpp"
#include "rt/time.hpp"
#include "support/eventually.hpp"

namespace cvn::rt {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

struct RunId {
  using value_type = std::string;
};
struct AgentId {
  using value_type = int;
};

std::string run_id_now() { return scope_value<RunId>().value_or("<none>"); }

TEST(TaskScope, ValuesAreTypedAndDerivedScopesLeaveTheParentAlone) {
  auto base = std::make_shared<const TaskScope>();
  auto a = base->with<RunId>("r1");
  auto b = a->with<AgentId>(7)->with<RunId>("r2");
  EXPECT_EQ(base->get<RunId>(), nullptr);
  EXPECT_EQ(*a->get<RunId>(), "r1");
  EXPECT_EQ(a->get<AgentId>(), nullptr);
  EXPECT_EQ(*b->get<RunId>(), "r2");
  EXPECT_EQ(*b->get<AgentId>(), 7);
  EXPECT_EQ(b->without<RunId>()->get<RunId>(), nullptr);
  EXPECT_EQ(*b->without<RunId>()->get<AgentId>(), 7);
  // Outside any task there is an empty scope, never a null one.
  ASSERT_NE(current_scope(), nullptr);
  EXPECT_EQ(current_scope()->get<RunId>(), nullptr);
}

// Many tasks with their own run ids interleave on several threads; each must
// see its own id after every kind of suspension: timers, a hop to the
// blocking pool and back, an awaited child, a queue wait woken from elsewhere.
TEST(TaskScope, SurvivesTimersThreadHopsAndAwaitedWorkUnderLoad) {
  Runtime rt(RuntimeSettings{.io_threads = 4, .blocking_threads = 4});
  constexpr int kTasks = 40;
  std::atomic<int> wrong{0};
  std::atomic<int> done{0};
  std::atomic<int> hops{0};
  auto [tx, rx] = make_queue<int>();

  auto check = [&](const std::string& want) {
    if (run_id_now() != want) ++wrong;
  };
  for (int i = 0; i < kTasks; ++i) {
    std::string id = "run-" + std::to_string(i);
    auto scope = current_scope()->with<RunId>(id);
    spawn(rt.executor(scope), [&, id, rx = rx]() mutable -> asio::awaitable<void> {
      for (int round = 0; round < 3; ++round) {
        check(id);
        co_await sleep(1ms);
        check(id);
        auto before = std::this_thread::get_id();
        auto seen = co_await run_blocking([&] {
          if (std::this_thread::get_id() != before) ++hops;
          return run_id_now();
        });
        if (seen != id) ++wrong;
        check(id);
        co_await [&]() -> asio::awaitable<void> {
          check(id);
          co_await sleep(1ms);
          check(id);
        }();
        check(id);
      }
      (void)co_await rx.pop();
      check(id);
      ++done;
    });
  }
  std::thread feeder([tx = tx]() mutable {
    for (int i = 0; i < kTasks; ++i) {
      std::this_thread::sleep_for(1ms);
      tx.push(i);
    }
  });
  feeder.join();
  cvn::test::eventually([&] { return done >= kTasks; });
  EXPECT_EQ(done, kTasks);
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(hops, 0);
}

TEST(TaskScope, SpawnedChildrenInheritAndWithinScopesOnlyTheInnerWork) {
  Runtime rt(RuntimeSettings{.io_threads = 2, .blocking_threads = 1});
  auto scope = current_scope()->with<RunId>("parent");
  auto got = test::run_task(rt.executor(scope), [&]() -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> seen;
    // A child spawned on the task's own executor inherits the scope.
    auto [tx, rx] = make_oneshot<std::string>();
    auto ex = co_await asio::this_coro::executor;
    spawn(ex, [tx = std::move(tx)]() mutable -> asio::awaitable<void> {
      co_await sleep(2ms);
      tx.send(run_id_now());
    });
    seen.push_back((co_await rx.recv()).value_or("<lost>"));
    // A task started on the plain runtime executor starts clean.
    auto [tx2, rx2] = make_oneshot<std::string>();
    spawn(rt, [tx2 = std::move(tx2)]() mutable -> asio::awaitable<void> {
      tx2.send(run_id_now());
      co_return;
    });
    seen.push_back((co_await rx2.recv()).value_or("<lost>"));
    // `within` sets a scope for the inner work only.
    seen.push_back(co_await within(current_scope()->with<RunId>("inner"), []() -> asio::awaitable<std::string> {
      co_await sleep(1ms);
      co_return run_id_now();
    }()));
    seen.push_back(run_id_now());
    co_return seen;
  }());
  EXPECT_EQ(got, (std::vector<std::string>{"parent", "<none>", "inner", "parent"}));
}

}  // namespace
}  // namespace cvn::rt
