#pragma once
// A provider's HTTP reply as the provider layer hands it on: either the live
// reply whose body is still to be read, or a reply rebuilt from a kept head
// and the body bytes already read. Callers read both the same way.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "net/http_client.hpp"
#include "rt/cancel.hpp"

namespace cvn::providers {

class ProviderResponse {
 public:
  explicit ProviderResponse(net::Response live);
  // A reply made of a head and a body already in hand.
  ProviderResponse(int status, net::Headers headers, std::string body);

  int status() const { return status_; }
  const net::Headers& headers() const { return headers_; }

  // The next piece of the body; nullopt once it ended.
  boost::asio::awaitable<Result<std::optional<std::string>>> next_chunk();
  // The rest of the body.
  boost::asio::awaitable<Result<std::string>> read_all(std::size_t limit = 16 * 1024 * 1024);

 private:
  int status_ = 0;
  net::Headers headers_;
  std::optional<net::Response> live_;
  std::optional<std::string> body_;  // rebuilt: given out once
};

// The kept head with these body bytes (`rebuild_response`).
ProviderResponse rebuild_response(const ProviderResponse& head, std::string body);

// The failure text of a provider that went silent mid-reply; the failure
// classification reads "stopped sending" as a time-out.
std::string stopped_sending_text(std::chrono::milliseconds limit);

// Reads the whole body, raced against the stop signal and a time limit, so a
// server that stalls mid-body cannot hang the call. Fails with the client's
// text, with a "stopped sending" text on the time limit, or with
// kRequestCancelled when stopped.
boost::asio::awaitable<Result<std::string>> read_body_within(ProviderResponse& reply, std::chrono::milliseconds limit,
                                                             rt::CancelToken stop);

}  // namespace cvn::providers
