#include "rt/cancel.hpp"

#include <atomic>
#include <map>
#include <vector>

#include "rt/detail/wait.hpp"

namespace cvn::rt {

namespace detail {
struct CancelState : Waitable {
  std::atomic<bool> cancelled{false};
  std::uint64_t next_id = 0;
  std::map<std::uint64_t, std::function<void()>> callbacks;  // guarded by mu
};
}  // namespace detail

CancelRegistration::CancelRegistration(CancelRegistration&& o) noexcept
    : st_(std::move(o.st_)), id_(std::exchange(o.id_, 0)) {}

CancelRegistration& CancelRegistration::operator=(CancelRegistration&& o) noexcept {
  if (this != &o) {
    reset();
    st_ = std::move(o.st_);
    id_ = std::exchange(o.id_, 0);
  }
  return *this;
}

CancelRegistration::~CancelRegistration() { reset(); }

void CancelRegistration::reset() {
  if (auto st = st_.lock(); st && id_ != 0) {
    std::function<void()> dropped;  // destroyed outside the lock
    std::lock_guard lk(st->mu);
    if (auto it = st->callbacks.find(id_); it != st->callbacks.end()) {
      dropped = std::move(it->second);
      st->callbacks.erase(it);
    }
  }
  st_.reset();
  id_ = 0;
}

CancelToken::CancelToken() : st_(std::make_shared<detail::CancelState>()) {}

void CancelToken::cancel() const {
  std::map<std::uint64_t, std::function<void()>> callbacks;
  {
    std::lock_guard lk(st_->mu);
    if (st_->cancelled.exchange(true)) return;
    callbacks = std::move(st_->callbacks);
    st_->callbacks.clear();
  }
  st_->wake_all();
  for (auto& [id, fn] : callbacks) fn();
}

bool CancelToken::is_cancelled() const noexcept { return st_->cancelled.load(std::memory_order_acquire); }

boost::asio::awaitable<void> CancelToken::wait() const {
  auto st = st_;
  co_await detail::wait_until(st, [&st] { return st->cancelled.load(); });
}

CancelRegistration CancelToken::on_cancel(std::function<void()> fn) const {
  {
    std::lock_guard lk(st_->mu);
    if (!st_->cancelled.load()) {
      auto id = ++st_->next_id;
      st_->callbacks.emplace(id, std::move(fn));
      return CancelRegistration(st_, id);
    }
  }
  fn();
  return {};
}

}  // namespace cvn::rt
