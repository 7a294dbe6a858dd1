#pragma once
// One schedule's timer task: an interval on the monotonic clock, or a look at
// the local wall clock every so often that fires once per matching minute.
// Each firing is awaited before the clock is looked at again.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "common/cron.hpp"
#include "rt/cancel.hpp"

namespace cvn::workflow {

struct IntervalSchedule {
  std::uint64_t minutes = 1;
};
struct CronSchedule {
  std::string text;  // trimmed
  common::CronExpression expr;
};
using ScheduleSpec = std::variant<IntervalSchedule, CronSchedule>;

struct ScheduleEntry {
  std::string key;     // "<graph id>:<node id>" or "company:<rhythm>"
  std::string owner;   // graph id text, or "company"
  std::string target;  // node id text, or the rhythm name
  ScheduleSpec spec;
};

// "i:<minutes>" or "c:<cron text>": a task is replaced only when this changes.
std::string schedule_signature(const ScheduleSpec& spec);

// Timings of the schedule tasks and their firings; tests shorten them.
struct ScheduleTimerSettings {
  std::chrono::milliseconds minute{60'000};  // the unit of interval schedules
  std::chrono::milliseconds cron_look{20'000};
  // Local wall-clock seconds since 1970 now; empty: the computer's clock and zone.
  std::function<std::optional<std::int64_t>()> local_now;
  int admission_tries = 30;
  std::chrono::milliseconds admission_wait{10'000};
};

using ScheduleFiring = std::function<boost::asio::awaitable<void>()>;

// Runs until the token is cancelled; a firing under way stops with it.
boost::asio::awaitable<void> run_schedule_timer(ScheduleSpec spec, ScheduleTimerSettings settings,
                                                ScheduleFiring fire, rt::CancelToken token);

}  // namespace cvn::workflow
