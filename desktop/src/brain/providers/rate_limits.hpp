#pragma once
// The memory of rate limits shared by every model call of the process, per
// `rate_limit_key` ("<provider label>|<model id>"): pacing of later sends, the
// refusals since the last success, the sends of the last minute and the
// spacing of wait notices. Three tables, each behind its own lock; no lock is
// held across a wait or while another is taken.
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/json/value.hpp>

#include "net/http_types.hpp"

namespace cvn::providers {

using MonoTime = std::chrono::steady_clock::time_point;

struct RateLimitTimings {
  std::chrono::seconds refusal_memory{300};
  std::chrono::seconds request_memory{60};
  std::chrono::seconds pacing_lifetime{300};
  std::chrono::seconds notice_spacing{120};
  std::chrono::milliseconds pacing_cap_with_next_model{10'000};
};

class RateLimitTables {
 public:
  explicit RateLimitTables(RateLimitTimings timings = {}) : timings_(timings) {}

  // The wait before the next send under `key` may go out, taking that slot;
  // none when the key is not paced (or its pacing ran out).
  std::optional<std::chrono::milliseconds> take_pacing_slot(const std::string& key, MonoTime now);
  // Paces `key` for a limit of x requests a minute; gives the interval when it
  // was set or lengthened, none otherwise.
  std::optional<std::chrono::milliseconds> set_pacing_interval(const std::string& key, double x, bool has_next_model,
                                                               MonoTime now);
  void record_request(const std::string& key, MonoTime now);
  // The refusals since the last success (all kept ones when there was none).
  std::size_t record_refusal(const std::string& key, MonoTime now);
  void record_success(const std::string& key, MonoTime now);
  // (reported, n): the sends of the last minute before the refused one, when
  // more than 2 and no refusal in the last minute.
  std::pair<bool, std::size_t> inferred_minute_limit(const std::string& key, MonoTime now);
  // True at most once per key in the notice spacing.
  bool allow_wait_notice(const std::string& key, MonoTime now);

  const RateLimitTimings& timings() const { return timings_; }

 private:
  struct Pacing {
    std::chrono::milliseconds interval{0};
    MonoTime next_slot;
    MonoTime last_set;
  };
  struct LimitState {
    std::deque<MonoTime> refusals;
    std::optional<MonoTime> last_success;
    std::optional<MonoTime> last_notice;
  };

  RateLimitTimings timings_;
  std::mutex pacing_mu_;
  std::map<std::string, Pacing, std::less<>> pacing_;
  std::mutex limits_mu_;
  std::map<std::string, LimitState, std::less<>> limits_;
  std::mutex requests_mu_;
  std::map<std::string, std::deque<MonoTime>, std::less<>> requests_;
};

// The tables of the process: created empty on first use, never stored.
RateLimitTables& rate_limit_tables();

// "<label>|<model>"; none for an empty model id.
std::optional<std::string> rate_limit_key(std::string_view provider_label, std::string_view model);

// 60000 / x × 1.05 ms rounded; none unless 0 < x ≤ 60.
std::optional<std::chrono::milliseconds> pacing_interval_for(double x);
bool too_tight_to_pace(double x, bool has_next_model,
                       std::chrono::milliseconds cap = std::chrono::milliseconds(10'000));

// min(800 ms × 2^min(i, 30) × (1 + 0.25 u), 20000 ms), u uniform in [0, 1).
std::uint64_t retry_backoff_ms(std::uint32_t attempt);
// The same with u given (for tests).
std::uint64_t retry_backoff_ms(std::uint32_t attempt, double u);

// The wait a refusing reply asks for: "retry-after" in seconds or as an HTTP
// date (against `wall_now_ms`, ms since 1970), else a "retryDelay" of the
// body's error details.
std::optional<std::uint64_t> read_retry_wait(const net::Headers& headers, const boost::json::value& body,
                                             std::int64_t wall_now_ms);
// An HTTP date as ms since 1970; none when month, day or year is missing.
std::optional<std::int64_t> parse_http_date_ms(std::string_view value);

}  // namespace cvn::providers
