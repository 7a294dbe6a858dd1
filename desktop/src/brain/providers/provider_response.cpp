#include "brain/providers/provider_response.hpp"

#include <fmt/format.h>

#include "rt/time.hpp"

namespace cvn::providers {
namespace asio = boost::asio;

ProviderResponse::ProviderResponse(net::Response live)
    : status_(live.status()), headers_(live.headers()), live_(std::move(live)) {}

ProviderResponse::ProviderResponse(int status, net::Headers headers, std::string body)
    : status_(status), headers_(std::move(headers)), body_(std::move(body)) {}

asio::awaitable<Result<std::optional<std::string>>> ProviderResponse::next_chunk() {
  using Out = Result<std::optional<std::string>>;
  if (live_) co_return co_await live_->next_chunk();
  if (!body_) co_return Out(std::optional<std::string>());
  std::string rest = std::move(*body_);
  body_.reset();
  if (rest.empty()) co_return Out(std::optional<std::string>());
  co_return Out(std::optional<std::string>(std::move(rest)));
}

asio::awaitable<Result<std::string>> ProviderResponse::read_all(std::size_t limit) {
  if (live_) co_return co_await live_->read_all(limit);
  std::string rest = body_ ? std::move(*body_) : std::string();
  body_.reset();
  if (rest.size() > limit) co_return fail(fmt::format("body too large: more than {} bytes", limit));
  co_return rest;
}

ProviderResponse rebuild_response(const ProviderResponse& head, std::string body) {
  return ProviderResponse(head.status(), head.headers(), std::move(body));
}

asio::awaitable<Result<std::string>> read_body_within(ProviderResponse& reply, std::chrono::milliseconds limit,
                                                      rt::CancelToken stop) {
  auto r = co_await rt::with_timeout(limit, reply.read_all(), std::move(stop));
  if (r) co_return std::move(*r);
  if (r.error() == rt::Interrupted::cancelled) co_return fail(std::string(net::kRequestCancelled));
  co_return fail(stopped_sending_text(limit));
}

std::string stopped_sending_text(std::chrono::milliseconds limit) {
  return fmt::format("The model provider stopped sending for {}s before its reply was complete.",
                     (limit.count() + 500) / 1000);
}

}  // namespace cvn::providers
