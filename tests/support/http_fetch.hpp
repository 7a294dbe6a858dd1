#pragma once
// Sends a request with the program's HTTP client and collects the reply,
// body piece by piece, for tests that check what arrived and how.
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "net/http_client.hpp"

namespace cvn::test {

struct Fetched {
  int status = 0;
  net::Headers headers;
  std::vector<std::string> chunks;  // as the client handed them out
  std::string error;                // of sending, or of reading the body
  std::string body() const;
};

boost::asio::awaitable<Fetched> fetch_chunks(net::HttpClient& client, net::Request req,
                                             net::RequestOptions options = net::RequestOptions());

}  // namespace cvn::test
