#include "rt/time.hpp"

namespace cvn::rt {

namespace asio = boost::asio;

std::int64_t Clock::wall_ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(wall_now().time_since_epoch()).count();
}

namespace {
class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point wall_now() const override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point mono_now() const override { return std::chrono::steady_clock::now(); }
};
}  // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

ManualClock::ManualClock(std::chrono::system_clock::time_point wall_start) : wall_(wall_start) {}

std::chrono::system_clock::time_point ManualClock::wall_now() const {
  std::lock_guard lk(mu_);
  return wall_;
}

std::chrono::steady_clock::time_point ManualClock::mono_now() const {
  std::lock_guard lk(mu_);
  return mono_;
}

void ManualClock::advance(Duration d) {
  std::lock_guard lk(mu_);
  wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
  mono_ += d;
}

void ManualClock::set_wall(std::chrono::system_clock::time_point t) {
  std::lock_guard lk(mu_);
  wall_ = t;
}

asio::awaitable<void> sleep(Duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<bool> sleep(Duration d, CancelToken token) {
  // A never-ending operation raced against the timer and the token.
  auto forever = []() -> asio::awaitable<void> {
    asio::steady_timer never(co_await asio::this_coro::executor, Duration::max());
    co_await never.async_wait(asio::use_awaitable);
  };
  auto r = co_await with_timeout(d, forever(), std::move(token));
  co_return !r.has_value() && r.error() == Interrupted::timed_out;
}

}  // namespace cvn::rt
