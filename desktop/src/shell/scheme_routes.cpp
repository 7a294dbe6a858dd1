#include "shell/scheme_routes.hpp"

#include <chrono>

#include <boost/json.hpp>
#include <boost/url/parse.hpp>

#include "common/base64.hpp"
#include "common/ids.hpp"
#include "net/http_client.hpp"
#include "rt/runtime.hpp"
#include "rt/spawn.hpp"
#include "shell/address.hpp"
#include "shell/pages.hpp"
#include "shell/scheme.hpp"
#include "ui/app_state.hpp"

namespace cvn::shell {
namespace json = boost::json;

namespace {

// The path of a request address; "/" when it has none.
std::string request_path(std::string_view uri) {
  if (auto parsed = boost::urls::parse_uri_reference(uri); parsed && !parsed->encoded_path().empty())
    return std::string(parsed->encoded_path());
  return "/";
}

std::string request_query(std::string_view uri) {
  const std::size_t q = uri.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view query = uri.substr(q + 1);
  return std::string(query.substr(0, query.find('#')));
}

// Inside a JSON string in a script element: nothing may close the element.
std::string script_string_literal(std::string_view text) {
  std::string literal;
  try {
    literal = json::serialize(json::string(text));
  } catch (...) {
    return "\"/\"";
  }
  std::string out;
  for (char c : literal) {
    if (c == '<')
      out += "\\u003c";
    else if (c == '>')
      out += "\\u003e";
    else if (c == '&')
      out += "\\u0026";
    else
      out += c;
  }
  return out;
}

}  // namespace

std::string nonce_page_policy(std::string_view nonce) {
  return "default-src 'none'; script-src 'nonce-" + std::string(nonce) +
         "'; style-src 'unsafe-inline'; img-src data:; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

host::SchemeResponse html_page_response(std::string html, std::string_view policy) {
  return {200,
          {{"content-type", "text/html; charset=utf-8"},
           {"cache-control", "no-store"},
           {"content-security-policy", std::string(policy)},
           {"x-content-type-options", "nosniff"}},
          std::move(html)};
}

std::optional<std::string> find_query_param(std::string_view query, std::string_view key) {
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    if (const std::size_t eq = pair.find('='); eq != std::string_view::npos && pair.substr(0, eq) == key)
      return percent_decode_lossy(pair.substr(eq + 1));
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

std::string query_param(std::string_view query, std::string_view key) {
  return find_query_param(query, key).value_or(std::string());
}

std::string make_page_nonce() {
  unsigned char bytes[16];
  common::fill_random(bytes, sizeof bytes);
  return common::base64_encode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

std::string build_redirect_page(std::string_view address, std::string_view nonce) {
  const std::string shown = html_escape(address);
  return "<!doctype html><html><head><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"0;url=" + shown +
         "\"><title>Opening your workspace\u2026</title><style>body{height:100vh;margin:0;display:flex;"
         "align-items:center;justify-content:center;font:13px system-ui,sans-serif;background:#faf9f5;color:#6b675e}"
         "@media (prefers-color-scheme:dark){body{background:#1a1915;color:#a8a49a}}</style></head><body>"
         "<p>Opening <a href=\"" +
         shown + "\" style=\"color:inherit\">your workspace</a>\u2026</p><script nonce=\"" + html_escape(nonce) +
         "\">location.replace(" + script_string_literal(address) + ");</script></body></html>";
}

std::string to_webview_address(std::string_view address) {
  if (address.starts_with(kSchemePrefix))
    return std::string(kHttpOrigin) + std::string(address.substr(kSchemePrefix.size()));
  return std::string(address);
}

std::string from_webview_address(std::string_view address) {
  for (std::string_view origin : {kHttpOrigin, kHttpsOrigin})
    if (address.starts_with(origin)) return std::string(kSchemePrefix) + std::string(address.substr(origin.size()));
  return std::string(address);
}

host::SchemeResponse serve_scheme_page(const ui::AppState& app, const host::SchemeRequest& request) {
  const std::string path = request_path(request.uri);
  const std::string query = request_query(request.uri);
  if (path == "/newtab" || path == "/newtab/") {
    auto page = build_newtab_page(*app.store);
    return html_page_response(std::move(page.html), nonce_page_policy(page.nonce));
  }
  if (path == "/error" || path == "/error/") {
    return html_page_response(build_error_page(*app.store, query_param(query, "url"), query_param(query, "code"),
                                               query_param(query, "desc")),
                              kScriptlessPagePolicy);
  }
  if (path == "/crash" || path == "/crash/")
    return html_page_response(build_crash_page(*app.store, query_param(query, "url")), kScriptlessPagePolicy);
  return serve_ui_file(app.ui_folder, path);
}

boost::asio::awaitable<void> serve_go_link(std::string query, std::shared_ptr<ui::WebLoginAccess> access,
                                           host::SchemeResponder responder) {
  std::string path = "/app";
  if (auto p = find_query_param(query, "path"); p && p->starts_with('/') && (*p == "/" || !p->starts_with("//")))
    path = *p;
  std::string base = access && access->base_url ? access->base_url() : std::string();
  if (base.empty()) base = std::string(ui::kBuiltInSiteUrl);
  std::string target = base + path;
  if (access && access->http && access->access_token) {
    // Any failure leaves the plain link to the site page; it is not shown.
    if (auto token = co_await access->access_token()) {
      auto signed_url = co_await ui::web_login_url(*access->http, base, path, *token);
      if (signed_url) target = std::move(*signed_url);
    }
  }
  const std::string nonce = make_page_nonce();
  responder.respond(html_page_response(build_redirect_page(target, nonce), nonce_page_policy(nonce)));
}

void handle_pw_scheme_request(host::Host& host, rt::Runtime& runtime, host::SchemeRequest request,
                              host::SchemeResponder responder) {
  const std::string path = request_path(request.uri);
  const bool own = ui::is_own_webview(request.webview_label);
  if (path == "/go") {
    // A tab shows outside pages: it gets the site page without a sign-in.
    auto access = own ? host.states().get<ui::WebLoginAccess>() : nullptr;
    rt::spawn(runtime, serve_go_link(request_query(request.uri), std::move(access), std::move(responder)), "go-link");
    return;
  }
  if (path.size() >= 14 && path.starts_with("/studio-asset/")) {
    if (!own) {
      responder.respond(forbidden_response());
      return;
    }
    auto route = host.states().get<ui::StudioAssetRoute>();
    if (!route || !route->serve) {
      responder.respond(not_found_response("Not found"));
      return;
    }
    host::Host* h = &host;
    runtime.post_blocking([route, h, request = std::move(request), responder]() mutable {
      const std::string label = request.webview_label;
      route->serve(*h, label, std::move(request), std::move(responder));
    });
    return;
  }
  auto app = host.states().get<ui::AppState>();
  if (!app) {
    responder.respond(not_found_response("Not found"));
    return;
  }
  responder.respond(serve_scheme_page(*app, request));
}

}  // namespace cvn::shell
