#include "brain/providers/error_text.hpp"

#include <cmath>
#include <vector>

#include <boost/json/object.hpp>
#include <fmt/format.h>

#include "common/json.hpp"
#include "common/json_convert.hpp"
#include "common/text.hpp"
#include "cvn-types/words.hpp"
#include "net/http_types.hpp"

namespace cvn::providers {
namespace bj = boost::json;

namespace {

// The QuotaFailure entries under error.details, in order.
std::vector<const bj::object*> quota_failures(const bj::value& body) {
  std::vector<const bj::object*> out;
  const auto* o = body.if_object();
  const auto* err = o ? o->if_contains("error") : nullptr;
  if (!err || !err->is_object()) return out;
  const auto* details = err->get_object().if_contains("details");
  if (!details || !details->is_array()) return out;
  for (const auto& e : details->get_array()) {
    const auto* entry = e.if_object();
    const auto* t = entry ? entry->if_contains("@type") : nullptr;
    if (t && t->is_string() && std::string_view(t->get_string()).find("QuotaFailure") != std::string_view::npos)
      out.push_back(entry);
  }
  return out;
}

std::string string_or_empty(const bj::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

// The longest leading run of digits with at most one point; NaN without a digit.
double leading_decimal(std::string_view s) {
  std::size_t n = 0;
  bool point = false, digit = false;
  while (n < s.size()) {
    const char c = s[n];
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
    ++n;
  }
  if (!digit) return std::nan("");
  return std::strtod(std::string(s.substr(0, n)).c_str(), nullptr);
}

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// A decimal integer with an optional leading '+', within 64 bits.
std::optional<std::uint64_t> decimal_u64(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace

bool mentions_per_unit(std::string_view text, std::string_view unit) {
  for (std::size_t at = text.find("per"); at != std::string_view::npos; at = text.find("per", at + 1)) {
    std::size_t i = at + 3;
    while (i < text.size()) {
      const char c = text[i];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == '-' || c == '_')
        ++i;
      else
        break;
    }
    if (text.substr(i).starts_with(unit)) return true;
  }
  return false;
}

bool mentions_retry_advice(std::string_view text) {
  const std::string l = types::to_lower(text);
  for (std::string_view p : {"try again", "another model", "another request in", "switch", "wait for"}) {
    if (contains(l, p)) return true;
  }
  return false;
}

bool says_model_quota_used_up(std::string_view text) {
  return contains(types::to_lower(text), "used up its model quota");
}

std::optional<std::string_view> quota_failure_period(const bj::value& body) {
  for (const auto* entry : quota_failures(body)) {
    const auto* violations = entry->if_contains("violations");
    const bj::value subject = (violations && json_value_is_truthy(*violations)) ? *violations : bj::value(*entry);
    const std::string text = types::to_lower(json::dump(subject));
    if (mentions_per_unit(text, "day") || contains(text, "daily")) return "per-day";
    if (mentions_per_unit(text, "min")) return "per-minute";
  }
  return std::nullopt;
}

std::optional<double> quota_per_minute_limit(const bj::value& body) {
  for (const auto* entry : quota_failures(body)) {
    const auto* violations = entry->if_contains("violations");
    if (!violations || !violations->is_array()) continue;
    for (const auto& v : violations->get_array()) {
      const auto* vo = v.if_object();
      if (!vo) continue;
      const std::string text =
          types::to_lower(string_or_empty(*vo, "quotaId") + " " + string_or_empty(*vo, "quotaMetric"));
      const auto* value = vo->if_contains("quotaValue");
      if (!mentions_per_unit(text, "min") || !value) continue;
      double x = 0;
      if (value->is_number())
        x = value->to_number<double>();
      else if (value->is_string())
        x = leading_decimal(value->get_string());
      if (std::isfinite(x) && x > 0) return x;
    }
  }
  return std::nullopt;
}

std::string provider_error_text_for(int status, std::string_view body) {
  std::string message;
  bj::value parsed;  // null unless the body is truthy JSON
  auto j = json::parse(body);
  if (j && json_value_is_truthy(*j)) {
    parsed = std::move(*j);
    const auto* o = parsed.if_object();
    const auto* err = o ? o->if_contains("error") : nullptr;
    if (err && err->is_object() && json_value_is_truthy(*err)) {
      message = string_or_empty(err->get_object(), "message");
      if (message.empty()) message = string_or_empty(err->get_object(), "type");
    }
    if (message.empty()) message = common::take_chars(json::dump(parsed), 400);
  } else {
    message = common::take_chars(common::utf8_lossy(body), 400);
  }

  std::string_view advice;
  switch (status) {
    case 400:
      if (contains(message, "context size")) advice = kContextAdvice;
      break;
    case 401:
    case 403:
      advice = kKeyAdvice;
      break;
    case 404:
      advice = kModelAdvice;
      break;
    case 429:
      if (says_model_quota_used_up(message))
        advice = {};
      else if (quota_failure_period(parsed) == "per-day")
        advice = kDailyQuotaAdvice;
      else if (mentions_retry_advice(message))
        advice = {};
      else
        advice = kRateLimitAdvice;
      break;
    case 500:
    case 502:
    case 503:
    case 504:
      advice = kTemporaryAdvice;
      break;
    default:
      break;
  }
  std::string part = message.empty() ? std::string() : fmt::format(" — {}", message);
  return fmt::format("{} {}{}{}", status, net::reason_phrase(status), part, advice);
}

boost::asio::awaitable<std::string> provider_error_text(ProviderResponse& reply, rt::CancelToken stop,
                                                        std::chrono::milliseconds limit) {
  auto body = co_await read_body_within(reply, limit, std::move(stop));
  co_return provider_error_text_for(reply.status(), body ? *body : std::string());
}

std::optional<std::string> stream_error_text(const bj::value& event) {
  const auto* o = event.if_object();
  const auto* err = o ? o->if_contains("error") : nullptr;
  if (!err || !err->is_object()) return std::nullopt;
  const auto& e = err->get_object();
  std::string message = string_or_empty(e, "message");
  if (message.empty()) {
    const auto* t = e.if_contains("type");
    message = t && t->is_string() ? std::string(t->get_string()) : std::string("The model provider returned an error.");
  }
  std::optional<std::uint64_t> code;
  if (const auto* c = e.if_contains("code")) {
    if (c->is_uint64())
      code = c->get_uint64();
    else if (c->is_int64() && c->get_int64() >= 0)
      code = static_cast<std::uint64_t>(c->get_int64());
    else if (c->is_string())
      code = decimal_u64(c->get_string());
  }
  if (code && *code >= 100 && *code <= 999) return fmt::format("{} {}", *code, message);
  return message;
}

}  // namespace cvn::providers
