#include "rt/async_lock.hpp"

#include "rt/time.hpp"

namespace cvn::rt {

std::optional<AsyncLock::Guard> AsyncLock::try_lock() {
  std::lock_guard l(mutex_);
  if (held_) return std::nullopt;
  held_ = true;
  return Guard(shared_from_this());
}

boost::asio::awaitable<std::optional<AsyncLock::Guard>> AsyncLock::lock(CancelToken cancel) {
  if (cancel.is_cancelled()) co_return std::nullopt;
  std::optional<OneshotReceiver<bool>> receiver;
  {
    std::lock_guard l(mutex_);
    if (!held_) {
      held_ = true;
      co_return Guard(shared_from_this());
    }
    auto [tx, rx] = make_oneshot<bool>();
    waiters_.push_back(std::move(tx));
    receiver.emplace(std::move(rx));
  }
  auto wait = with_cancel(receiver->recv(), cancel);
  auto got = co_await std::move(wait);
  if (got && *got) co_return Guard(shared_from_this());
  // Cancelled, but the lock may have been handed over meanwhile: give up the
  // place under the lock (later hand-overs then skip it) and pass on what
  // arrived.
  std::optional<bool> late;
  {
    std::lock_guard l(mutex_);
    late = receiver->try_recv();
    receiver.reset();
  }
  if (late && *late) hand_over();
  co_return std::nullopt;
}

void AsyncLock::hand_over() {
  std::lock_guard l(mutex_);
  while (!waiters_.empty()) {
    auto next = std::move(waiters_.front());
    waiters_.pop_front();
    // A waiter that has given up no longer receives.
    if (next.send(true)) return;
  }
  held_ = false;
}

}  // namespace cvn::rt
