#pragma once
// A stop signal shared by copies: a run's token is handed to everything the
// run does; any holder may cancel, every holder sees it, and tasks can await it.
#include <cstdint>
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

namespace cvn::rt {

namespace detail {
struct CancelState;
}

// Removes its callback from the token when destroyed. A callback that has
// already started keeps running; it must not rely on the registration's owner.
class CancelRegistration {
 public:
  CancelRegistration() = default;
  CancelRegistration(std::weak_ptr<detail::CancelState> st, std::uint64_t id) : st_(std::move(st)), id_(id) {}
  CancelRegistration(CancelRegistration&& o) noexcept;
  CancelRegistration& operator=(CancelRegistration&& o) noexcept;
  CancelRegistration(const CancelRegistration&) = delete;
  CancelRegistration& operator=(const CancelRegistration&) = delete;
  ~CancelRegistration();

  void reset();

 private:
  std::weak_ptr<detail::CancelState> st_;
  std::uint64_t id_ = 0;
};

class CancelToken {
 public:
  // A fresh token, not cancelled.
  CancelToken();

  // Idempotent. Runs the callbacks on the calling thread (outside any lock)
  // and wakes every task awaiting `wait()`.
  void cancel() const;
  bool is_cancelled() const noexcept;

  // Completes once the token is cancelled (at once when it already is).
  // Supports Asio per-operation cancellation, so it can be raced.
  boost::asio::awaitable<void> wait() const;

  // Runs `fn` once when the token is cancelled; at once on this thread when
  // it already is. Keep the registration to keep the callback.
  [[nodiscard]] CancelRegistration on_cancel(std::function<void()> fn) const;

  friend bool operator==(const CancelToken& a, const CancelToken& b) noexcept { return a.st_ == b.st_; }

 private:
  std::shared_ptr<detail::CancelState> st_;
};

// The cancellation token of the work the current task does for someone (a
// UI command, an agent turn), carried in its task scope: embedding requests
// and other waits of that work take it.
struct CurrentCancelToken {
  using value_type = CancelToken;
};

}  // namespace cvn::rt
