#include "common/cron.hpp"

#include <chrono>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace cvn::common {
namespace {

using namespace std::chrono;

const LocalOffsetSource kUtc = [](std::int64_t) -> std::optional<std::int64_t> { return 0; };

// Milliseconds of a UTC (or, with kUtc, local) date and time.
std::int64_t at(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  const sys_days day{year{y} / month{mo} / std::chrono::day{d}};
  return duration_cast<milliseconds>(day.time_since_epoch()).count() + ((h * 60LL + mi) * 60 + s) * 1000 + ms;
}

LocalDateTime local(std::int64_t ms) { return local_date_time_from_seconds(ms / 1000); }

CronExpression parse(std::string_view text) {
  auto e = parse_cron_expression(text);
  if (!e) throw std::runtime_error("does not parse: " + std::string(text));
  return *e;
}

std::vector<bool> flags(const CronField& f) { return f.allowed; }

TEST(CronParse, RefusesWhatIsNotAnExpression) {
  for (const char* text :
       {"", "   ", "@reboot", "@daily extra", "0 0 * *", "0 0 * * * *", "*/0 * * * *", "*/ * * * *", "60 * * * *",
        "0 24 * * *", "0 0 0 * *", "0 0 * 13 *", "0 0 * * 8", "5-1 * * * *", "+ * * * *", "- * * * *",
        "*/+ * * * *", "*/-1 * * * *", "*/4294967296 * * * *", "4294967296 * * * *", "1,,2 * * * *", "a * * * *",
        "0 0 * foo *", "0 0 * * sunday", "-5 * * * *", "*/1.5 * * * *", "0 0 * * mon-", "1- * * * *", "0 0 * * fri-sun"})
    EXPECT_FALSE(parse_cron_expression(text).has_value()) << "'" << text << "'";
}

TEST(CronParse, EquivalentForms) {
  const std::pair<const char*, const char*> same[] = {
      {"@DAILY", "0 0 * * *"},
      {"  @Midnight ", "0 0 * * *"},
      {"@yearly", "0 0 1 1 *"},
      {"@annually", "0 0 1 1 *"},
      {"@monthly", "0 0 1 * *"},
      {"@weekly", "0 0 * * 0"},
      {"@hourly", "0 * * * *"},
      {"  */15  *   *\t* *  ", "0,15,30,45 * * * *"},
      {"0 0 * * 7", "0 0 * * 0"},
      {"0 0 * * sun", "0 0 * * 0"},
      {"0 0 * * SUN", "0 0 * * 0"},
      {"0 0 * * 1-7", "0 0 * * 0-6"},
      {"0 0 * JAN,jul *", "0 0 * 1,7 *"},
      {"5/15 * * * *", "5,20,35,50 * * * *"},
      {"5/1 * * * *", "5 * * * *"},
      {"+5 +1 * * *", "5 1 * * *"},
      {"*/+20 * * * *", "0,20,40 * * * *"},
      {"0 0 * * 5/2", "0 0 * * 5"},
      {"0 0 * * 2/2", "0 0 * * 2,4,6"},
      {"0 0 * * fri-sat", "0 0 * * 5,6"},
      {"0 0 * * 0/4294967295", "0 0 * * 0"},
      {"1-3,7 * * * *", "1,2,3,7 * * * *"},
  };
  for (const auto& [a, b] : same) {
    const auto x = parse(a);
    const auto y = parse(b);
    for (int f = 0; f < 5; ++f) EXPECT_EQ(flags(x.fields[f]), flags(y.fields[f])) << a << " field " << f;
  }
}

TEST(CronParse, StarFlag) {
  const std::pair<const char*, std::array<bool, 5>> cases[] = {
      {"* * * * *", {true, true, true, true, true}},
      {"*/1 * */1 * *", {true, true, true, true, true}},
      {"*,* * * * *", {true, true, true, true, true}},
      {"*/2 0-23 * * *", {false, false, true, true, true}},
      {"*,5 * * * 0-6", {false, true, true, true, false}},
  };
  for (const auto& [text, stars] : cases) {
    const auto e = parse(text);
    for (int f = 0; f < 5; ++f) EXPECT_EQ(e.fields[f].star, stars[f]) << text << " field " << f;
  }
}

TEST(CronMatch, DayOfMonthAndWeekday) {
  // 2026-02-13 is a Friday; 2026-02-20 a Friday; 2026-03-13 a Friday too.
  const struct {
    const char* expr;
    std::int64_t when;
    bool matches;
  } cases[] = {
      {"0 9 13 * 5", at(2026, 2, 13, 9), true},
      {"0 9 13 * 5", at(2026, 2, 20, 9), true},
      {"0 9 13 * 5", at(2026, 4, 13, 9), true},  // a Monday
      {"0 9 13 * 5", at(2026, 2, 19, 9), false},
      {"0 9 13 * *", at(2026, 4, 13, 9), true},
      {"0 9 13 * *", at(2026, 2, 20, 9), false},
      {"0 9 * * 5", at(2026, 2, 20, 9), true},
      {"0 9 * * 5", at(2026, 4, 13, 9), false},
      {"0 9 */1 * 5", at(2026, 4, 13, 9), false},
      {"0 9 */1 * 5", at(2026, 2, 20, 9), true},
      {"0 9 */2 * 5", at(2026, 4, 13, 9), true},  // odd day
      {"0 9 */2 * 5", at(2026, 4, 14, 9), false},
      {"0 9 */2 * 5", at(2026, 4, 10, 9), true},  // an even Friday
      {"0 9 13 * 5", at(2026, 2, 13, 10), false},
      {"30 23 * 12 *", at(2026, 12, 1, 23, 30), true},
      {"30 23 * 12 *", at(2026, 11, 1, 23, 30), false},
  };
  for (const auto& c : cases) EXPECT_EQ(cron_matches(parse(c.expr), local(c.when)), c.matches) << c.expr << " " << c.when;
}

TEST(CronNext, Boundaries) {
  const struct {
    const char* expr;
    std::int64_t from;
    std::optional<std::int64_t> next;
  } cases[] = {
      {"0 10 * * *", at(2026, 3, 2, 10), at(2026, 3, 3, 10)},
      {"0 10 * * *", at(2026, 3, 2, 9, 59, 59, 999), at(2026, 3, 2, 10)},
      {"* * * * *", at(2026, 3, 2, 10, 0, 0, 1), at(2026, 3, 2, 10, 1)},
      {"0 0 29 2 *", at(2026, 3, 1), at(2028, 2, 29)},  // beyond 366 days: not found
      {"0 0 29 2 *", at(2027, 3, 1), at(2028, 2, 29)},
      {"0 12 31 2 *", at(2026, 1, 1), std::nullopt},
      {"@yearly", at(2026, 12, 31, 23, 59, 30), at(2027, 1, 1)},
  };
  for (const auto& c : cases) {
    auto want = c.next;
    if (want && *want - c.from > 366LL * 86'400'000) want.reset();
    EXPECT_EQ(next_cron_time(parse(c.expr), c.from, kUtc), want) << c.expr << " from " << c.from;
  }
  // No offset to be had ends the search.
  const LocalOffsetSource none = [](std::int64_t) -> std::optional<std::int64_t> { return std::nullopt; };
  EXPECT_EQ(next_cron_time(parse("* * * * *"), at(2026, 1, 1), none), std::nullopt);
}

TEST(CronNext, DensityAndDue) {
  EXPECT_TRUE(cron_is_denser_than_hourly(parse("* * * * *"), at(2026, 3, 2), kUtc));
  EXPECT_TRUE(cron_is_denser_than_hourly(parse("0,30 * * * *"), at(2026, 3, 2), kUtc));
  EXPECT_FALSE(cron_is_denser_than_hourly(parse("0 * * * *"), at(2026, 3, 2), kUtc));
  EXPECT_FALSE(cron_is_denser_than_hourly(parse("0 12 31 2 *"), at(2026, 3, 2), kUtc));

  const struct {
    const char* text;
    std::int64_t last;
    std::int64_t now;
    bool catch_up;
    std::optional<std::int64_t> next;
    std::uint32_t count;
  } cases[] = {
      {"0 * * * *", at(2026, 3, 2, 8), at(2026, 3, 2, 12, 30), true, at(2026, 3, 2, 13), 5},
      {"0 * * * *", at(2026, 3, 2, 8), at(2026, 3, 2, 12, 30), false, at(2026, 3, 2, 13), 1},
      {"* * * * *", at(2026, 3, 2, 8), at(2026, 3, 2, 12, 30), true, at(2026, 3, 2, 12, 31), 1},
      {"0 * * * *", at(2026, 3, 1), at(2026, 3, 2, 12, 30), true, at(2026, 3, 2, 13), 25},
      {"0 * * * *", at(2026, 3, 2, 13), at(2026, 3, 2, 12, 30), true, at(2026, 3, 2, 13), 1},  // last after now
      {"0 * * * *", at(2026, 3, 2, 12, 10), at(2026, 3, 2, 12, 30), true, at(2026, 3, 2, 13), 1},
      {"not cron", at(2026, 3, 2, 8), at(2026, 3, 2, 12, 30), true, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    const auto due = routine_cron_due(c.text, c.last, c.now, c.catch_up, kUtc);
    EXPECT_EQ(due.next, c.next) << c.text;
    EXPECT_EQ(due.count, c.count) << c.text << " last " << c.last;
  }
}

TEST(CronNext, OffsetLookedUpOncePerSteadyHour) {
  int lookups = 0;
  const LocalOffsetSource counting = [&](std::int64_t) -> std::optional<std::int64_t> {
    ++lookups;
    return 3600;
  };
  EXPECT_EQ(next_cron_time(parse("0 12 31 2 *"), at(2026, 1, 1), counting), std::nullopt);
  EXPECT_LE(lookups, 2 * 366 * 24 + 2);
}

// Daylight-saving changes in the computer's own zone. CTest runs this group
// once per zone with TZ set; without one of those zones it has nothing to do.
struct ZoneCase {
  const char* expr;
  std::int64_t from_utc;
  std::optional<std::int64_t> next_utc;
};

TEST(CronLocalZone, SkippedAndRepeatedLocalTimes) {
  const char* tz = std::getenv("TZ");
  const std::string zone = tz ? tz : "";
  std::vector<ZoneCase> cases;
  if (zone == "Europe/Berlin") {
    // 2026-03-29 02:00 CET jumps to 03:00 CEST; 2026-10-25 03:00 CEST falls back to 02:00 CET.
    cases = {
        {"30 2 * * *", at(2026, 3, 28, 12), at(2026, 3, 30, 0, 30)},  // 02:30 skipped on the 29th
        {"30 3 * * *", at(2026, 3, 28, 12), at(2026, 3, 29, 1, 30)},
        {"0 12 * * *", at(2026, 3, 29, 0), at(2026, 3, 29, 10)},      // summer time: UTC+2
        {"30 2 * * *", at(2026, 10, 24, 12), at(2026, 10, 25, 0, 30)},  // 02:30 CEST, first pass
        {"30 2 * * *", at(2026, 10, 25, 0, 30), at(2026, 10, 25, 1, 30)},  // 02:30 CET, second pass
        {"30 2 * * *", at(2026, 10, 25, 1, 30), at(2026, 10, 26, 1, 30)},
    };
  } else if (zone == "America/New_York") {
    // 2026-03-08 02:00 EST jumps to 03:00 EDT; 2026-11-01 02:00 EDT falls back to 01:00 EST.
    cases = {
        {"30 2 * * *", at(2026, 3, 7, 12), at(2026, 3, 9, 6, 30)},
        {"0 3 * * *", at(2026, 3, 7, 12), at(2026, 3, 8, 7)},
        {"30 1 * * *", at(2026, 10, 31, 12), at(2026, 11, 1, 5, 30)},
        {"30 1 * * *", at(2026, 11, 1, 5, 30), at(2026, 11, 1, 6, 30)},
        {"30 1 * * *", at(2026, 11, 1, 6, 30), at(2026, 11, 2, 6, 30)},
    };
  } else {
    GTEST_SKIP() << "runs with TZ set to Europe/Berlin or America/New_York";
  }
  for (const auto& c : cases)
    EXPECT_EQ(next_cron_time(parse(c.expr), c.from_utc), c.next_utc) << zone << " " << c.expr << " from " << c.from_utc;
  // The offset comes from the zone rules at each instant.
  const auto winter = local_offset_at(at(2026, 1, 15));
  const auto summer = local_offset_at(at(2026, 7, 15));
  ASSERT_TRUE(winter && summer);
  EXPECT_EQ(*summer - *winter, 3600);
}

}  // namespace
}  // namespace cvn::common
