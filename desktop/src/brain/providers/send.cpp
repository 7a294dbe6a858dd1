#include "brain/providers/send.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "brain/providers/error_text.hpp"
#include "common/json.hpp"
#include "common/log.hpp"

namespace cvn::providers {
namespace asio = boost::asio;
using std::chrono::milliseconds;

namespace {

constexpr std::uint64_t kHandOverAboveMs = 15'000;
constexpr std::uint64_t kLongestWaitMs = 75'000;
constexpr std::uint64_t kWaitBudgetMs = 100'000;
constexpr std::uint64_t kNoticeFromMs = 4'000;

bool retryable(int status) {
  return status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

// A whole value without decimals, any other with one.
std::string as_number(double v) {
  if (std::fabs(v - std::round(v)) < 1e-9) return fmt::format("{}", static_cast<long long>(std::round(v)));
  return fmt::format("{:.1f}", v);
}

void post_info(const PostUiMessage& ui, std::string text, std::string_view level) {
  if (!ui) return;
  boost::json::object o;
  o["type"] = "info";
  o["text"] = std::move(text);
  o["level"] = level;
  ui(std::move(o));
}

void post_wait_notice(const PostUiMessage& ui, std::string_view label, std::uint64_t ms) {
  if (!ui) return;
  boost::json::object o;
  o["type"] = "info";
  o["topic"] = "rate-limit-wait";
  o["transient"] = true;
  o["waitMs"] = ms;
  o["level"] = "notice";
  o["text"] = fmt::format("{} is rate limited — waiting for its quota window to reopen, then carrying on.", label);
  ui(std::move(o));
}

// Raced sends need a result that can be made empty.
asio::awaitable<std::optional<Result<net::Response>>> send_once(net::HttpClient& http, net::Request request) {
  co_return co_await http.send(std::move(request));
}

struct Call {
  net::HttpClient& http;
  const RequestBuilder& make_request;
  const std::string& label;
  const std::string& model;
  std::uint64_t response_timeout_ms;
  const PostUiMessage& ui;
  const rt::CancelToken& stop;
  std::uint32_t max_retries;
  bool has_next_model;
  RateLimitTables& tables;
  const rt::Clock& clock;
  double wait_scale;
  std::optional<std::string> key;

  MonoTime now() const { return clock.mono_now(); }

  asio::awaitable<bool> wait_ms(std::uint64_t ms) const {
    const double scaled = static_cast<double>(ms) * wait_scale;
    co_return co_await sleep_or_cancel(milliseconds(static_cast<std::int64_t>(std::min(scaled, 1e12))), stop);
  }

  std::string timeout_text() const {
    return fmt::format("{} did not respond within {}s. Try again, check your connection, or pick a different/faster model.",
                       label.empty() ? "The API" : label, (response_timeout_ms + 500) / 1000);
  }
  std::string network_text(std::string_view error) const {
    return fmt::format("Network error contacting {}: {}. Check your internet connection and that the endpoint is reachable.",
                       label.empty() ? "the API" : label, error);
  }

  // Status 429 under a key: learns the limit, paces later sends and gives up
  // when pacing cannot help or the refusals keep coming.
  std::optional<std::string> bookkeeping(const boost::json::value& body) {
    std::optional<std::string> message;
    double x = 0;
    if (auto v = quota_per_minute_limit(body)) {
      message = fmt::format("{} is capping {} at {} request(s)/minute", label, model, as_number(*v));
      x = *v;
    } else if (auto [reported, n] = tables.inferred_minute_limit(*key, now()); reported) {
      message = fmt::format("{} refused {} after {} request(s) in a minute", label, model, n);
      x = static_cast<double>(n);
    }
    if (message) {
      if (too_tight_to_pace(x, has_next_model, tables.timings().pacing_cap_with_next_model)) {
        tables.record_refusal(*key, now());
        return fmt::format("{} — too tight a rate limit to pace around — {}.", *message, kHandOver);
      }
      if (auto iv = tables.set_pacing_interval(*key, x, has_next_model, now())) {
        const double seconds = std::round(static_cast<double>(iv->count()) / 1000.0 * 10.0) / 10.0;
        post_info(ui, fmt::format("{} — spacing this run about {}s apart to stay under it.", *message, as_number(seconds)),
                  "notice");
      }
    }
    const std::size_t n = tables.record_refusal(*key, now());
    if (n > 2) {
      return fmt::format(
          "{} is rate limiting {} and waiting is not clearing it — refused {} times in a row after serving out every "
          "wait it asked for. Switch to another model, or wait for the plan's quota window to reset.",
          label, model, n);
    }
    return std::nullopt;
  }

  asio::awaitable<Outcome<ProviderResponse>> run() {
    std::uint64_t wait_total = 0;
    const milliseconds head_limit(static_cast<std::int64_t>(std::min<std::uint64_t>(response_timeout_ms, 86'400'000)));
    for (std::uint32_t i = 0;; ++i) {
      if (stop.is_cancelled()) co_return Cancelled{};
      if (key) {
        const auto w = tables.take_pacing_slot(*key, now());
        if (w && w->count() > 0 && !co_await wait_ms(static_cast<std::uint64_t>(w->count())))
          co_return Cancelled{};
        tables.record_request(*key, now());
      }

      net::Request request = make_request();
      auto op = send_once(http, std::move(request));
      auto sent = co_await rt::with_timeout(head_limit, std::move(op), stop);
      std::optional<std::string> transport_failure;
      if (!sent) {
        if (sent.error() == rt::Interrupted::cancelled || stop.is_cancelled()) co_return Cancelled{};
        transport_failure = timeout_text();
      } else if (!**sent) {
        if (stop.is_cancelled()) co_return Cancelled{};
        transport_failure = network_text((*sent)->error());
      }
      if (transport_failure) {
        if (i < std::min<std::uint32_t>(max_retries, 2)) {
          if (!co_await wait_ms(retry_backoff_ms(i))) co_return Cancelled{};
          continue;
        }
        co_return fail(std::move(*transport_failure));
      }

      ProviderResponse reply(std::move(***sent));
      const int status = reply.status();
      if (status >= 200 && status <= 299) {
        if (key) tables.record_success(*key, now());
        co_return Outcome<ProviderResponse>(std::move(reply));
      }
      if (!retryable(status) || i >= max_retries) co_return Outcome<ProviderResponse>(std::move(reply));

      // A refusal with retries left: its body says how long to wait.
      auto read = co_await read_body_within(reply, head_limit, stop);
      std::string bytes = read ? std::move(*read) : std::string();
      auto parsed = json::parse(bytes);
      const boost::json::value body = parsed ? std::move(*parsed) : boost::json::value();

      if (status == 429 && quota_failure_period(body) == "per-day")
        co_return Outcome<ProviderResponse>(rebuild_response(reply, std::move(bytes)));
      if (status == 429 && key) {
        if (auto given_up = bookkeeping(body)) co_return fail(std::move(*given_up));
      }

      const auto ms = read_retry_wait(reply.headers(), body, clock.wall_ms());
      if (ms) {
        if (*ms > kHandOverAboveMs && has_next_model) {
          co_return fail(fmt::format("{} — {} asked for a {}s wait; {} instead.",
                                                    provider_error_text_for(status, bytes), label,
                                                    (*ms + 500) / 1000, kHandOver));
        }
        if (*ms > kLongestWaitMs) co_return Outcome<ProviderResponse>(rebuild_response(reply, std::move(bytes)));
        const std::uint64_t total = wait_total > UINT64_MAX - *ms ? UINT64_MAX : wait_total + *ms;
        if (total > kWaitBudgetMs) co_return Outcome<ProviderResponse>(rebuild_response(reply, std::move(bytes)));
        wait_total = total;
        if (*ms >= kNoticeFromMs && (!key || tables.allow_wait_notice(*key, now()))) post_wait_notice(ui, label, *ms);
        log::write("providers", "{} answered {}; waiting {} ms before retrying", label, status, *ms);
        if (!co_await wait_ms(*ms)) co_return Cancelled{};
      } else if (!co_await wait_ms(retry_backoff_ms(i))) {
        co_return Cancelled{};
      }
    }
  }
};

}  // namespace

asio::awaitable<bool> sleep_or_cancel(milliseconds d, rt::CancelToken stop) {
  co_return co_await rt::sleep(d, std::move(stop));
}

asio::awaitable<Outcome<ProviderResponse>> send_provider_request(net::HttpClient& http, RequestBuilder make_request,
                                                   std::string provider_label, std::string model,
                                                   std::uint64_t response_timeout_ms, PostUiMessage ui,
                                                   rt::CancelToken stop, std::uint32_t max_retries,
                                                   bool has_next_model, SendSettings settings) {
  Call call{http,
            make_request,
            provider_label,
            model,
            response_timeout_ms,
            ui,
            stop,
            max_retries,
            has_next_model,
            settings.tables ? *settings.tables : rate_limit_tables(),
            settings.clock ? *settings.clock : rt::system_clock(),
            settings.wait_scale,
            rate_limit_key(provider_label, model)};
  co_return co_await call.run();
}

}  // namespace cvn::providers
