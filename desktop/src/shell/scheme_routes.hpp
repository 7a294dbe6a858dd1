#pragma once
// The `pw` scheme's routes beyond the UI files: the built pages (/newtab,
// /error, /crash), the go link (/go) that opens a signed-in page of the
// person's cloud account, and the hand-over of /studio-asset/ to the studio.
// Also the fixed headers and policies of built pages, query parameters, page
// nonces and the two address forms of the program's own pages.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "platform/host/host.hpp"
#include "shell/scheme.hpp"
#include "ui/studio_asset_route.hpp"
#include "ui/web_login.hpp"

namespace cvn::rt {
class Runtime;
}

namespace cvn::ui {
struct AppState;
}

namespace cvn::shell {

inline constexpr std::string_view kSchemePrefix = "pw://localhost";
inline constexpr std::string_view kHttpOrigin = "http://pw.localhost";
inline constexpr std::string_view kHttpsOrigin = "https://pw.localhost";
inline constexpr std::string_view kNewTabUrl = "pw://localhost/newtab";

// The error and crash pages carry no script.
inline constexpr std::string_view kScriptlessPagePolicy =
    "default-src 'none'; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
// The new-tab page and the go page: one script, named by its nonce.
std::string nonce_page_policy(std::string_view nonce);

host::SchemeResponse html_page_response(std::string html, std::string_view policy);

// The decoded value of a query parameter; empty (or none) when missing.
std::string query_param(std::string_view query, std::string_view key);
std::optional<std::string> find_query_param(std::string_view query, std::string_view key);

// 16 random bytes in standard Base64: a new one for every page with a script.
std::string make_page_nonce();
// A page that sends the web view on to the address at once.
std::string build_redirect_page(std::string_view address, std::string_view nonce);

// pw://localhost... <-> http(s)://pw.localhost...; other text unchanged.
std::string to_webview_address(std::string_view address);
std::string from_webview_address(std::string_view address);

// /newtab, /error, /crash and the UI files; every outcome is a response.
host::SchemeResponse serve_scheme_page(const ui::AppState& app, const host::SchemeRequest& request);

// The go page for the query; signs in only with access.
boost::asio::awaitable<void> serve_go_link(std::string query, std::shared_ptr<ui::WebLoginAccess> access,
                                           host::SchemeResponder responder);

// The scheme's handler: routes by path and answers the responder exactly
// once, now or from a task. Only the program's own web views get a signed go
// link or a studio asset.
void handle_pw_scheme_request(host::Host& host, rt::Runtime& runtime, host::SchemeRequest request,
                              host::SchemeResponder responder);

}  // namespace cvn::shell
