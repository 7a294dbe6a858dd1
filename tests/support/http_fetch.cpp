#include "support/http_fetch.hpp"

namespace cvn::test {

std::string Fetched::body() const {
  std::string all;
  for (const auto& c : chunks) all += c;
  return all;
}

boost::asio::awaitable<Fetched> fetch_chunks(net::HttpClient& client, net::Request req,
                                             net::RequestOptions options) {
  Fetched f;
  auto reply = co_await client.send(std::move(req), std::move(options));
  if (!reply) {
    f.error = reply.error();
    co_return f;
  }
  f.status = reply->status();
  f.headers = reply->headers();
  for (;;) {
    auto chunk = co_await reply->next_chunk();
    if (!chunk) {
      f.error = chunk.error();
      break;
    }
    if (!*chunk) break;
    f.chunks.push_back(std::move(**chunk));
  }
  co_return f;
}

}  // namespace cvn::test
