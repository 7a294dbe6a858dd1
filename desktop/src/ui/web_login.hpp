#pragma once
// Signing the person in to a page of their cloud account: the access the
// cloud link lends to the `pw` scheme's go link, and the signed address.
#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"

namespace cvn::net {
class HttpClient;
}

namespace cvn::ui {

// How the go link signs in. Registered as an application-wide state by the
// cloud link once it can hand out the account's token; without it the go
// link opens the site page unsigned.
struct WebLoginAccess {
  net::HttpClient* http = nullptr;
  std::function<std::string()> base_url;
  std::function<boost::asio::awaitable<Result<std::string>>()> access_token;
};

// The address that is used when nothing else names the cloud site.
inline constexpr std::string_view kBuiltInSiteUrl = "https://cloud.corvane.app";

// The signed sign-in address for that path of the cloud account.
boost::asio::awaitable<Result<std::string>> web_login_url(net::HttpClient& http, std::string base, std::string path,
                                                          std::string token);

}  // namespace cvn::ui
