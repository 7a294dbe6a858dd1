// Session contexts, the egress check and navigation against a real Chromium
// on the test's own X display, with a loopback forward proxy in front of
// errand contexts.
#include "brain/chrome/session_contexts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "brain/chrome/chrome_test_util.hpp"
#include "brain/chrome/page_targets.hpp"
#include "brain/chrome/session_registry.hpp"
#include "common/json.hpp"
#include "support/chromium.hpp"
#include "support/eventually.hpp"
#include "support/http_test_server.hpp"

namespace cvn::chrome {
namespace {

namespace asio = boost::asio;
namespace bj = boost::json;
using test::run;
using test::run_as;

constexpr std::string_view kPage = "<!doctype html><title>Plain</title><p>plain</p>";

// A forward proxy on loopback: answers the probe host itself (with the
// token as title when `honest`), and serves every other page it is asked
// for. It records every request, so a test sees what went through it.
class ProxyFixture {
 public:
  explicit ProxyFixture(bool honest) {
    server_.set_responder([honest](const cvn::test::RecordedRequest& r) {
      const std::string probe = "http://" + std::string(kEgressProbeHost) + "/";
      if (r.target.starts_with(probe)) {
        const std::string token = r.target.substr(probe.size());
        const std::string title = honest ? token : std::string("not the token");
        return cvn::test::ScriptedReply::text(200, "<title>" + title + "</title>", "text/html");
      }
      if (r.target.find("/slow") != std::string::npos) {
        auto reply = cvn::test::ScriptedReply::text(200, "x");
        reply.stall_before_head = std::chrono::seconds(8);
        return reply;
      }
      return cvn::test::ScriptedReply::text(200, std::string(kPage), "text/html");
    });
  }
  std::uint16_t port() const { return server_.port(); }
  std::size_t probes() const {
    // Probe pages only, not the favicon the browser asks for on the way.
    const std::string probe = "http://" + std::string(kEgressProbeHost) + "/";
    return std::ranges::count_if(server_.requests(), [&](const auto& r) {
      return r.target.starts_with(probe) && r.target.size() == probe.size() + 32;
    });
  }
  bool saw(std::string_view target) const {
    return std::ranges::any_of(server_.requests(), [&](const auto& r) { return r.target == target; });
  }

 private:
  cvn::test::ScriptedHttpServer server_;
};

class SessionContexts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = cvn::test::chromium_unavailable()) GTEST_SKIP() << *why;
    browser_.emplace();
    ASSERT_EQ(browser_->error(), "");
  }
  void TearDown() override {
    set_session_context_settings({});
    if (browser_) unregister_browser_port(port());
  }
  std::uint16_t port() const { return browser_->port(); }

  Result<bj::value> browser_call(std::string method, bj::object params = {}) {
    return test::browser_call(port(), std::move(method), std::move(params));
  }
  std::vector<std::string> contexts() {
    std::vector<std::string> out;
    auto r = browser_call("Target.getBrowserContexts");
    EXPECT_TRUE(r) << r.error();
    if (r)
      for (const auto& id : r->at("browserContextIds").as_array()) out.emplace_back(id.as_string());
    return out;
  }
  // The browser context of a target, "" when it is not listed.
  std::string context_of(const std::string& target) {
    auto r = browser_call("Target.getTargets");
    if (!r) return {};
    for (const auto& info : r->at("targetInfos").as_array())
      if (info.at("targetId").as_string() == target) {
        const auto* c = info.as_object().if_contains("browserContextId");
        return c && c->is_string() ? std::string(c->get_string()) : std::string();
      }
    return {};
  }
  std::string target_of(const bj::value& tab) { return *target_for_tab_id(tab.at("id").to_number<std::uint64_t>()); }
  bj::value open(const std::optional<std::string>& key, std::optional<std::string> address = std::nullopt) {
    if (!key) return run(chrome_open_tab(port(), std::move(address), true));
    return run_as(*key, chrome_open_tab(port(), std::move(address), true));
  }
  Result<bj::value> evaluate(const std::string& target, const std::string& expression) {
    return run([&]() -> asio::awaitable<Result<bj::value>> {
      auto conn = co_await chrome_connect(page_socket_address(port(), target));
      if (!conn) co_return fail(conn.error());
      co_return co_await chrome_evaluate(*conn, expression, std::nullopt, false);
    }());
  }

  std::optional<cvn::test::Chromium> browser_;
  test::RegistryCleanup cleanup_;
};

TEST_F(SessionContexts, ACallerWithoutASessionOpensAmongThePersonsTabs) {
  const auto before = contexts();
  const bj::value tab = open(std::nullopt);
  ASSERT_TRUE(tab.is_object()) << json::dump(tab);
  EXPECT_EQ(tab.at("url"), "about:blank");
  EXPECT_EQ(tab.at("title"), "");
  EXPECT_EQ(tab.at("canGoBack"), false);
  EXPECT_EQ(tab.at("active"), true);
  const std::string target = target_of(tab);
  EXPECT_EQ(std::ranges::count(before, context_of(target)), 0) << "opened in a made context";
  EXPECT_EQ(contexts(), before);
}

TEST_F(SessionContexts, APlainSessionMakesItsContextOnceEvenForTwoFirstTabsAtOnce) {
  const std::string key = "run-plain-" + std::to_string(port());
  cleanup_.sessions.push_back(key);
  set_chrome_session_port(key, port());
  const auto before = contexts();
  auto both = run_as(key, [](std::uint16_t p) -> asio::awaitable<std::pair<bj::value, bj::value>> {
    auto ex = co_await asio::this_coro::executor;
    auto first = asio::co_spawn(ex, chrome_open_tab(p, std::nullopt, false), asio::use_awaitable);
    auto second = chrome_open_tab(p, std::nullopt, false);
    bj::value b = co_await std::move(second);
    bj::value a = co_await std::move(first);
    co_return std::pair{std::move(a), std::move(b)};
  }(port()));
  ASSERT_TRUE(both.first.is_object());
  ASSERT_TRUE(both.second.is_object());
  const auto session = get_chrome_session(key);
  ASSERT_TRUE(session && session->browser_context_id);
  EXPECT_EQ(contexts().size(), before.size() + 1);
  EXPECT_EQ(context_of(target_of(both.first)), *session->browser_context_id);
  EXPECT_EQ(context_of(target_of(both.second)), *session->browser_context_id);
  const bj::value third = open(key);
  EXPECT_EQ(context_of(target_of(third)), *session->browser_context_id);

  run(dispose_session_context(key));
  EXPECT_FALSE(has_chrome_session(key));
  EXPECT_EQ(contexts(), before);
  run(dispose_session_context(key));  // a key without a session does nothing
}

TEST_F(SessionContexts, AnErrandContextGoesThroughItsProxyLoopbackIncluded) {
  ProxyFixture proxy(true);
  cvn::test::ScriptedHttpServer direct;  // never reached: the proxy answers
  const std::string key = "orrin:errand-" + std::to_string(port());
  cleanup_.sessions.push_back(key);
  set_chrome_session_port(key, port());
  register_browser_port(port(), proxy.port());

  const std::string page = direct.url("/loop");
  const bj::value first = open(key, page);
  ASSERT_TRUE(first.is_object()) << json::dump(first);
  EXPECT_EQ(first.at("url").as_string(), page);
  EXPECT_EQ(proxy.probes(), 1u);
  EXPECT_TRUE(proxy.saw(page)) << "the loopback page went around the proxy";
  EXPECT_EQ(direct.request_count(), 0u);
  const auto session = get_chrome_session(key);
  ASSERT_TRUE(session && session->browser_context_id);
  EXPECT_TRUE(egress_recently_verified(port(), *session->browser_context_id));

  auto window = browser_call("Browser.getWindowForTarget", {{"targetId", target_of(first)}});
  ASSERT_TRUE(window) << window.error();
  EXPECT_EQ(window->at("bounds").at("left"), -20000);
  EXPECT_EQ(window->at("bounds").at("top"), -20000);

  const bj::value second = open(key);
  ASSERT_TRUE(second.is_object());
  EXPECT_EQ(proxy.probes(), 1u) << "a passed check is remembered";
  auto second_window = browser_call("Browser.getWindowForTarget", {{"targetId", target_of(second)}});
  ASSERT_TRUE(second_window);
  EXPECT_EQ(second_window->at("windowId"), window->at("windowId")) << "a further tab opens in the errand's window";
  EXPECT_FALSE(is_proxy_bypassed(port()));
}

TEST_F(SessionContexts, AnErrandContextThatBypassesItsProxyIsClosed) {
  ProxyFixture proxy(false);
  set_session_context_settings({.probe_limit = std::chrono::milliseconds(600)});
  const std::string key = "orrin:bypass-" + std::to_string(port());
  cleanup_.sessions.push_back(key);
  set_chrome_session_port(key, port());
  register_browser_port(port(), proxy.port());
  const auto before = contexts();

  const bj::value tab = open(key);
  EXPECT_TRUE(tab.is_null()) << json::dump(tab);
  EXPECT_EQ(proxy.probes(), 2u);
  EXPECT_TRUE(is_proxy_bypassed(port()));
  const auto session = get_chrome_session(key);
  ASSERT_TRUE(session);
  EXPECT_FALSE(session->browser_context_id);
  EXPECT_FALSE(session->active_target_id);
  EXPECT_TRUE(cvn::test::eventually([&] { return contexts() == before; }));
}

TEST_F(SessionContexts, AnErrandSessionOnAPortWithoutProxyGetsNothing) {
  const std::string key = "orrin:noproxy-" + std::to_string(port());
  cleanup_.sessions.push_back(key);
  set_chrome_session_port(key, port());
  const auto before = contexts();
  EXPECT_TRUE(open(key).is_null());
  EXPECT_EQ(contexts(), before);
}

TEST_F(SessionContexts, NavigationWaitsForTheLoadAndNoLongerThanItsLimit) {
  cvn::test::ScriptedHttpServer pages;
  pages.set_responder([](const cvn::test::RecordedRequest& r) {
    if (r.target == "/slow") {
      auto reply = cvn::test::ScriptedReply::text(200, "x");
      reply.stall_before_head = std::chrono::seconds(10);
      return reply;
    }
    if (r.target == "/stuck") return cvn::test::ScriptedReply::text(200, "<title>Stuck</title><img src=\"/slow\">", "text/html");
    return cvn::test::ScriptedReply::text(200, std::string(kPage), "text/html");
  });
  set_session_context_settings({.load_limit = std::chrono::milliseconds(1500), .after_load = std::chrono::milliseconds(100)});
  const bj::value tab = open(std::nullopt, pages.url("/plain"));
  ASSERT_TRUE(tab.is_object());
  const std::string target = target_of(tab);
  auto href = evaluate(target, "location.href + '|' + document.title");
  ASSERT_TRUE(href);
  EXPECT_EQ(href->as_string(), pages.url("/plain") + "|Plain");

  auto timed = [&](const std::string& address) {
    const auto start = std::chrono::steady_clock::now();
    auto done = run(navigate_target_and_wait(port(), target, address));
    EXPECT_TRUE(done) << done.error();
    return std::chrono::steady_clock::now() - start;
  };
  EXPECT_LT(timed(pages.url("/plain#part")), std::chrono::milliseconds(1400)) << "a same-document move ends the wait";
  const auto stuck = timed(pages.url("/stuck"));
  EXPECT_GE(stuck, std::chrono::milliseconds(1500));
  EXPECT_LT(stuck, std::chrono::seconds(6));

  auto refused = run(navigate_target_and_wait(port(), "no-such-target", pages.url("/plain")));
  EXPECT_FALSE(refused);
}

TEST(SessionContextValues, ContextParametersAndPageTests) {
  EXPECT_EQ(json::dump(bj::value(browser_context_params(std::nullopt))), R"({"disposeOnDetach":false})");
  EXPECT_EQ(json::dump(bj::value(browser_context_params(8123))),
            R"({"disposeOnDetach":false,"proxyServer":"http://127.0.0.1:8123","proxyBypassList":"<-loopback>"})");
  struct Case {
    const char* result;
    bool has_page;
  } cases[] = {
      {R"({"targetInfos":[{"type":"page","browserContextId":"C"}]})", true},
      {R"({"targetInfos":[{"type":"iframe","browserContextId":"C"}]})", false},
      {R"({"targetInfos":[{"type":"page","browserContextId":"D"}]})", false},
      {R"({"targetInfos":[{"type":"page"}]})", false},
      {R"({})", false},
      {R"(null)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(context_has_page(*json::parse(c.result), "C"), c.has_page) << c.result;
  EXPECT_TRUE(kEgressProbeHost.ends_with(".invalid"));
}

}  // namespace
}  // namespace cvn::chrome
