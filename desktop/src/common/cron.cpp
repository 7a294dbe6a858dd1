#include "common/cron.hpp"

#include <chrono>
#include <ctime>
#include <limits>
#include <string>

namespace cvn::common {

namespace {

constexpr std::int64_t kMinuteMs = 60'000;
constexpr std::int64_t kHourMs = 3'600'000;
constexpr std::int64_t kDayMs = 86'400'000;
constexpr std::int64_t kSearchWindowMs = 366 * kDayMs;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// An unsigned decimal with an optional leading "+", at most 4294967295.
std::optional<std::uint64_t> read_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > 4294967295ULL) return std::nullopt;
  }
  return v;
}

struct FieldSpec {
  unsigned lo;
  unsigned hi;
  unsigned wild;  // the end of "*"
  std::array<std::string_view, 12> names;
  std::size_t name_count;
};

constexpr FieldSpec kFieldSpecs[5] = {
    {0, 59, 59, {}, 0},
    {0, 23, 23, {}, 0},
    {1, 31, 31, {}, 0},
    {1, 12, 12, {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"}, 12},
    {0, 7, 6, {"sun", "mon", "tue", "wed", "thu", "fri", "sat"}, 7},
};

std::optional<std::uint64_t> read_value(std::string_view s, const FieldSpec& spec) {
  if (auto n = read_unsigned(s)) return n;
  const auto name = lower(s);
  for (std::size_t i = 0; i < spec.name_count; ++i)
    if (spec.names[i] == name) return spec.lo + i;
  return std::nullopt;
}

std::optional<CronField> parse_field(std::string_view text, const FieldSpec& spec) {
  text = trim(text);
  if (text.empty()) return std::nullopt;
  CronField field;
  field.low = spec.lo;
  field.allowed.assign(spec.hi - spec.lo + 1, false);
  field.star = true;
  while (true) {
    const auto comma = text.find(',');
    const auto part = trim(text.substr(0, comma));
    std::string_view range = part;
    std::uint64_t step = 1;
    if (const auto slash = part.find('/'); slash != std::string_view::npos) {
      range = trim(part.substr(0, slash));
      const auto s = read_unsigned(trim(part.substr(slash + 1)));
      if (!s || *s == 0) return std::nullopt;
      step = *s;
    }
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    const bool is_star = range == "*";
    if (is_star) {
      start = spec.lo;
      end = spec.wild;
    } else if (const auto dash = range.find('-'); dash != std::string_view::npos) {
      const auto a = read_value(trim(range.substr(0, dash)), spec);
      const auto b = read_value(trim(range.substr(dash + 1)), spec);
      if (!a || !b) return std::nullopt;
      start = *a;
      end = *b;
    } else {
      const auto a = read_value(range, spec);
      if (!a) return std::nullopt;
      start = *a;
      // "a/step" reaches to the field's end, as "*/step" does.
      end = step >= 2 ? std::max<std::uint64_t>(*a, spec.wild) : *a;
    }
    if (end > spec.hi || start < spec.lo || end < start) return std::nullopt;
    for (std::uint64_t v = start; v <= end; v += step) field.allowed[v - spec.lo] = true;
    if (!is_star || step > 1) field.star = false;
    if (comma == std::string_view::npos) break;
    text = text.substr(comma + 1);
  }
  return field;
}

std::string_view expand_shorthand(std::string_view lowered) {
  if (lowered == "@yearly" || lowered == "@annually") return "0 0 1 1 *";
  if (lowered == "@monthly") return "0 0 1 * *";
  if (lowered == "@weekly") return "0 0 * * 0";
  if (lowered == "@daily" || lowered == "@midnight") return "0 0 * * *";
  if (lowered == "@hourly") return "0 * * * *";
  return {};
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Offsets looked up once per UTC hour, per minute where the hour holds a change.
class OffsetCache {
 public:
  explicit OffsetCache(const LocalOffsetSource& source) : source_(source) {}

  std::optional<std::int64_t> at(std::int64_t instant_ms) {
    const std::int64_t hour = floor_div(instant_ms, kHourMs) * kHourMs;
    if (!have_hour_ || hour_ != hour) {
      have_hour_ = true;
      hour_ = hour;
      start_ = source_(hour);
      const auto last = source_(hour + kHourMs - kMinuteMs);
      steady_ = start_ && last && *start_ == *last;
    }
    if (steady_) return start_;
    return source_(instant_ms);
  }

 private:
  const LocalOffsetSource& source_;
  bool have_hour_ = false;
  std::int64_t hour_ = 0;
  std::optional<std::int64_t> start_;
  bool steady_ = false;
};

}  // namespace

LocalDateTime local_date_time_from_seconds(std::int64_t local_seconds) {
  using namespace std::chrono;
  const std::int64_t days = floor_div(local_seconds, 86'400);
  const sys_days d{std::chrono::days{days}};
  const year_month_day ymd{d};
  LocalDateTime out;
  out.year = static_cast<int>(ymd.year());
  out.month = static_cast<unsigned>(ymd.month());
  out.day = static_cast<unsigned>(ymd.day());
  out.weekday = weekday{d}.c_encoding();
  out.seconds_of_day = local_seconds - days * 86'400;
  return out;
}

std::optional<std::int64_t> local_offset_at(std::int64_t instant_ms) {
  const std::int64_t secs = floor_div(instant_ms, 1000);
  if (secs < std::numeric_limits<std::time_t>::min() || secs > std::numeric_limits<std::time_t>::max())
    return std::nullopt;
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return std::nullopt;
  return static_cast<std::int64_t>(tm.tm_gmtoff);
}

std::optional<std::int64_t> local_wall_seconds_at(std::int64_t instant_ms, const LocalOffsetSource& offsets) {
  const auto off = offsets(instant_ms);
  if (!off) return std::nullopt;
  return floor_div(instant_ms, 1000) + *off;
}

std::optional<CronExpression> parse_cron_expression(std::string_view text) {
  text = trim(text);
  const auto lowered = lower(text);
  if (const auto expanded = expand_shorthand(lowered); !expanded.empty()) text = expanded;
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    const std::size_t begin = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    if (i > begin) parts.push_back(text.substr(begin, i - begin));
  }
  if (parts.size() != 5) return std::nullopt;
  CronExpression expr;
  for (std::size_t f = 0; f < 5; ++f) {
    auto field = parse_field(parts[f], kFieldSpecs[f]);
    if (!field) return std::nullopt;
    expr.fields[f] = std::move(*field);
  }
  // Day of week: 7 is Sunday as 0 is; keep the flags 0 to 6.
  auto& dow = expr.fields[4].allowed;
  if (dow[7]) dow[0] = true;
  dow.resize(7);
  return expr;
}

bool cron_matches(const CronExpression& expr, const LocalDateTime& local) {
  const auto minute = static_cast<unsigned>((local.seconds_of_day / 60) % 60);
  const auto hour = static_cast<unsigned>(local.seconds_of_day / 3600);
  if (!expr.minute().star && !expr.minute().allows(minute)) return false;
  if (!expr.hour().star && !expr.hour().allows(hour)) return false;
  if (!expr.month().star && !expr.month().allows(local.month)) return false;
  const auto& dom = expr.day_of_month();
  const auto& dow = expr.day_of_week();
  const bool dom_ok = dom.star || dom.allows(local.day);
  const bool dow_ok = dow.star || dow.allows(local.weekday);
  if (dom.star || dow.star) return dom_ok && dow_ok;
  return dom_ok || dow_ok;
}

std::optional<std::int64_t> next_cron_time(const CronExpression& expr, std::int64_t instant_ms,
                                           const LocalOffsetSource& offsets) {
  if (instant_ms > std::numeric_limits<std::int64_t>::max() - kSearchWindowMs - kMinuteMs) return std::nullopt;
  const std::int64_t first = (floor_div(instant_ms, kMinuteMs) + 1) * kMinuteMs;
  const std::int64_t stop = first + kSearchWindowMs;
  OffsetCache cache(offsets);
  for (std::int64_t candidate = first; candidate < stop; candidate += kMinuteMs) {
    const auto off = cache.at(candidate);
    if (!off) return std::nullopt;
    const auto local = local_date_time_from_seconds(candidate / 1000 + *off);
    if (cron_matches(expr, local)) return candidate;
  }
  return std::nullopt;
}

bool cron_is_denser_than_hourly(const CronExpression& expr, std::int64_t instant_ms,
                                const LocalOffsetSource& offsets) {
  const auto first = next_cron_time(expr, instant_ms, offsets);
  if (!first) return false;
  const std::int64_t mark = *first + kDayMs;
  std::int64_t at = *first;
  for (int found = 0; found < 24; ++found) {
    const auto next = next_cron_time(expr, at, offsets);
    if (!next || *next >= mark) return false;
    at = *next;
  }
  return true;
}

CronDue cron_next_and_missed(const CronExpression& expr, std::int64_t last_run_ms, std::int64_t now_ms,
                             bool catch_up, const LocalOffsetSource& offsets) {
  CronDue due{next_cron_time(expr, now_ms, offsets), 1};
  if (!catch_up || now_ms < last_run_ms || cron_is_denser_than_hourly(expr, now_ms, offsets)) return due;
  auto e = next_cron_time(expr, last_run_ms, offsets);
  for (std::uint32_t i = 0; e && *e <= now_ms && i <= 23; ++i) {
    // This run plus each occurrence missed since the last one.
    due.count = i + 2;
    e = next_cron_time(expr, *e, offsets);
  }
  return due;
}

CronDue routine_cron_due(std::string_view text, std::int64_t last_run_ms, std::int64_t now_ms, bool catch_up,
                         const LocalOffsetSource& offsets) {
  const auto expr = parse_cron_expression(text);
  if (!expr) return CronDue{std::nullopt, 0};
  return cron_next_and_missed(*expr, last_run_ms, now_ms, catch_up, offsets);
}

}  // namespace cvn::common
