#include "brain/providers/hosted_call.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "brain/brain.hpp"
#include "brain/providers/error_text.hpp"
#include "common/json.hpp"

// Asio frees its coroutine frames with the function that matches their
// aligned allocation; GCC 12 cannot see through that pairing once it inlines
// the frame allocator here and warns falsely.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace cvn::providers {

namespace bj = boost::json;
namespace asio = boost::asio;

namespace {

std::chrono::milliseconds ms(std::uint64_t n) {
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min<std::uint64_t>(n, 86'400'000)));
}

}  // namespace

asio::awaitable<Outcome<ProviderResponse>> send_hosted_call(const ModelCallEnv& env, const ProviderConfig& config,
                                                   RequestBuilder make_request, std::string provider_label,
                                                   HostedCallLimits limits) {
  using Out = Outcome<ProviderResponse>;
  if (!env.http) co_return fail(std::string(brain::kBrainNotReady));
  std::string model = config.model;
  PostUiMessage ui = env.post_ui;
  rt::CancelToken stop = config.stop_signal;
  Outcome<ProviderResponse> out = co_await send_provider_request(*env.http, std::move(make_request), std::move(provider_label),
                                                   std::move(model), limits.response_timeout_ms, std::move(ui), stop,
                                                   limits.max_retries, config.has_next_model, env.send);
  if (!out) co_return out.end();
  ProviderResponse reply = std::move(*out);
  if (reply.status() < 200 || reply.status() > 299) {
    std::string text = co_await provider_error_text(reply, config.stop_signal, ms(limits.response_timeout_ms));
    co_return fail(std::move(text));
  }
  co_return Out(std::move(reply));
}

asio::awaitable<Outcome<bj::value>> read_json_reply(ProviderResponse& reply,
                                                                       const ProviderConfig& config,
                                                                       HostedCallLimits limits) {
  using Out = Outcome<bj::value>;
  auto body = co_await read_body_within(reply, ms(limits.response_timeout_ms), config.stop_signal);
  if (!body) {
    if (config.stop_signal.is_cancelled()) co_return Cancelled{};
    co_return fail(std::move(body).error());
  }
  auto parsed = json::parse(*body);
  if (!parsed) co_return fail(std::move(parsed).error());
  co_return Out(std::move(*parsed));
}

}  // namespace cvn::providers
