#include "rt/channel.hpp"

namespace cvn::rt {

Notify::Notify() : st_(std::make_shared<detail::NotifyState>()) {}

void Notify::notify_one() {
  {
    std::lock_guard lk(st_->mu);
    st_->permit = true;
  }
  // Every waiter wakes and races for the permit; the others park again.
  st_->wake_all();
}

void Notify::notify_all() {
  {
    std::lock_guard lk(st_->mu);
    ++st_->generation;
  }
  st_->wake_all();
}

boost::asio::awaitable<void> Notify::notified() {
  auto st = st_;
  std::uint64_t start;
  {
    std::lock_guard lk(st->mu);
    start = st->generation;
  }
  co_await detail::wait_until(st, [&st, start] {
    if (st->permit) {
      st->permit = false;
      return true;
    }
    return st->generation != start;
  });
}

}  // namespace cvn::rt
