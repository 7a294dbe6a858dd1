#pragma once
// The program's HTTP client: libcurl's multi interface driven by the runtime's
// io_context (no thread per request), with connection reuse across requests.
//
//   auto reply = co_await client.send(request, RequestOptions().with_head_timeout(60s).with_cancel(token));
//   if (!reply) ... reply.error() is one of the client's stable error texts
//   while (auto chunk = co_await reply->next_chunk()) { if (!*chunk) break; ... }
//
// Transport failures come back as texts that contain "dns error",
// "error sending request", "connection" or "timed out", so callers can
// classify them; a cancelled request fails with "request cancelled".
//
// g++ 12 destroys an aggregate temporary twice when it is created inside a
// co_await expression, so the values passed to awaitable calls here have
// constructors (they are not aggregates) and designated initializers do not apply.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "net/http_types.hpp"
#include "rt/cancel.hpp"

namespace cvn::net {

// Texts of failures that are not the transport's.
inline constexpr std::string_view kRequestCancelled = "request cancelled";

struct ClientSettings {
  // Proxy for requests that name none: nullopt uses the environment's
  // (http_proxy, https_proxy, no_proxy), "" connects directly, else a proxy URL.
  // Loopback addresses are always reached directly.
  std::optional<std::string> proxy;
  std::chrono::milliseconds connect_timeout{30'000};
  // Body bytes held for a reader that lags behind; beyond it the transfer pauses.
  std::size_t max_buffered = 1 << 20;
  long max_redirects = 10;
};

struct RequestOptions {
  RequestOptions() {}

  RequestOptions& with_head_timeout(std::chrono::milliseconds d) { head_timeout = d; return *this; }
  RequestOptions& with_total_timeout(std::chrono::milliseconds d) { total_timeout = d; return *this; }
  RequestOptions& with_cancel(rt::CancelToken t) { cancel = std::move(t); return *this; }
  RequestOptions& with_redirects() { follow_redirects = true; return *this; }
  RequestOptions& with_proxy(std::string p) { proxy = std::move(p); return *this; }
  RequestOptions& with_pinned_addresses(std::vector<std::string> a) { pinned_addresses = std::move(a); return *this; }

  // Until the reply head is in (connecting and sending included); the body is not covered.
  std::optional<std::chrono::milliseconds> head_timeout;
  // The whole exchange, body included.
  std::optional<std::chrono::milliseconds> total_timeout;
  // Stops the request at any point, also while the body is read.
  std::optional<rt::CancelToken> cancel;
  bool follow_redirects = false;
  // Overrides the client's proxy setting for this request ("" = direct).
  std::optional<std::string> proxy;
  // Connect only to these addresses for the URL's host (already vetted by the
  // caller); such a request neither reuses nor leaves a pooled connection.
  std::vector<std::string> pinned_addresses;
};

namespace detail {
struct Transfer;
}

// A reply whose head is in. The body is read from it whole or in chunks;
// dropping the reply ends the transfer.
class Response {
 public:
  explicit Response(std::shared_ptr<detail::Transfer> t);
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response();

  int status() const;
  const Headers& headers() const;

  // The next piece of the body as it arrived, decoded when it was sent
  // compressed; nullopt once the body ended.
  // Safe to race against a timer or a token: a piece is never lost.
  boost::asio::awaitable<Result<std::optional<std::string>>> next_chunk();

  // The rest of the body; fails with a "body too large" text beyond `limit` bytes.
  boost::asio::awaitable<Result<std::string>> read_all(std::size_t limit = 16 * 1024 * 1024);

  // Ends the transfer now; later reads fail with kRequestCancelled.
  void cancel();

 private:
  boost::asio::awaitable<Result<std::optional<std::string>>> next_raw_chunk();

  std::shared_ptr<detail::Transfer> t_;
};

class HttpClient {
 public:
  // `executor` belongs to the io_context that drives the transfers.
  explicit HttpClient(boost::asio::any_io_executor executor, ClientSettings settings = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request and waits for the reply head. A header value holding CR,
  // LF or NUL, or a name that is not a token, is refused before anything is sent.
  boost::asio::awaitable<Result<Response>> send(Request request, RequestOptions options = {});

  struct Engine;

 private:
  std::shared_ptr<Engine> engine_;
};

// Texts the client gives for a libcurl failure (exposed for the classification tests).
std::string transport_error_text(int curl_code, std::string_view detail, std::string_view host);

}  // namespace cvn::net
