#pragma once
// The one suspension primitive behind tokens, notify and channels: a task
// tries to take what it waits for under the object's lock and, when there is
// nothing yet, parks a signal handler that a later change wakes. Waking only
// signals; the task takes the value itself on resumption, so a wait that is
// cancelled (a timeout, a race against a token) never swallows a value that
// another waiter could have had.
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "rt/parked.hpp"

namespace cvn::rt::detail {

using rt::Parked;
using rt::ParkedOp;

// Parked waiters of one object; guarded by that object's mutex.
class WaitSet {
 public:
  std::uint64_t add(std::shared_ptr<Parked> p) {
    items_.emplace_back(++next_, std::move(p));
    return next_;
  }
  std::shared_ptr<Parked> take(std::uint64_t id) {
    for (auto it = items_.begin(); it != items_.end(); ++it) {
      if (it->first == id) {
        auto p = std::move(it->second);
        items_.erase(it);
        return p;
      }
    }
    return nullptr;
  }
  std::deque<std::pair<std::uint64_t, std::shared_ptr<Parked>>> take_all() {
    return std::exchange(items_, {});
  }
  bool empty() const { return items_.empty(); }

 private:
  std::uint64_t next_ = 0;
  std::deque<std::pair<std::uint64_t, std::shared_ptr<Parked>>> items_;
};

// Base of every shared state a task can wait on.
struct Waitable {
  std::mutex mu;
  WaitSet waiters;

  // Wakes every parked waiter; call without holding `mu`.
  void wake_all() {
    std::deque<std::pair<std::uint64_t, std::shared_ptr<Parked>>> woken;
    {
      std::lock_guard lk(mu);
      woken = waiters.take_all();
    }
    for (auto& w : woken) w.second->wake({}, false);
  }
};

// Installed in the waiting operation's cancellation slot: takes the waiter out
// (if a wake did not take it first) and completes it as aborted. Holds only a
// weak reference, so a late signal after completion finds nothing to do.
class Canceller {
 public:
  Canceller(std::weak_ptr<Waitable> st, std::uint64_t id) : st_(std::move(st)), id_(id) {}
  void operator()(boost::asio::cancellation_type type) {
    if (type == boost::asio::cancellation_type::none) return;
    auto st = st_.lock();
    if (!st) return;
    std::shared_ptr<Parked> p;
    {
      std::lock_guard lk(st->mu);
      p = st->waiters.take(id_);
    }
    if (p) p->wake(boost::asio::error::operation_aborted, false);
  }

 private:
  std::weak_ptr<Waitable> st_;
  std::uint64_t id_;
};

// Suspends until `ready()` (run under the state's lock) returns true; `ready`
// takes what the caller waits for as it says yes. Throws operation_aborted
// when the wait is cancelled through Asio's per-operation cancellation.
template <class State, class Ready>
boost::asio::awaitable<void> wait_until(std::shared_ptr<State> st, Ready ready) {
  for (;;) {
    bool done = false;
    co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                         void(boost::system::error_code)>(
        [&](auto handler) {
          using H = decltype(handler);
          auto slot = boost::asio::get_associated_cancellation_slot(handler);
          auto op = std::make_shared<ParkedOp<H>>(std::move(handler));
          std::unique_lock lk(st->mu);
          if (ready()) {
            done = true;
            lk.unlock();
            op->wake({}, false);
            return;
          }
          auto id = st->waiters.add(op);
          if (slot.is_connected()) {
            slot.template emplace<Canceller>(std::weak_ptr<Waitable>(st), id);
          }
        },
        boost::asio::use_awaitable);
    if (done) co_return;
  }
}

}  // namespace cvn::rt::detail
