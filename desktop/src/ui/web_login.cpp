#include "ui/web_login.hpp"

#include <chrono>

#include <boost/json.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/grammar/alnum_chars.hpp>

#include "net/http_client.hpp"

namespace cvn::ui {
namespace json = boost::json;

boost::asio::awaitable<Result<std::string>> web_login_url(net::HttpClient& http, std::string base, std::string path,
                                                          std::string token) {
  net::Request request("POST", base + "/api/devices/web-login");
  request.headers.add("Authorization", "Bearer " + token);
  auto reply = co_await http.send(std::move(request),
                                  net::RequestOptions().with_total_timeout(std::chrono::seconds(8)));
  if (!reply) co_return fail(reply.error());
  const int status = reply->status();
  if (status < 200 || status > 299) co_return fail("web-login answered " + std::to_string(status));
  auto body = co_await reply->read_all();
  if (!body) co_return fail(body.error());
  std::error_code ec;
  json::value v = json::parse(*body, ec);
  if (ec) co_return fail(ec.message());
  const json::value* url = v.is_object() ? v.get_object().if_contains("url") : nullptr;
  if (!url || !url->is_string()) co_return fail("no url in the web-login reply");
  co_return base + std::string(url->get_string()) + "&next=" + boost::urls::encode(path, boost::urls::grammar::alnum_chars);
}

}  // namespace cvn::ui
