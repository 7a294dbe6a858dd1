#include "rt/channel.hpp"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "rt/rt_test_util.hpp"
#include "rt/runtime.hpp"
#include "rt/spawn.hpp"
#include "rt/time.hpp"
#include "support/eventually.hpp"

namespace cvn::rt {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

class ChannelTest : public ::testing::Test {
 protected:
  Runtime rt{RuntimeSettings{.io_threads = 2, .blocking_threads = 1}};
};

std::string describe(const Received<int>& r) {
  if (r.value) return std::to_string(*r.value);
  if (r.missed) return "missed " + std::to_string(r.missed);
  return r.closed ? "closed" : "?";
}

TEST_F(ChannelTest, BroadcastDropsTheOldestForASlowReceiverAndSaysHowMany) {
  Broadcast<int> tx(2);
  EXPECT_EQ(tx.send(0), 0u);  // nobody listens: dropped
  auto slow = tx.subscribe();
  auto fast = tx.subscribe();
  EXPECT_EQ(tx.receiver_count(), 2u);
  EXPECT_FALSE(fast.try_recv().has_value());  // nothing yet
  for (int i = 1; i <= 5; ++i) {
    EXPECT_EQ(tx.send(i), 2u);
    if (i <= 2) {
      EXPECT_EQ(describe(*fast.try_recv()), std::to_string(i));
    }
  }
  auto late = tx.subscribe();  // sees only what is sent after it subscribed
  tx.send(6);
  tx.close();

  auto drain = [&](BroadcastReceiver<int>& rx) {
    return test::run_task(rt, [&rx]() -> asio::awaitable<std::vector<std::string>> {
      std::vector<std::string> out;
      for (;;) {
        auto r = co_await rx.recv();
        out.push_back(describe(r));
        if (r.closed) co_return out;
      }
    }());
  };
  EXPECT_EQ(drain(slow), (std::vector<std::string>{"missed 4", "5", "6", "closed"}));
  EXPECT_EQ(drain(fast), (std::vector<std::string>{"missed 2", "5", "6", "closed"}));
  EXPECT_EQ(drain(late), (std::vector<std::string>{"6", "closed"}));
}

TEST_F(ChannelTest, BroadcastWakesWaitingReceiversAndClosesWithTheLastSender) {
  auto tx = std::make_unique<Broadcast<std::string>>(64);
  std::atomic<int> got{0};
  std::atomic<int> ended{0};
  for (int i = 0; i < 3; ++i) {
    spawn(rt, [rx = tx->subscribe(), &got, &ended]() mutable -> asio::awaitable<void> {
      for (;;) {
        auto r = co_await rx.recv();
        if (r.closed) break;
        if (r.value == "hello") ++got;
      }
      ++ended;
    });
  }
  std::this_thread::sleep_for(10ms);
  tx->send("hello");
  auto copy = *tx;
  tx.reset();  // one sender left
  cvn::test::eventually([&] { return got >= 3; });
  EXPECT_EQ(got, 3);
  EXPECT_EQ(ended, 0);
  { auto gone = std::move(copy); }
  cvn::test::eventually([&] { return ended >= 3; });
  EXPECT_EQ(ended, 3);
}

TEST_F(ChannelTest, QueueKeepsOrderAcrossThreadsAndEndsAfterTheLastSender) {
  auto [tx, rx] = make_queue<int>();
  auto consumer = [](QueueReceiver<int> rx) -> asio::awaitable<std::vector<int>> {
    std::vector<int> out;
    while (auto v = co_await rx.pop()) out.push_back(*v);
    co_return out;
  };
  std::thread producer([tx = std::move(tx)]() mutable {
    for (int i = 0; i < 1000; ++i) tx.push(i);
  });  // the sender is dropped with the thread's lambda: the queue closes
  auto got = test::run_task(rt, consumer(rx));
  producer.join();
  ASSERT_EQ(got.size(), 1000u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(got[i], i);

  auto [tx2, rx2] = make_queue<std::unique_ptr<int>>();
  EXPECT_TRUE(tx2.push(std::make_unique<int>(1)));
  rx2.close();
  EXPECT_FALSE(tx2.push(std::make_unique<int>(2)));  // refused once closed...
  EXPECT_EQ(**rx2.try_pop(), 1);                       // ...what was queued is still read
}

TEST_F(ChannelTest, OneshotDeliversOnceOrReportsAnAbandonedReply) {
  auto [tx, rx] = make_oneshot<std::string>();
  std::thread([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(tx.send("reply"));
    EXPECT_FALSE(tx.send("again"));
  }).join();
  EXPECT_EQ(test::run_task(rt, rx.recv()), "reply");

  // The replying side went away without answering: the wait ends empty.
  auto [tx2, rx2] = make_oneshot<std::string>();
  spawn(rt, [tx2 = std::move(tx2)]() mutable -> asio::awaitable<void> {
    co_await sleep(5ms);
    auto dropped = std::move(tx2);
  });
  EXPECT_EQ(test::run_task(rt, rx2.recv()), std::nullopt);

  // The asking side went away: the reply is refused.
  auto [tx3, rx3] = make_oneshot<int>();
  { auto gone = std::move(rx3); }
  EXPECT_TRUE(tx3.is_closed());
  EXPECT_FALSE(tx3.send(1));
}

TEST_F(ChannelTest, NotifyKeepsOnePermitButNotifyAllLeavesNone) {
  Notify n;
  n.notify_one();
  n.notify_one();  // permits do not add up
  test::run_task(rt, n.notified());
  EXPECT_EQ(test::run_task(rt, with_timeout(10ms, n.notified())).error(), Interrupted::timed_out);

  std::atomic<int> woken{0};
  for (int i = 0; i < 2; ++i) {
    spawn(rt, [n, &woken]() mutable -> asio::awaitable<void> {
      co_await n.notified();
      ++woken;
    });
  }
  std::this_thread::sleep_for(10ms);
  n.notify_all();
  cvn::test::eventually([&] { return woken >= 2; });
  EXPECT_EQ(woken, 2);
  EXPECT_EQ(test::run_task(rt, with_timeout(10ms, n.notified())).error(), Interrupted::timed_out);

  // notify_one with two waiters wakes exactly one; the other times out.
  woken = 0;
  std::atomic<int> ended{0};
  for (int i = 0; i < 2; ++i) {
    spawn(rt, [n, &woken, &ended]() mutable -> asio::awaitable<void> {
      if (co_await with_timeout(200ms, n.notified())) ++woken;
      ++ended;
    });
  }
  std::this_thread::sleep_for(10ms);
  n.notify_one();
  ASSERT_TRUE(cvn::test::eventually([&] { return ended == 2; }));
  EXPECT_EQ(woken, 1);
}

// A task parked on a wait whose object it holds itself (a connection and its
// inbox) is destroyed with its runtime.
TEST(ChannelShutdown, TasksStillParkedAreDestroyedWithTheRuntime) {
  struct Owner {
    Owner(std::pair<QueueSender<int>, QueueReceiver<int>> q, std::atomic<int>* g)
        : tx(std::move(q.first)), rx(std::move(q.second)), gone(g) {}
    ~Owner() { ++*gone; }
    Notify inbox;
    QueueSender<int> tx;
    QueueReceiver<int> rx;
    std::atomic<int>* gone;
  };
  std::atomic<int> gone{0};
  std::atomic<int> parked{0};
  {
    Runtime rt{RuntimeSettings{.io_threads = 2, .blocking_threads = 1}};
    for (int i = 0; i < 2; ++i) {
      auto owner = std::make_shared<Owner>(make_queue<int>(), &gone);
      spawn(rt, [owner, i, &parked]() -> asio::awaitable<void> {
        ++parked;
        if (i == 0) {
          co_await owner->inbox.notified();
        } else {
          (void)co_await owner->rx.pop();
        }
      });
    }
    cvn::test::eventually([&] { return parked >= 2; });
    std::this_thread::sleep_for(20ms);
    ASSERT_EQ(parked, 2);
    EXPECT_EQ(gone, 0);
  }
  EXPECT_EQ(gone, 2);
}

}  // namespace
}  // namespace cvn::rt
