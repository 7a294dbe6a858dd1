#include "shell/scheme_routes.hpp"

#include <gtest/gtest.h>

#include <future>

#include "net/http_client.hpp"
#include "platform/host/headless/headless_host.hpp"
#include "rt/rt_test_util.hpp"
#include "rt/runtime.hpp"
#include "shell/tabs_test_util.hpp"
#include "support/http_test_server.hpp"

namespace cvn::shell {
namespace {

namespace bj = boost::json;

std::string header(const host::SchemeResponse& r, std::string_view name) {
  for (const auto& [n, v] : r.headers)
    if (n == name) return v;
  return "<none>";
}

host::SchemeRequest get(std::string uri, std::string label = "main") {
  host::SchemeRequest r;
  r.method = "GET";
  r.uri = std::move(uri);
  r.webview_label = std::move(label);
  return r;
}

TEST(SchemeRoutes, QueryParamsNoncesAndAddressForms) {
  EXPECT_EQ(query_param("a=1&url=https%3A%2F%2Fx%2F%3Fq%3D1&b", "url"), "https://x/?q=1");
  EXPECT_EQ(query_param("a+b=1&k=x+y", "k"), "x+y");
  EXPECT_EQ(query_param("k&k=2", "k"), "2");  // a pair without "=" is skipped
  EXPECT_EQ(query_param("K=1", "k"), "");
  EXPECT_EQ(find_query_param("k=", "k"), std::optional<std::string>(""));
  EXPECT_EQ(find_query_param("x=1", "k"), std::nullopt);
  EXPECT_EQ(query_param("k=%FF", "k"), "\xef\xbf\xbd");
  EXPECT_NE(make_page_nonce(), make_page_nonce());
  EXPECT_EQ(make_page_nonce().size(), 24u);

  EXPECT_EQ(to_webview_address("pw://localhost"), "http://pw.localhost");
  EXPECT_EQ(to_webview_address("pw://localhost/newtab?x"), "http://pw.localhost/newtab?x");
  EXPECT_EQ(to_webview_address("https://pw://localhost"), "https://pw://localhost");
  EXPECT_EQ(from_webview_address("https://pw.localhost/newtab"), "pw://localhost/newtab");
  EXPECT_EQ(from_webview_address("http://pw.localhost"), "pw://localhost");
  EXPECT_EQ(from_webview_address("https://example.com"), "https://example.com");
  EXPECT_EQ(nonce_page_policy("N"),
            "default-src 'none'; script-src 'nonce-N'; style-src 'unsafe-inline'; img-src data:; base-uri 'none'; "
            "form-action 'none'; frame-ancestors 'none'");
  EXPECT_EQ(kScriptlessPagePolicy.size(), 106u);

  const std::string page = build_redirect_page("https://x/?a=1&b=</script><b>", "n\"once");
  EXPECT_NE(page.find("content=\"0;url=https://x/?a=1&amp;b=&lt;/script&gt;&lt;b&gt;\""), std::string::npos);
  EXPECT_NE(page.find("<script nonce=\"n&quot;once\">location.replace(\"https://x/?a=1\\u0026b=\\u003c/script\\u003e"
                      "\\u003cb\\u003e\");</script>"),
            std::string::npos);
  EXPECT_NE(page.find("<title>Opening your workspace\u2026</title>"), std::string::npos);
}

TEST(SchemeRoutes, BuiltPagesAndFilesWithTheirHeaders) {
  test::AppFixture f;
  cvn::test::write_file(f.dir / "ui" / "index.htm", "<p>x</p>");
  cvn::test::write_file(f.dir / "ui" / "newtabs", "file");
  cvn::test::write_file(f.dir / "outside.txt", "secret");

  auto newtab = serve_scheme_page(*f.app, get("pw://localhost/newtab?ignored=1"));
  EXPECT_EQ(newtab.status, 200);
  ASSERT_EQ(newtab.headers.size(), 4u);
  EXPECT_EQ(newtab.headers[0], (std::pair<std::string, std::string>{"content-type", "text/html; charset=utf-8"}));
  EXPECT_EQ(newtab.headers[1], (std::pair<std::string, std::string>{"cache-control", "no-store"}));
  EXPECT_EQ(newtab.headers[2].first, "content-security-policy");
  EXPECT_EQ(newtab.headers[3], (std::pair<std::string, std::string>{"x-content-type-options", "nosniff"}));
  const std::string policy = header(newtab, "content-security-policy");
  const auto nonce_at = policy.find("'nonce-") + 7;
  const std::string nonce = policy.substr(nonce_at, policy.find('\'', nonce_at) - nonce_at);
  EXPECT_NE(newtab.body.find("<script nonce=\"" + nonce + "\">"), std::string::npos);
  EXPECT_EQ(serve_scheme_page(*f.app, get("pw://localhost/newtab/")).status, 200);

  auto error = serve_scheme_page(*f.app, get("pw://localhost/error?url=https%3A%2F%2Fa.example%2F&code=-106"));
  EXPECT_EQ(header(error, "content-security-policy"), kScriptlessPagePolicy);
  EXPECT_NE(error.body.find("You appear to be offline"), std::string::npos);
  EXPECT_NE(error.body.find("href=\"https://a.example/\""), std::string::npos);
  auto crash = serve_scheme_page(*f.app, get("pw://localhost/crash/?url=x"));
  EXPECT_NE(crash.body.find("This tab has stopped responding"), std::string::npos);

  EXPECT_EQ(serve_scheme_page(*f.app, get("pw://localhost/newtabs")).body, "file");
  auto htm = serve_scheme_page(*f.app, get("pw://localhost/app/index.htm"));
  EXPECT_EQ(header(htm, "content-type"), "application/octet-stream");
  EXPECT_EQ(header(htm, "content-security-policy"), "<none>");
  // Whatever the spelling, nothing outside the UI folder is served.
  std::filesystem::create_directories(f.dir / "ui" / "sub");
  std::filesystem::create_symlink(f.dir / "outside.txt", f.dir / "ui" / "link.txt");
  std::filesystem::create_directory_symlink(f.dir.path(), f.dir / "ui" / "up");
  for (const char* path : {"/app/../outside.txt", "/app/%2e%2e/outside.txt", "/app/sub/..%2F..%2Foutside.txt",
                           "/%2E%2E/outside.txt", "/app/link.txt", "/app/up/outside.txt", "/app/sub/%2e%2e%2f%2e%2e/outside.txt"}) {
    auto r = serve_scheme_page(*f.app, get(std::string("pw://localhost") + path));
    EXPECT_EQ(r.status, 403) << path;
    EXPECT_EQ(r.body, "Forbidden") << path;
    EXPECT_EQ(r.headers, (std::vector<std::pair<std::string, std::string>>{{"cache-control", "no-store"},
                                                                          {"x-content-type-options", "nosniff"}}))
        << path;
  }
  // A backslash is a name character here, not a separator.
  EXPECT_EQ(serve_scheme_page(*f.app, get("pw://localhost/app/sub/..%5C..%5Coutside.txt")).status, 404);
  EXPECT_EQ(serve_scheme_page(*f.app, get("pw://localhost/app/sub/../newtabs")).body, "file");
  EXPECT_EQ(serve_scheme_page(*f.app, get("pw://localhost")).status, 404);
}

// The go link: a signed address from the cloud for the program's own web
// views, the plain site page for tabs and whenever signing fails.
TEST(SchemeRoutes, GoLink) {
  test::AppFixture f;
  rt::Runtime runtime;
  host::HeadlessHost host;
  host.states().manage(f.app);
  cvn::test::ScriptedHttpServer cloud;
  net::HttpClient http(runtime.executor());

  auto serve = [&](std::string uri, std::string label) {
    std::promise<host::SchemeResponse> answer;
    host::SchemeResponder responder([&](host::SchemeResponse r) { answer.set_value(std::move(r)); });
    handle_pw_scheme_request(host, runtime, get(std::move(uri), std::move(label)), responder);
    auto fut = answer.get_future();
    EXPECT_EQ(fut.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return fut.get();
  };
  auto target_of = [](const host::SchemeResponse& r) {
    const auto at = r.body.find("0;url=") + 6;
    return r.body.substr(at, r.body.find('"', at) - at);
  };

  // Without a signed-in account.
  auto plain = serve("pw://localhost/go?path=%2Fapp%2Fusage", "main");
  EXPECT_EQ(plain.status, 200);
  EXPECT_EQ(target_of(plain), std::string(ui::kBuiltInSiteUrl) + "/app/usage");
  EXPECT_EQ(target_of(serve("pw://localhost/go?path=%2F%2Fevil.example", "main")), std::string(ui::kBuiltInSiteUrl) + "/app");
  EXPECT_EQ(target_of(serve("pw://localhost/go?path=app", "main")), std::string(ui::kBuiltInSiteUrl) + "/app");
  EXPECT_EQ(target_of(serve("pw://localhost/go?path=%2F", "main")), std::string(ui::kBuiltInSiteUrl) + "/");

  auto access = std::make_shared<ui::WebLoginAccess>();
  access->http = &http;
  access->base_url = [b = cloud.url("")] { return b; };
  access->access_token = []() -> boost::asio::awaitable<Result<std::string>> { co_return std::string("tok"); };
  host.states().manage(access);
  const std::string base = cloud.url("");

  cloud.enqueue(cvn::test::ScriptedReply::json(200, R"({"url":"/login?t=abc"})"));
  auto signed_page = serve("pw://localhost/go?path=%2Fapp%2Fbilling", "sidebar");
  EXPECT_EQ(target_of(signed_page), base + "/login?t=abc&amp;next=%2Fapp%2Fbilling");
  ASSERT_EQ(cloud.request_count(), 1u);
  const auto req = cloud.requests()[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/api/devices/web-login");
  EXPECT_EQ(req.header("authorization"), "Bearer tok");

  // A tab never gets a signed address, and never causes a cloud request.
  EXPECT_EQ(target_of(serve("pw://localhost/go?path=%2Fapp", "tab-0")), std::string(ui::kBuiltInSiteUrl) + "/app");
  EXPECT_EQ(cloud.request_count(), 1u);

  struct Failure {
    cvn::test::ScriptedReply reply;
    const char* error;
  };
  const Failure failures[] = {
      {cvn::test::ScriptedReply::json(401, "{}"), "web-login answered 401"},
      {cvn::test::ScriptedReply::json(200, R"({"link":"x"})"), "no url in the web-login reply"},
  };
  for (const auto& c : failures) {
    cloud.enqueue(c.reply);
    auto r = rt::test::run_task(runtime, ui::web_login_url(http, base, "/app", "tok"));
    EXPECT_EQ(r, Result<std::string>(fail(c.error)));
  }
  cloud.enqueue(cvn::test::ScriptedReply::json(500, "{}"));
  EXPECT_EQ(target_of(serve("pw://localhost/go", "main")), base + "/app");

  // Studio assets only for own web views; nothing serves them in this build.
  EXPECT_EQ(serve("pw://localhost/studio-asset/0123456789abcdef.png", "tab-1").status, 403);
  EXPECT_EQ(serve("pw://localhost/studio-asset/0123456789abcdef.png", "main").status, 404);
  EXPECT_EQ(serve("pw://localhost/crash", "tab-1").status, 200);
}

// Whatever the route and the outcome, no answer may be kept or sniffed, and
// an HTML answer always carries its policy.
TEST(SchemeRoutes, EveryAnswerForbidsCachingAndSniffing) {
  test::AppFixture f;
  rt::Runtime runtime;
  host::HeadlessHost host;
  host.states().manage(f.app);
  cvn::test::write_file(f.dir / "ui" / "page.html", "<p>x</p>");
  cvn::test::write_file(f.dir / "ui" / "code.js", "x()");
  cvn::test::write_file(f.dir / "outside.txt", "secret");

  struct Case {
    const char* uri;
    const char* label;
    int status;
    bool html;
  } cases[] = {
      {"pw://localhost/app/page.html", "main", 200, true},
      {"pw://localhost/app/code.js", "main", 200, false},
      {"pw://localhost/app/missing.html", "main", 404, false},
      {"pw://localhost/app/../outside.txt", "main", 403, false},
      {"pw://localhost/studio-asset/0123456789abcdef.png", "tab-1", 403, false},
      {"pw://localhost/studio-asset/0123456789abcdef.png", "main", 404, false},
      {"pw://localhost/newtab", "main", 200, true},
      {"pw://localhost/error?code=-106", "tab-1", 200, true},
      {"pw://localhost/crash", "tab-1", 200, true},
      {"pw://localhost/go?path=%2Fapp", "tab-1", 200, true},
  };
  for (const auto& c : cases) {
    std::promise<host::SchemeResponse> answer;
    host::SchemeResponder responder([&](host::SchemeResponse r) { answer.set_value(std::move(r)); });
    handle_pw_scheme_request(host, runtime, get(c.uri, c.label), responder);
    auto fut = answer.get_future();
    ASSERT_EQ(fut.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.uri;
    const auto r = fut.get();
    EXPECT_EQ(r.status, c.status) << c.uri;
    EXPECT_EQ(header(r, "cache-control"), "no-store") << c.uri;
    EXPECT_EQ(header(r, "x-content-type-options"), "nosniff") << c.uri;
    EXPECT_EQ(header(r, "content-type").starts_with("text/html"), c.html) << c.uri;
    EXPECT_EQ(header(r, "content-security-policy") != "<none>", c.html) << c.uri;
  }
}

}  // namespace
}  // namespace cvn::shell
