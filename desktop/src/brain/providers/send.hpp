#pragma once
// Sending one provider request: the reply-head time limit, retries after
// time-outs, network errors and the statuses 429/500/502/503/504, the waits a
// refusing provider asks for (within limits, raced against the stop signal),
// pacing from remembered rate limits, and the notices that tell the person
// why a step waits.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include "brain/providers/provider_response.hpp"
#include "brain/providers/rate_limits.hpp"
#include "common/outcome.hpp"
#include "net/http_client.hpp"
#include "rt/cancel.hpp"
#include "rt/time.hpp"

namespace cvn::providers {

// Builds the request afresh for every attempt, so a retry sends it again.
using RequestBuilder = std::function<net::Request()>;
// Posts one message object to the pages (the chat router's post_ui_message).
using PostUiMessage = std::function<void(boost::json::object)>;

inline constexpr std::string_view kHandOver = "handing this step to the next model";

struct SendSettings {
  RateLimitTables* tables = nullptr;  // null: the process's tables
  const rt::Clock* clock = nullptr;   // null: the real clocks
  // Factor on every wait actually slept; the limits still judge the waits
  // asked for. Tests shorten it.
  double wait_scale = 1.0;
};

// Sleeps unless the stop signal fires first: true when the time passed.
boost::asio::awaitable<bool> sleep_or_cancel(std::chrono::milliseconds d, rt::CancelToken stop);

// `provider_label` names the provider in sentences ("Google Gemini", ...);
// `model` may be empty (then no rate-limit memory is kept). A refusal body is
// read within `response_timeout_ms`, raced against the stop signal.
boost::asio::awaitable<Outcome<ProviderResponse>> send_provider_request(net::HttpClient& http, RequestBuilder make_request,
                                                          std::string provider_label, std::string model,
                                                          std::uint64_t response_timeout_ms, PostUiMessage ui,
                                                          rt::CancelToken stop, std::uint32_t max_retries,
                                                          bool has_next_model, SendSettings settings = {});

}  // namespace cvn::providers
