#pragma once
// An asynchronous lock: one holder at a time, waiters served in arrival
// order, and a wait that a cancel token can end. The holder gets a guard that
// releases on destruction; a waiter that is cancelled at the moment the lock
// is handed to it passes the lock on, so no hand-over is lost.
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "rt/cancel.hpp"
#include "rt/channel.hpp"

namespace cvn::rt {

class AsyncLock : public std::enable_shared_from_this<AsyncLock> {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(std::shared_ptr<AsyncLock> lock) : lock_(std::move(lock)) {}
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        release();
        lock_ = std::move(o.lock_);
      }
      return *this;
    }
    ~Guard() { release(); }
    void release() {
      if (auto l = std::exchange(lock_, nullptr)) l->hand_over();
    }
    bool held() const { return lock_ != nullptr; }

   private:
    std::shared_ptr<AsyncLock> lock_;
  };

  // Made only as a shared object: guards keep it alive.
  static std::shared_ptr<AsyncLock> make() { return std::shared_ptr<AsyncLock>(new AsyncLock()); }

  // The guard, or nothing when `cancel` fired first.
  boost::asio::awaitable<std::optional<Guard>> lock(CancelToken cancel);
  // The guard at once when the lock is free.
  std::optional<Guard> try_lock();

 private:
  AsyncLock() = default;
  void hand_over();

  std::mutex mutex_;
  bool held_ = false;
  std::deque<OneshotSender<bool>> waiters_;
};

}  // namespace cvn::rt
