// The tab, navigation and wait tools against a real Chromium on the test's
// own X display, driven as an agent run's tools; the pure rules by table.
#include "brain/browser/navigation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "brain/browser/browser_test_util.hpp"
#include "brain/browser/page_access.hpp"
#include "brain/browser/tabs.hpp"
#include "brain/chrome/chrome_test_util.hpp"
#include "brain/chrome/page_targets.hpp"
#include "brain/chrome/session_contexts.hpp"
#include "brain/chrome/session_registry.hpp"
#include "common/json.hpp"
#include "support/chromium.hpp"
#include "support/eventually.hpp"
#include "support/http_test_server.hpp"

namespace cvn::browser {
namespace {

namespace asio = boost::asio;
namespace bj = boost::json;

TEST(WaitOptionsTest, SecondsAndConditionsFollowTheirRules) {
  struct Case {
    const char* args;
    std::int64_t seconds;
    bool conditional;
  } cases[] = {
      {R"({})", 1, false},           {R"({"seconds":0.4})", 1, false},  {R"({"seconds":2.5})", 3, false},
      {R"({"seconds":25})", 10, false}, {R"({"seconds":"abc"})", 1, false}, {R"({"seconds":null})", 1, false},
      {R"({"until_text":"Ready"})", 30, true}, {R"({"until_text":"Ready","seconds":90})", 60, true},
      {R"({"until_url":"x","seconds":0})", 1, true}, {R"({"until_text":"   ","seconds":25})", 10, false},
      {R"({"until_gone":"x","seconds":"nope"})", 30, true},
  };
  for (const auto& c : cases) {
    const auto o = parse_wait_options(*json::parse(c.args));
    EXPECT_EQ(o.seconds, c.seconds) << c.args;
    EXPECT_EQ(o.conditional(), c.conditional) << c.args;
  }
  const auto all = parse_wait_options(*json::parse(R"({"until_url":"/done","until_gone":" Busy ","until_text":"Ready"})"));
  EXPECT_EQ(describe_wait_conditions(all),
            R"(the page shows "Ready" and "Busy" is gone from the page and the URL contains "/done")");
}

TEST(WaitOptionsTest, WatchingNeedsTheReadRules) {
  using brain::PermissionDecision;
  const std::vector<brain::PermissionRule> rules = {
      brain::new_permission_rule("read_page", "a.test", PermissionDecision::allow),
      brain::new_permission_rule("get_current_url", "*", PermissionDecision::ask)};
  const auto text = parse_wait_options(*json::parse(R"({"until_text":"x"})"));
  const auto url = parse_wait_options(*json::parse(R"({"until_url":"x"})"));
  const auto plain = parse_wait_options(*json::parse(R"({"seconds":3})"));
  EXPECT_TRUE(may_watch_page(rules, text, "a.test"));
  EXPECT_FALSE(may_watch_page(rules, text, "b.test"));
  EXPECT_FALSE(may_watch_page(rules, url, "a.test"));
  EXPECT_TRUE(may_watch_page(rules, plain, "b.test"));
}

TEST(HistoryTest, TheEntryBeforeTheCurrentOneIsReadFromItsId) {
  struct Case {
    const char* history;
    const char* expected;  // entry id, "none" or the error
  } cases[] = {
      {R"({"currentIndex":1,"entries":[{"id":7},{"id":9}]})", "7"},
      {R"({"currentIndex":0,"entries":[{"id":7}]})", "none"},
      {R"({"entries":[{"id":7}]})", "none"},
      {R"({"currentIndex":1.5,"entries":[{"id":7}]})", "none"},
      {R"({"currentIndex":3,"entries":[{"id":7}]})", "Chrome gave no history entry to go back to"},
      {R"({"currentIndex":1,"entries":[{"entryId":7}]})", "Chrome gave no history entry to go back to"},
  };
  for (const auto& c : cases) {
    const auto r = history_entry_before_current(*json::parse(c.history));
    const std::string got = !r ? r.error() : *r ? std::to_string(**r) : "none";
    EXPECT_EQ(got, c.expected) << c.history;
  }
}

TEST(TabPathsTest, SitePathsJoinOnTheSameOriginOnly) {
  struct Case {
    bj::value tab_url;
    const char* path;
    const char* joined;  // "" for a failed join
  } cases[] = {
      {"https://a.test/x/y?q=1#f", " /settings ", "https://a.test/settings"},
      {"http://127.0.0.1:8080/p", "/q?z=2", "http://127.0.0.1:8080/q?z=2"},
      {"chrome://settings", "/settings", ""},
      {"about:blank", "/a", ""},
      {nullptr, "/a", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(join_site_path(c.tab_url, c.path).value_or(""), c.joined) << c.path;
}

TEST(TabPathsTest, TabLinesNameTheActiveTabAndMissingTitles) {
  const std::vector<bj::value> records = {*json::parse(R"({"id":3,"title":"T","active":true,"url":"U"})"),
                                          *json::parse(R"({"id":4,"title":"","url":""})")};
  EXPECT_EQ(format_tab_lines(records), (std::vector<std::string>{"[3] (active) T \u2014 U", "[4] (no title) \u2014 "}));
}

constexpr std::string_view kFirst = "<!doctype html><title>First</title><p>first</p>";
constexpr std::string_view kSecond = "<!doctype html><title>Second</title><p>second</p>";
constexpr std::string_view kLater =
    "<!doctype html><title>Later</title><p id=s>busy</p><script>setTimeout(function(){"
    "document.getElementById('s').textContent='Ready';},700)</script>";

class BrowserTools : public test::BrowserFixture {
 protected:
  void SetUp() override {
    if (auto why = cvn::test::chromium_unavailable()) GTEST_SKIP() << *why;
    server_.set_responder([](const cvn::test::RecordedRequest& r) {
      const std::string path = r.target.substr(0, r.target.find_first_of("?#"));
      if (path == "/second") return cvn::test::ScriptedReply::text(200, std::string(kSecond), "text/html");
      if (path == "/later") return cvn::test::ScriptedReply::text(200, std::string(kLater), "text/html");
      return cvn::test::ScriptedReply::text(200, std::string(kFirst), "text/html");
    });
    browser_.emplace();
    ASSERT_EQ(browser_->error(), "");
    settings(R"({"agentBrowser":"chrome","chromePort":)" + std::to_string(browser_->port()) +
             R"(,"permission":{"read_page":{"127.0.0.1":"allow","localhost":"deny"},"get_current_url":"allow"}})");
    run_ = admit(agent::RunOrigin::command);
  }
  void TearDown() override {
    chrome::set_active_target(std::nullopt);
    set_navigation_settings({});
  }
  template <class T>
  T tool(asio::awaitable<T> task) {
    return chrome::test::run(agent::with_current_run(run_, std::move(task)));
  }
  std::string page_expression(const std::string& expression) {
    auto tab = tool(get_active_tab(*brain));
    if (!tab) return "no active tab";
    const auto target = chrome::target_for_tab_id(*tab_number(*tab));
    return chrome::test::run([&]() -> asio::awaitable<std::string> {
      auto conn = co_await chrome::chrome_connect(chrome::page_socket_address(browser_->port(), *target));
      if (!conn) co_return conn.error();
      auto v = co_await chrome::chrome_evaluate(*conn, expression, std::nullopt, false);
      co_return v ? (v->is_string() ? std::string(v->as_string()) : json::dump(*v)) : v.error();
    }());
  }
  std::string first_id() {
    auto tab = tool(get_active_tab(*brain));
    return tab ? std::to_string(*tab_number(*tab)) : "none";
  }

  cvn::test::ScriptedHttpServer server_;
  std::optional<cvn::test::Chromium> browser_;
  std::string run_;
};

TEST_F(BrowserTools, TabToolsAnswerInTheirOwnWords) {
  const std::string first = server_.url("/first?q=1#f");
  const std::string opened = tool(open_tab_tool(*brain, first, true));
  const std::string id = first_id();
  EXPECT_EQ(opened, "Opened a new tab at " + first + " (tab id " + id + "). Call read_page if you need to work with its contents.");
  const std::string listed = tool(list_tabs_tool(*brain));
  EXPECT_NE(listed.find("[" + id + "] (active) First \u2014 " + first), std::string::npos) << listed;
  EXPECT_EQ(tool(get_current_url_tool(*brain)), "URL: " + first + "\nTitle: First");

  const std::string joined = tool(open_tab_tool(*brain, std::string("/settings"), true));
  EXPECT_TRUE(joined.starts_with("Opened a new tab at " + server_.url("/settings") + " (tab id ")) << joined;

  const std::string blank = tool(open_tab_tool(*brain, std::nullopt, false));
  EXPECT_TRUE(blank.starts_with("Opened a new tab (tab id ") && blank.ends_with(").")) << blank;

  struct Case {
    bj::value id;
    std::string answer;
  } switches[] = {
      {nullptr, "Switched to tab 0 (unknown)."},
      {"4000", "Switched to tab 4000 (unknown)."},
      {2.5, "Invalid tab id: 2.5. Call list_tabs first."},
      {bj::value(std::stoll(id)), "Switched to tab " + id + " (First)."},
      {bj::value(id), "Switched to tab " + id + " (First)."},
  };
  for (const auto& c : switches) EXPECT_EQ(tool(switch_tab_tool(*brain, c.id)), c.answer) << json::dump(c.id);
  EXPECT_EQ(first_id(), id);
  EXPECT_EQ(tool(close_tab_tool(*brain, 4000)), "Closed tab 4000.");
  EXPECT_EQ(tool(close_tab_tool(*brain, "x")), "Invalid tab id: x. Call list_tabs first.");
  EXPECT_EQ(tool(close_tab_tool(*brain, std::stoll(id))), "Closed tab " + id + ".");
  EXPECT_TRUE(cvn::test::eventually([&] { return first_id() != id; }));

  // A chrome: page has no web address to follow a site path from.
  const std::string internal = tool(open_tab_tool(*brain, std::string("chrome://version"), true));
  ASSERT_TRUE(internal.starts_with("Opened a new tab at chrome://version")) << internal;
  EXPECT_EQ(tool(open_tab_tool(*brain, std::string("/settings"), true)),
            "/settings is a path on a site, and the current tab has no web address to follow it from. Give the full "
            "https:// address.");
}

TEST_F(BrowserTools, NavigateAndGoBackMoveThroughTheTabsHistory) {
  (void)tool(open_tab_tool(*brain, server_.url("/first"), true));
  const struct {
    std::string url;
    std::string answer;
  } addresses[] = {
      {"127.0.0.1:1/bare", "Navigated to https://127.0.0.1:1/bare. Call read_page to see the new page."},
      // Chromium refuses the address the rule makes of about:blank.
      {"about:blank", "Could not navigate to https://about:blank: Cannot navigate to invalid URL."},
      {"HTTP" + server_.url("/second").substr(4), "Navigated to HTTP" + server_.url("/second").substr(4) +
                                                      ". Call read_page to see the new page."},
  };
  for (const auto& a : addresses) EXPECT_EQ(tool(navigate_tool(*brain, a.url)), a.answer);
  EXPECT_EQ(page_expression("document.title"), "Second");

  const std::string back = "Went back to the previous page. Call read_page to see the new page.";
  EXPECT_EQ(tool(navigate_tool(*brain, "/second#part")),
            "Navigated to " + server_.url("/second#part") + ". Call read_page to see the new page.");
  EXPECT_EQ(tool(go_back_tool(*brain)), back);
  EXPECT_EQ(page_expression("location.hash + '|' + document.title"), "|Second");

  EXPECT_EQ(tool(navigate_tool(*brain, server_.url("/first"))).substr(0, 12), "Navigated to");
  EXPECT_EQ(tool(go_back_tool(*brain)), back);
  EXPECT_EQ(page_expression("document.title"), "Second");

  // A fresh tab has nothing before its first entry.
  (void)tool(open_tab_tool(*brain, std::nullopt, true));
  EXPECT_EQ(tool(go_back_tool(*brain)), back);
  EXPECT_EQ(page_expression("location.href"), "about:blank");
}

TEST_F(BrowserTools, ConditionalWaitsEndMetNotMetOrWithTheTabsFate) {
  (void)tool(open_tab_tool(*brain, server_.url("/later"), true));
  const std::string met = tool(wait_tool(*brain, *json::parse(R"({"until_text":"Ready","seconds":10})")));
  EXPECT_TRUE(met.starts_with("Done waiting after ") && met.ends_with(R"(: the page shows "Ready".)")) << met;

  const std::string not_met = tool(wait_tool(*brain, *json::parse(R"({"until_text":"Never","seconds":1})")));
  EXPECT_TRUE(not_met.starts_with("Waited 1.") &&
              not_met.ends_with(R"(; not yet true: the page shows "Never". Call read_page to see where the page is, or wait again.)"))
      << not_met;

  const std::string by_url = tool(wait_tool(*brain, *json::parse(R"({"until_url":"/LATER","seconds":2})")));
  EXPECT_TRUE(by_url.starts_with("Done waiting after ")) << by_url;

  // The page moves to a host the rules do not let the agent read.
  const std::string elsewhere = "http://localhost:" + std::to_string(server_.port()) + "/first";
  std::jthread mover([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    (void)page_expression("location.href = '" + elsewhere + "'");
  });
  EXPECT_EQ(tool(wait_tool(*brain, *json::parse(R"({"until_text":"Never","seconds":8})"))),
            "The rules for localhost don't let me read it, so I can't watch it. Wait a number of seconds instead, "
            "without until_text, until_gone or until_url.");
  mover.join();

  // The watched tab is closed.
  (void)tool(navigate_tool(*brain, server_.url("/first")));
  const std::string id = first_id();
  std::jthread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    (void)tool(close_tab_tool(*brain, std::stoll(id)));
  });
  EXPECT_EQ(tool(wait_tool(*brain, *json::parse(R"({"until_text":"Never","seconds":8})"))),
            "The tab I was watching was closed, so nothing was confirmed. Call list_tabs to see what is open.");
  closer.join();

  // The browser itself goes.
  (void)tool(open_tab_tool(*brain, server_.url("/first"), true));
  std::jthread killer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    browser_.reset();
  });
  EXPECT_EQ(tool(wait_tool(*brain, *json::parse(R"({"until_text":"Never","seconds":8})"))),
            "Chrome was closed while I was waiting, so nothing was confirmed.");
}

TEST_F(BrowserTools, AStopEndsAWaitAtOnce) {
  std::jthread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    agent::stop_agent_runs(*brain, agent::RunSelector::run(run_));
  });
  const auto start = std::chrono::steady_clock::now();
  const std::string answer = tool(wait_tool(*brain, *json::parse(R"({"seconds":10})")));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(answer.starts_with("Stopped after waiting 0.")) << answer;
  EXPECT_LT(took, std::chrono::milliseconds(1500));
}

TEST_F(BrowserTools, ARunsTabComesToTheFront) {
  const std::string key = run_;
  chrome::test::RegistryCleanup cleanup{{key}, {}};
  chrome::set_chrome_session_port(key, browser_->port());
  (void)tool(open_tab_tool(*brain, server_.url("/first"), true));
  (void)tool(open_tab_tool(*brain, server_.url("/second"), false));
  auto tabs = tool(list_browser_tabs(*brain, bj::object()));
  ASSERT_EQ(tabs.size(), 2u);
  // Chromium lists the newest page first.
  const auto& record = tabs[0].at("title") == "Second" ? tabs[0] : tabs[1];
  const auto second = *tab_number(record);
  EXPECT_EQ(tool(switch_tab_tool(*brain, second)), "Switched to tab " + std::to_string(second) + " (Second).");
  ASSERT_TRUE(cvn::test::eventually([&] { return page_expression("document.title") == "Second"; }))
      << page_expression("document.title") << " " << tool(list_tabs_tool(*brain));
  EXPECT_EQ(page_expression("document.visibilityState"), "hidden");
  chrome::test::run(chrome::activate_run_tab(run_));
  EXPECT_TRUE(cvn::test::eventually([&] { return page_expression("document.visibilityState") == "visible"; }));
  chrome::test::run(chrome::dispose_session_context(key));
}

TEST_F(BrowserTools, AnOrrinRunWhoseBrowserCannotBeReachedSeesNoTabs) {
  // The person's Chrome is configured and answers; an errand's run must
  // still not reach it when Orrin's browser gives no port.
  orrin([](chrome::OrrinBrowserHooks& h) {
    h.errand_id_of_run = [](brain::Brain&, const std::string&) { return std::optional<std::string>("e1"); };
    h.persona_errand_browser = [](brain::Brain&) -> asio::awaitable<std::optional<std::uint16_t>> {
      co_return std::nullopt;
    };
    h.browser_problem = [](brain::Brain&) { return std::string("Orrin's browser could not start."); };
  });
  const std::string errand = admit(agent::RunOrigin::orrin, "orrin:t:e1");
  const auto as_errand = [&](asio::awaitable<std::string> task) {
    return chrome::test::run(agent::with_current_run(errand, std::move(task)));
  };
  const auto targets_before = chrome::test::browser_call(browser_->port(), "Target.getTargets");
  ASSERT_TRUE(targets_before) << targets_before.error();

  EXPECT_EQ(as_errand(list_tabs_tool(*brain)), "No open tabs.");
  const std::string missing = as_errand([](brain::Brain& b) -> asio::awaitable<std::string> {
    co_return explain_missing_page(b);
  }(*brain));
  EXPECT_NE(missing.find("Orrin's browser could not start."), std::string::npos) << missing;
  EXPECT_EQ(as_errand(get_current_url_tool(*brain)), missing);
  EXPECT_EQ(as_errand(open_tab_tool(*brain, server_.url("/first"), true)), "Could not open a new tab: " + missing);
  EXPECT_EQ(as_errand(switch_tab_tool(*brain, 1)), "Switched to tab 1 (unknown).");

  const auto targets_after = chrome::test::browser_call(browser_->port(), "Target.getTargets");
  ASSERT_TRUE(targets_after) << targets_after.error();
  EXPECT_EQ(targets_after->at("targetInfos").as_array().size(), targets_before->at("targetInfos").as_array().size());
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(BrowserTools, AnErrandsEndClosesItsContextOnlyInOrrinsRunningBrowser) {
  struct Seen {
    std::mutex mutex;
    std::optional<std::uint16_t> live;
    std::vector<std::string> forgotten;
  };
  auto seen = std::make_shared<Seen>();
  orrin([seen](chrome::OrrinBrowserHooks& h) {
    h.live_browser_port = [seen](brain::Brain&) {
      std::lock_guard lock(seen->mutex);
      return seen->live;
    };
    h.forget_errand_page = [seen](brain::Brain&, const std::string& id) {
      std::lock_guard lock(seen->mutex);
      seen->forgotten.push_back(id);
    };
  });
  const std::uint16_t port = browser_->port();
  const auto contexts = [&] {
    std::vector<std::string> out;
    auto r = chrome::test::browser_call(port, "Target.getBrowserContexts");
    if (r)
      for (const auto& id : r->at("browserContextIds").as_array()) out.emplace_back(id.as_string());
    return out;
  };
  const struct {
    std::optional<std::uint16_t> live;
    bool context_closed;
  } cases[] = {
      {port, true},
      {static_cast<std::uint16_t>(port == 65535 ? 1024 : port + 1), false},  // the session is another browser's
      {std::nullopt, false},                                                  // Orrin's browser has ended
  };
  const std::string key = "orrin:e1";
  chrome::test::RegistryCleanup cleanup{{key}, {}};
  for (const auto& c : cases) {
    {
      std::lock_guard lock(seen->mutex);
      seen->live = c.live;
    }
    auto made = chrome::test::browser_call(port, "Target.createBrowserContext", {{"disposeOnDetach", false}});
    ASSERT_TRUE(made) << made.error();
    const std::string context(made->at("browserContextId").as_string());
    chrome::set_chrome_session_port(key, port);
    chrome::set_chrome_session_context(key, context);

    chrome::test::run(chrome::dispose_orrin_browser_context(*brain, "e1"));
    EXPECT_FALSE(chrome::has_chrome_session(key));
    const auto left = contexts();
    const bool closed = std::ranges::find(left, context) == left.end();
    EXPECT_EQ(closed, c.context_closed) << (c.live ? *c.live : 0);
    if (!closed) (void)chrome::test::browser_call(port, "Target.disposeBrowserContext", {{"browserContextId", context}});
  }
  std::lock_guard lock(seen->mutex);
  EXPECT_EQ(seen->forgotten, (std::vector<std::string>{"e1", "e1", "e1"}));
}

}  // namespace
}  // namespace cvn::browser
