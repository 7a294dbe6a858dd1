#pragma once
// Five-field cron expressions: parsing, matching a local date and time, the
// next occurrence after an instant, the density test and the due count with
// catch-up. Every schedule of the program that is a calendar pattern goes
// through here. Local time is the computer's zone (TZ honoured), taken per
// instant from the C library, so daylight-saving changes follow its rules.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace cvn::common {

struct CronField {
  std::vector<bool> allowed;  // index = value - low
  unsigned low = 0;
  bool star = true;

  bool allows(unsigned value) const {
    return value >= low && value - low < allowed.size() && allowed[value - low];
  }
};

// minute, hour, day of month, month, day of week (Sunday 0).
struct CronExpression {
  std::array<CronField, 5> fields;
  const CronField& minute() const { return fields[0]; }
  const CronField& hour() const { return fields[1]; }
  const CronField& day_of_month() const { return fields[2]; }
  const CronField& month() const { return fields[3]; }
  const CronField& day_of_week() const { return fields[4]; }
};

// A local calendar date and time of day.
struct LocalDateTime {
  int year = 1970;
  unsigned month = 1;    // 1-12
  unsigned day = 1;      // 1-31
  unsigned weekday = 4;  // Sunday 0
  std::int64_t seconds_of_day = 0;
};

// Seconds since 1970-01-01 00:00 of a local wall clock, as a calendar date.
LocalDateTime local_date_time_from_seconds(std::int64_t local_seconds);

// The computer's offset from UTC in seconds at the instant (ms since 1970),
// or none beyond the calendar the C library supports.
std::optional<std::int64_t> local_offset_at(std::int64_t instant_ms);
// Where a search takes its offsets; tests pass a fixed zone.
using LocalOffsetSource = std::function<std::optional<std::int64_t>(std::int64_t instant_ms)>;

// Local wall-clock seconds since 1970 at the instant, or none.
std::optional<std::int64_t> local_wall_seconds_at(std::int64_t instant_ms, const LocalOffsetSource& offsets);

// None for a text that is not a cron expression; callers word the refusal.
std::optional<CronExpression> parse_cron_expression(std::string_view text);

bool cron_matches(const CronExpression& expr, const LocalDateTime& local);

// The first matching local minute after the instant (not the instant's own
// minute), searched over 366 days; none when nothing matches there.
std::optional<std::int64_t> next_cron_time(const CronExpression& expr, std::int64_t instant_ms,
                                           const LocalOffsetSource& offsets = local_offset_at);

// Whether more than 24 occurrences fall in the 24 hours that begin at the
// next occurrence after the instant.
bool cron_is_denser_than_hourly(const CronExpression& expr, std::int64_t instant_ms,
                                const LocalOffsetSource& offsets = local_offset_at);

struct CronDue {
  std::optional<std::int64_t> next;
  std::uint32_t count = 0;
};

// The next occurrence after now; count is 1, or with catch-up 1 + the
// occurrences after the last run up to now (at most 25), unless the
// expression is denser than hourly.
CronDue cron_next_and_missed(const CronExpression& expr, std::int64_t last_run_ms, std::int64_t now_ms,
                             bool catch_up, const LocalOffsetSource& offsets = local_offset_at);

// The same for a text; one that does not parse has no next and count 0.
CronDue routine_cron_due(std::string_view text, std::int64_t last_run_ms, std::int64_t now_ms, bool catch_up,
                         const LocalOffsetSource& offsets = local_offset_at);

}  // namespace cvn::common
