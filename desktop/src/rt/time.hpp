#pragma once
// Time: an injectable clock for reading wall and monotonic time, and waits
// that are raced against a CancelToken.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <type_traits>
#include <expected>
#include <mutex>
#include <utility>
#include <tuple>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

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
// Races `op` against a timer and the token; the first to complete wins (a
// failure of `op` counts) and the others are cancelled.
template <class T>
boost::asio::awaitable<std::expected<T, Interrupted>> race(Duration d, boost::asio::awaitable<T> op,
                                                           CancelToken token) {
  namespace asio = boost::asio;
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex, d);
  auto r = co_await asio::experimental::make_parallel_group(asio::co_spawn(ex, std::move(op), asio::deferred),
                                                            timer.async_wait(asio::deferred),
                                                            asio::co_spawn(ex, token.wait(), asio::deferred))
               .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  constexpr std::size_t kTimer = std::is_void_v<T> ? 2 : 3;
  const auto winner = std::get<0>(r)[0];
  if (winner == 0) {
    if (auto e = std::get<1>(r)) std::rethrow_exception(e);
    if constexpr (std::is_void_v<T>) {
      co_return std::expected<void, Interrupted>{};
    } else {
      co_return std::move(std::get<2>(r));
    }
  }
  if (winner == 1) {
    // Aborted only when the whole race was cancelled from outside.
    if (auto ec = std::get<kTimer>(r)) throw boost::system::system_error(ec);
    co_return std::unexpected(Interrupted::timed_out);
  }
  if (auto e = std::get<kTimer + 1>(r)) std::rethrow_exception(e);
  co_return std::unexpected(Interrupted::cancelled);
}
}  // namespace detail

// Runs `op` until it finishes, `d` passes or `token` is cancelled, whichever
// is first; the losers are cancelled. An exception from `op` propagates.
// `op` is not started when the token is already cancelled.
template <class T>
boost::asio::awaitable<std::expected<T, Interrupted>> with_timeout(Duration d, boost::asio::awaitable<T> op,
                                                                   CancelToken token) {
  if (token.is_cancelled()) co_return std::unexpected(Interrupted::cancelled);
  co_return co_await detail::race(d, std::move(op), std::move(token));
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
