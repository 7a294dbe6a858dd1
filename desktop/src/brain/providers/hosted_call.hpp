#pragma once
// The exchange every hosted client of this folder shares: send with the
// call's limits and retries, turn a refusal into its sentence, and read a
// whole JSON reply.
#include <cstdint>
#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "brain/providers/openai_request.hpp"
#include "brain/providers/provider_attempt.hpp"
#include "brain/providers/provider_config.hpp"
#include "brain/providers/provider_response.hpp"
#include "brain/providers/send.hpp"

namespace cvn::providers {

// The time limits and retries of one hosted call; the program's values by
// default, shortened by tests.
struct HostedCallLimits {
  std::uint64_t response_timeout_ms = kHostedResponseTimeoutMs;
  std::uint64_t idle_timeout_ms = kHostedIdleTimeoutMs;  // the longest pause inside a stream
  std::uint32_t max_retries = kHostedMaxRetries;
};

// send_provider_request on the env's client with the limits and the config's
// model, stop signal and has_next_model: a reply with a status from 200 to
// 299, the call's failure (a reply outside 200-299 becomes its sentence), or
// cancelled.
boost::asio::awaitable<Outcome<ProviderResponse>> send_hosted_call(const ModelCallEnv& env, const ProviderConfig& config,
                                                          RequestBuilder make_request, std::string provider_label,
                                                          HostedCallLimits limits);
// The whole body of a 2xx reply as JSON, within the response time limit.
boost::asio::awaitable<Outcome<boost::json::value>> read_json_reply(ProviderResponse& reply,
                                                                                       const ProviderConfig& config,
                                                                                       HostedCallLimits limits);

}  // namespace cvn::providers
