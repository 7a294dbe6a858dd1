#include "brain/providers/rate_limits.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <boost/json/object.hpp>
#include <fmt/format.h>

#include "brain/settings/loose_values.hpp"
#include "common/text.hpp"

namespace cvn::providers {
namespace bj = boost::json;
using std::chrono::milliseconds;

namespace {

// Whole seconds since `t`; a time in the future counts as zero.
std::int64_t elapsed_secs(MonoTime now, MonoTime t) {
  if (t >= now) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(now - t).count();
}

void drop_older(std::deque<MonoTime>& times, MonoTime now, std::chrono::seconds memory) {
  std::erase_if(times, [&](MonoTime t) { return elapsed_secs(now, t) >= memory.count(); });
}

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A decimal floating-point number filling the whole text (sign, fraction and
// exponent allowed).
std::optional<double> parse_double(std::string_view s) {
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    if (s.starts_with('-') || s.starts_with('+')) return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  double d = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  if (end != s.data() + s.size()) return std::nullopt;
  // The text is a well-formed number whose value is out of range: strtod
  // gives infinity or zero for it.
  if (ec == std::errc::result_out_of_range) return std::strtod(std::string(s).c_str(), nullptr);
  if (ec != std::errc()) return std::nullopt;
  return d;
}

// A decimal integer with an optional leading '+', within 64 bits.
std::optional<std::uint64_t> parse_uint(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::uint64_t saturate_ms(long double ms) {
  if (!(ms > 0)) return 0;
  if (ms >= 18446744073709551615.0L) return UINT64_MAX;
  return static_cast<std::uint64_t>(ms);
}

// Days from 1970-01-01 to the first of the month, proleptic Gregorian.
__int128 days_from_civil(__int128 y, unsigned m) {
  y -= m <= 2;
  const __int128 era = (y >= 0 ? y : y - 399) / 400;
  const __int128 yoe = y - era * 400;
  const __int128 mp = (m + 9) % 12;
  const __int128 doy = (153 * mp + 2) / 5;  // day 1 of the month
  const __int128 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::optional<unsigned> month_of(std::string_view piece) {
  static constexpr std::array<std::string_view, 12> kMonths{"jan", "feb", "mar", "apr", "may", "jun",
                                                            "jul", "aug", "sep", "oct", "nov", "dec"};
  if (piece.size() < 3) return std::nullopt;
  std::string head;
  for (std::size_t i = 0; i < 3; ++i) {
    char c = piece[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    head.push_back(c);
  }
  for (unsigned i = 0; i < kMonths.size(); ++i) {
    if (head == kMonths[i]) return i + 1;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> retry_delay_of(const bj::value& body) {
  const auto* o = body.if_object();
  const auto* err = o ? o->if_contains("error") : nullptr;
  if (!err || !err->is_object()) return std::nullopt;
  const auto* details = err->get_object().if_contains("details");
  if (!details || !details->is_array()) return std::nullopt;
  for (const auto& e : details->get_array()) {
    const auto* entry = e.if_object();
    const auto* delay = entry ? entry->if_contains("retryDelay") : nullptr;
    if (!delay || !delay->is_string()) continue;
    const std::string trimmed = common::trim_unicode(delay->get_string(), common::InvalidBytes::replace);
    std::string_view t = trimmed;
    if (!t.ends_with('s')) continue;
    t.remove_suffix(1);
    if (t.empty() || t.find_first_not_of("0123456789.") != std::string_view::npos) continue;
    // The leading number: digits with at most one point.
    std::size_t n = 0;
    for (bool point = false; n < t.size(); ++n) {
      if (t[n] == '.') {
        if (point) break;
        point = true;
      }
    }
    const auto seconds = parse_double(t.substr(0, n));
    if (!seconds || !(*seconds >= 0)) return 0;
    return static_cast<std::uint64_t>(std::llround(*seconds * 1000.0));
  }
  return std::nullopt;
}

}  // namespace

// ---- tables

std::optional<milliseconds> RateLimitTables::take_pacing_slot(const std::string& key, MonoTime now) {
  std::lock_guard lk(pacing_mu_);
  auto it = pacing_.find(key);
  if (it == pacing_.end()) return std::nullopt;
  if (elapsed_secs(now, it->second.last_set) > timings_.pacing_lifetime.count()) {
    pacing_.erase(it);
    return std::nullopt;
  }
  auto& p = it->second;
  const auto wait = p.next_slot > now ? std::chrono::ceil<milliseconds>(p.next_slot - now) : milliseconds(0);
  p.next_slot = std::max(p.next_slot, now) + p.interval;
  return wait;
}

std::optional<milliseconds> RateLimitTables::set_pacing_interval(const std::string& key, double x, bool has_next_model,
                                                                 MonoTime now) {
  auto iv = pacing_interval_for(x);
  if (!iv) return std::nullopt;
  if (has_next_model) iv = std::min(*iv, timings_.pacing_cap_with_next_model);
  std::lock_guard lk(pacing_mu_);
  auto it = pacing_.find(key);
  if (it != pacing_.end()) {
    it->second.last_set = now;
    if (it->second.interval >= *iv) return std::nullopt;  // only ever lengthens
    it->second.interval = *iv;
    return iv;
  }
  pacing_.emplace(key, Pacing{*iv, now, now});
  return iv;
}

void RateLimitTables::record_request(const std::string& key, MonoTime now) {
  std::lock_guard lk(requests_mu_);
  auto& times = requests_[key];
  drop_older(times, now, timings_.request_memory);
  times.push_back(now);
}

std::size_t RateLimitTables::record_refusal(const std::string& key, MonoTime now) {
  std::lock_guard lk(limits_mu_);
  auto& st = limits_[key];
  drop_older(st.refusals, now, timings_.refusal_memory);
  st.refusals.push_back(now);
  if (!st.last_success) return st.refusals.size();
  return static_cast<std::size_t>(
      std::count_if(st.refusals.begin(), st.refusals.end(), [&](MonoTime t) { return t > *st.last_success; }));
}

void RateLimitTables::record_success(const std::string& key, MonoTime now) {
  std::lock_guard lk(limits_mu_);
  auto it = limits_.find(key);
  if (it != limits_.end()) it->second.last_success = now;
}

std::pair<bool, std::size_t> RateLimitTables::inferred_minute_limit(const std::string& key, MonoTime now) {
  {
    std::lock_guard lk(limits_mu_);
    auto it = limits_.find(key);
    if (it != limits_.end()) {
      for (MonoTime t : it->second.refusals) {
        if (elapsed_secs(now, t) < timings_.request_memory.count()) return {false, 0};
      }
    }
  }
  std::lock_guard lk(requests_mu_);
  auto it = requests_.find(key);
  if (it == requests_.end()) return {false, 0};
  drop_older(it->second, now, timings_.request_memory);
  const std::size_t n = it->second.empty() ? 0 : it->second.size() - 1;
  return {n > 2, n};
}

bool RateLimitTables::allow_wait_notice(const std::string& key, MonoTime now) {
  std::lock_guard lk(limits_mu_);
  auto& st = limits_[key];
  if (st.last_notice && elapsed_secs(now, *st.last_notice) < timings_.notice_spacing.count()) return false;
  st.last_notice = now;
  return true;
}

RateLimitTables& rate_limit_tables() {
  static RateLimitTables tables;
  return tables;
}

// ---- pure rules

std::optional<std::string> rate_limit_key(std::string_view provider_label, std::string_view model) {
  if (model.empty()) return std::nullopt;
  return fmt::format("{}|{}", provider_label, model);
}

std::optional<milliseconds> pacing_interval_for(double x) {
  if (!std::isfinite(x) || x <= 0 || x > 60) return std::nullopt;
  return milliseconds(std::llround(60000.0 / x * 1.05));
}

bool too_tight_to_pace(double x, bool has_next_model, milliseconds cap) {
  const auto iv = pacing_interval_for(x);
  return has_next_model && iv && *iv > cap;
}

std::uint64_t retry_backoff_ms(std::uint32_t attempt, double u) {
  const double ms = 800.0 * std::ldexp(1.0, static_cast<int>(std::min<std::uint32_t>(attempt, 30))) * (1.0 + 0.25 * u);
  return static_cast<std::uint64_t>(std::min(ms, 20000.0));
}

std::uint64_t retry_backoff_ms(std::uint32_t attempt) {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  return retry_backoff_ms(attempt, std::uniform_real_distribution<double>(0.0, 1.0)(gen));
}

std::optional<std::int64_t> parse_http_date_ms(std::string_view value) {
  std::optional<unsigned> month;
  std::optional<std::uint64_t> day, year;
  std::uint64_t hours = 0, minutes = 0, seconds = 0;
  std::size_t i = 0;
  while (i < value.size()) {
    const std::size_t end = value.find_first_of(" ,-", i);
    const std::string_view piece = value.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    i = end == std::string_view::npos ? value.size() : end + 1;
    if (piece.empty()) continue;
    if (!month) {
      if (auto m = month_of(piece)) {
        month = m;
        continue;
      }
    }
    if (piece.find(':') != std::string_view::npos) {
      std::vector<std::string_view> parts;
      for (std::size_t p = 0;;) {
        const std::size_t q = piece.find(':', p);
        parts.push_back(piece.substr(p, q == std::string_view::npos ? std::string_view::npos : q - p));
        if (q == std::string_view::npos) break;
        p = q + 1;
      }
      if (parts.size() < 2) return std::nullopt;
      const auto h = parse_uint(parts[0]);
      const auto m = parse_uint(parts[1]);
      const auto s = parts.size() > 2 ? parse_uint(parts[2]) : std::optional<std::uint64_t>(0);
      if (!h || !m || !s) return std::nullopt;
      hours = *h;
      minutes = *m;
      seconds = *s;
      continue;
    }
    if (auto n = parse_uint(piece)) {
      if (*n >= 1000)
        year = *n;
      else if (!day)
        day = *n;
      else if (!year)
        year = *n;
    }
  }
  if (!month || !day || !year) return std::nullopt;
  const __int128 days = days_from_civil(static_cast<__int128>(*year), *month) + static_cast<__int128>(*day) - 1;
  const __int128 ms = days * 86400000 + static_cast<__int128>(hours) * 3600000 +
                      static_cast<__int128>(minutes) * 60000 + static_cast<__int128>(seconds) * 1000;
  constexpr __int128 kMax = std::numeric_limits<std::int64_t>::max();
  constexpr __int128 kMin = std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(std::clamp(ms, kMin, kMax));
}

std::optional<std::uint64_t> read_retry_wait(const net::Headers& headers, const bj::value& body,
                                             std::int64_t wall_now_ms) {
  if (auto h = headers.get("retry-after"); h && !h->empty()) {
    const bool visible = std::all_of(h->begin(), h->end(), [](char c) { return (c >= ' ' && c <= '~') || c == '\t'; });
    if (visible) {
      const std::string_view v = trim_ascii(*h);
      if (auto s = parse_double(v); s && std::isfinite(*s)) return saturate_ms(static_cast<long double>(*s) * 1000);
      if (auto at = parse_http_date_ms(v)) {
        const __int128 diff = static_cast<__int128>(*at) - wall_now_ms;
        return diff > 0 ? static_cast<std::uint64_t>(diff) : 0;
      }
    }
  }
  return retry_delay_of(body);
}

}  // namespace cvn::providers
