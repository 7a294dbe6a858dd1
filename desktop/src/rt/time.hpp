#pragma once
// Time: an injectable clock for reading wall and monotonic time, and waits
// that are raced against a CancelToken.
#include <chrono>
#include <cstdint>
#include <expected>
#include <mutex>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "rt/cancel.hpp"

namespace cvn::rt {

using Duration = std::chrono::steady_clock::duration;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point wall_now() const = 0;
  virtual std::chrono::steady_clock::time_point mono_now() const = 0;

  // Whole milliseconds since 1970 (UTC).
  std::int64_t wall_ms() const;
};

// The real clocks.
Clock& system_clock();

// A clock that moves only when told; starts at the given wall time.
class ManualClock : public Clock {
 public:
  explicit ManualClock(std::chrono::system_clock::time_point wall_start = std::chrono::system_clock::time_point{});
  std::chrono::system_clock::time_point wall_now() const override;
  std::chrono::steady_clock::time_point mono_now() const override;

  // Moves both clocks forward.
  void advance(Duration d);
  // Sets the wall clock alone (the monotonic clock never goes back).
  void set_wall(std::chrono::system_clock::time_point t);

 private:
  mutable std::mutex mu_;
  std::chrono::system_clock::time_point wall_;
  std::chrono::steady_clock::time_point mono_;
};

// Why a raced wait ended without its result.
enum class Interrupted { timed_out, cancelled };

// Sleeps for `d`.
boost::asio::awaitable<void> sleep(Duration d);
// Sleeps for `d` unless `token` is cancelled first: true when the time passed,
// false when cancelled (at once when it already was).
boost::asio::awaitable<bool> sleep(Duration d, CancelToken token);

namespace detail {
template <class T>
std::expected<T, Interrupted> pick_first(std::variant<T, std::monostate, std::monostate>&& r) {
  if (r.index() == 1) return std::unexpected(Interrupted::timed_out);
  if (r.index() == 2) return std::unexpected(Interrupted::cancelled);
  return std::get<0>(std::move(r));
}
inline std::expected<void, Interrupted> pick_first(std::variant<std::monostate, std::monostate, std::monostate>&& r) {
  if (r.index() == 1) return std::unexpected(Interrupted::timed_out);
  if (r.index() == 2) return std::unexpected(Interrupted::cancelled);
  return {};
}
}  // namespace detail

// Runs `op` until it finishes, `d` passes or `token` is cancelled, whichever
// is first; the losers are cancelled. An exception from `op` propagates.
// `op` is not started when the token is already cancelled.
template <class T>
boost::asio::awaitable<std::expected<T, Interrupted>> with_timeout(Duration d, boost::asio::awaitable<T> op,
                                                                   CancelToken token) {
  using namespace boost::asio::experimental::awaitable_operators;
  if (token.is_cancelled()) co_return std::unexpected(Interrupted::cancelled);
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, d);
  co_return detail::pick_first(
      co_await (std::move(op) || timer.async_wait(boost::asio::use_awaitable) || token.wait()));
}

template <class T>
boost::asio::awaitable<std::expected<T, Interrupted>> with_timeout(Duration d, boost::asio::awaitable<T> op) {
  return with_timeout(d, std::move(op), CancelToken{});
}

// Runs `op` until it finishes or `token` is cancelled.
template <class T>
boost::asio::awaitable<std::expected<T, Interrupted>> with_cancel(boost::asio::awaitable<T> op, CancelToken token) {
  return with_timeout(Duration::max(), std::move(op), std::move(token));
}

}  // namespace cvn::rt
