#pragma once
// The sentences a provider's error turns into. The failure classification
// reads the same sentences, so their wording is part of the contract.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "brain/providers/provider_response.hpp"
#include "rt/cancel.hpp"

namespace cvn::providers {

inline constexpr std::string_view kContextAdvice =
    " — this conversation is longer than the local model's memory. Start a new chat, or switch to a cloud model for "
    "long conversations.";
inline constexpr std::string_view kKeyAdvice =
    " — check that your API key is correct, active, and allowed to use this model.";
inline constexpr std::string_view kModelAdvice =
    " — the model name may be wrong or unavailable to your key. Clear the Model field to use the default.";
inline constexpr std::string_view kDailyQuotaAdvice =
    " — your daily/free-tier quota is used up. Wait for it to reset, switch model or provider, or enable billing.";
inline constexpr std::string_view kRateLimitAdvice =
    " — rate limit or quota reached. Wait a few seconds and try again, slow down requests, or check your "
    "plan/billing.";
inline constexpr std::string_view kTemporaryAdvice = " — the provider had a temporary error. Try again shortly.";

// The sentence for a non-2xx reply. Reads the body to its end, raced against
// the stop signal and `limit`; a body that cannot be read counts as empty.
boost::asio::awaitable<std::string> provider_error_text(ProviderResponse& reply, rt::CancelToken stop = {},
                                                        std::chrono::milliseconds limit = std::chrono::seconds(60));
// The same sentence from a status and the body bytes.
std::string provider_error_text_for(int status, std::string_view body);

// The failure text of an error event in a stream; none when the event is not one.
std::optional<std::string> stream_error_text(const boost::json::value& event);

// "per-day" or "per-minute" from the QuotaFailure details of an error body.
std::optional<std::string_view> quota_failure_period(const boost::json::value& body);
// The first positive per-minute quotaValue of the QuotaFailure details.
std::optional<double> quota_per_minute_limit(const boost::json::value& body);

// "per" followed (after blanks, '-' or '_') by the three-letter unit. Callers lower-case first.
bool mentions_per_unit(std::string_view text, std::string_view unit);
bool mentions_retry_advice(std::string_view text);
bool says_model_quota_used_up(std::string_view text);

}  // namespace cvn::providers
