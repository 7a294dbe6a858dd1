#include "brain/workflow/schedule_timer.hpp"

#include <limits>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "rt/time.hpp"

namespace cvn::workflow {

namespace {

using Steady = std::chrono::steady_clock;

// Minutes as a monotonic period, held at a century: the timer's own limit
// lies well below the largest count of minutes a schedule may ask for.
Steady::duration interval_period(std::uint64_t minutes, std::chrono::milliseconds unit) {
  constexpr auto kLongest = std::chrono::hours(24 * 366 * 100);
  const auto unit_ms = static_cast<std::uint64_t>(unit.count());
  const auto longest_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(kLongest).count());
  if (unit_ms != 0 && minutes > longest_ms / unit_ms) return kLongest;
  return std::chrono::milliseconds(static_cast<std::int64_t>(minutes * unit_ms));
}

std::optional<std::int64_t> local_seconds_now(const ScheduleTimerSettings& settings) {
  if (settings.local_now) return settings.local_now();
  return common::local_wall_seconds_at(rt::system_clock().wall_ms(), common::local_offset_at);
}

std::int64_t floor_minute(std::int64_t seconds) { return seconds / 60 - (seconds % 60 < 0 ? 1 : 0); }

boost::asio::awaitable<bool> fire_until_cancelled(const ScheduleFiring& fire, const rt::CancelToken& token) {
  auto firing = fire();
  auto done = co_await rt::with_cancel(std::move(firing), token);
  co_return done.has_value();
}

boost::asio::awaitable<void> run_interval(std::uint64_t minutes, const ScheduleTimerSettings& settings,
                                          const ScheduleFiring& fire, const rt::CancelToken& token) {
  const auto period = interval_period(minutes, settings.minute);
  // The first tick is due at once and taken at once: nothing fires at start.
  auto due = Steady::now() + period;
  while (true) {
    const auto now = Steady::now();
    if (due > now && !co_await rt::sleep(due - now, token)) co_return;
    if (token.is_cancelled()) co_return;
    // A late tick is taken once, and the period starts again from it.
    const auto taken = Steady::now();
    if (!co_await fire_until_cancelled(fire, token)) co_return;
    due = taken + period;
  }
}

boost::asio::awaitable<void> run_cron(const common::CronExpression& expr, const ScheduleTimerSettings& settings,
                                      const ScheduleFiring& fire, const rt::CancelToken& token) {
  std::optional<std::int64_t> last_fired_minute;
  while (true) {
    if (!co_await rt::sleep(settings.cron_look, token)) co_return;
    const auto local = local_seconds_now(settings);
    if (!local) continue;
    const auto minute = floor_minute(*local);
    if (last_fired_minute == minute) continue;
    if (!common::cron_matches(expr, common::local_date_time_from_seconds(*local))) continue;
    last_fired_minute = minute;
    if (!co_await fire_until_cancelled(fire, token)) co_return;
  }
}

}  // namespace

std::string schedule_signature(const ScheduleSpec& spec) {
  if (const auto* i = std::get_if<IntervalSchedule>(&spec)) return "i:" + std::to_string(i->minutes);
  return "c:" + std::get<CronSchedule>(spec).text;
}

boost::asio::awaitable<void> run_schedule_timer(ScheduleSpec spec, ScheduleTimerSettings settings,
                                                ScheduleFiring fire, rt::CancelToken token) {
  if (const auto* i = std::get_if<IntervalSchedule>(&spec)) {
    co_await run_interval(i->minutes, settings, fire, token);
  } else {
    co_await run_cron(std::get<CronSchedule>(spec).expr, settings, fire, token);
  }
}

}  // namespace cvn::workflow
