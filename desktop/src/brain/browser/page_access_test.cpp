#include "brain/browser/page_access.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "brain/browser/browser_test_util.hpp"
#include "brain/chrome/chrome_launch.hpp"
#include "brain/chrome/session_registry.hpp"
#include "rt/time.hpp"

namespace cvn::browser {
namespace {

namespace bj = boost::json;
using test::BrowserFixture;

bj::value J(std::string_view text) { return *json::parse(text); }

TEST(PageAccess, ValueTextsFollowJavaScriptsString) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"null", "null"},         {"true", "true"},          {"[1,2,3]", "1,2,3"}, {R"(["a",null,"b"])", "a,,b"},
      {"{}", "[object Object]"}, {"3.0", "3"},             {"0.1", "0.1"},       {"-0.0", "0"},
      {"1e21", "1000000000000000000000"}, {"1.5e-7", "0.00000015"}, {R"("x")", "x"}, {"[[1,[2]],{}]", "1,2,[object Object]"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(json_value_to_js_string(J(in)), want) << in;
  EXPECT_EQ(js_number_text(std::nan("")), "NaN");
  EXPECT_EQ(js_number_text(std::numeric_limits<double>::infinity()), "Infinity");
  EXPECT_EQ(js_number_text(-std::numeric_limits<double>::infinity()), "-Infinity");
  EXPECT_EQ(js_number_text(9007199254740992.0), "9007199254740992");
  EXPECT_EQ(js_number_text(-42.0), "-42");
  EXPECT_EQ(js_number_text(123.456), "123.456");
  for (double x : {1e300, 5e-324, 2.5e20, 1.0 / 3})
    EXPECT_EQ(js_number_text(x).find_first_of("eE"), std::string::npos) << x;

  EXPECT_EQ(page_display_label(J(R"({"display":"view-source:a","url":"https://a"})")), "view-source:a");
  EXPECT_EQ(page_display_label(J(R"({"display":"","url":"https://a"})")), "https://a");
  EXPECT_EQ(page_display_label(J(R"({"display":0,"url":7})")), "7");
  EXPECT_EQ(page_display_label(J("{}")), "the current page");
  EXPECT_EQ(page_display_label(J("null")), "the current page");
}

TEST(PageAccess, InternalPagesAreTheAppsTheBrowsersAndNonWebSchemes) {
  const std::vector<std::pair<std::string, bool>> tabs = {
      {"null", true},
      {"{}", false},  // a tab, though without an address
      {R"({"url":"https://example.com/"})", false},
      {R"({"url":"pw://app/chat"})", true},
      {R"({"url":"PW:x"})", true},
      {R"({"url":"pw:"})", true},
      {R"({"url":"pw"})", false},
      {R"({"url":"https://pw.localhost/x"})", true},
      {R"({"url":"https://pw.localhost.example.com/"})", true},
      {R"({"url":"https://apw.localhost/"})", false},
      {R"({"url":"https://pw.localhostx/"})", false},
      {R"({"url":"https://a.test/?q=pw.localhost_1"})", false},
      {R"({"url":"https://example.com/","display":"view-source:https://example.com/"})", true},
      {R"({"url":"devtools://devtools/x"})", true},
  };
  for (const auto& [tab, internal] : tabs) EXPECT_EQ(is_internal_browser_page(J(tab)), internal) << tab;
  // Every prefix counts, in any case, on the address and on the display text.
  for (const char* prefix : {"chrome:", "edge:", "brave:", "opera:", "about:", "chrome-extension:", "moz-extension:",
                             "devtools:", "view-source:", "file:"}) {
    std::string upper = prefix;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(has_non_web_scheme(upper + "//x")) << prefix;
    bj::object by_url{{"url", std::string(prefix) + "x"}};
    bj::object by_display{{"url", "https://a.test/"}, {"display", std::string(prefix) + "x"}};
    EXPECT_TRUE(is_internal_browser_page(by_url)) << prefix;
    EXPECT_TRUE(is_internal_browser_page(by_display)) << prefix;
  }
  EXPECT_FALSE(has_non_web_scheme("https://chrome:1/"));
}

TEST(PageAccess, AddressesForNewTabsAndTheNonWebTest) {
  const std::vector<std::pair<std::string, std::string>> normal = {
      {"   ", ""},
      {"example.com", "https://example.com"},
      {"  localhost:3000/a ", "https://localhost:3000/a"},
      {"HTTPS://Example.com", "HTTPS://Example.com"},
      {"file:///etc/hosts", "file:///etc/hosts"},
      {"about:blank", "about:blank"},
      {"chrome://settings", "chrome://settings"},
      {"edge:flags", "edge:flags"},
      {"chrome:", "chrome:"},
      {"mailto:a@b", "https://mailto:a@b"},
  };
  for (const auto& [in, want] : normal) EXPECT_EQ(normalize_navigation_url(in), want) << in;

  struct Case {
    std::string tool;
    std::string args;
    bool non_web;
  };
  const std::vector<Case> cases = {
      {"open_tab", R"({"url":"file:///etc/passwd"})", true},
      {"open_tab", R"({"url":"example.com"})", false},
      {"open_tab", R"({"url":"/account"})", false},
      {"open_tab", R"({"url":"ABOUT:BLANK"})", false},
      {"open_tab", R"({"url":"chrome://settings"})", true},
      {"open_tab", R"({"url":7})", false},
      {"open_tab", R"({})", false},
      {"navigate", R"({"url":"about:blank"})", true},
      {"navigate", R"({"url":"example.com:99999"})", true},
      {"navigate", R"({"url":"example.com/path"})", false},
      {"navigate", R"({"url":"HTTP://example.com"})", false},
      {"navigate", R"({"url":"/settings"})", false},
      {"navigate", R"({"url":"//evil.test"})", false},
      {"navigate", R"x({"url":"javascript:alert(1)"})x", true},
      {"click", R"({"url":"file:///x"})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(targets_non_web_address(c.tool, J(c.args)), c.non_web) << c.tool << " " << c.args;
}

TEST_F(BrowserFixture, TheMissingPageSentenceFollowsTheBrowserAndTheChromeNote) {
  settings(R"({"agentBrowser":"builtin"})");
  EXPECT_EQ(explain_missing_page(*brain), "No active tab found.");
  settings(R"({"agentBrowser":"chrome"})");
  chrome::set_chrome_note("");
  EXPECT_EQ(explain_missing_page(*brain), "Chrome has no page open. Call open_tab to start one.");
  chrome::set_chrome_note("could not start /usr/bin/chromium: denied");
  EXPECT_EQ(explain_missing_page(*brain), "Chrome isn't available: could not start /usr/bin/chromium: denied");
  chrome::set_chrome_note("");
}

TEST_F(BrowserFixture, AnOrrinRunIsToldAboutItsErrandsBrowser) {
  settings(R"({"agentBrowser":"chrome"})");
  const std::string run = admit(agent::RunOrigin::orrin, "orrin:t:e1");
  const auto explain = [&] { return inside(run, [&] { return explain_missing_page(*brain); }); };
  EXPECT_EQ(explain(),
            "The chat has no browser. For work on a website, start an errand: an errand has Orrin's own browser.");
  orrin([](chrome::OrrinBrowserHooks& h) {
    h.errand_id_of_run = [](brain::Brain&, const std::string&) { return std::optional<std::string>("e1"); };
  });
  EXPECT_EQ(explain(),
            "Orrin's browser is busy with four other errands, so this errand has no page yet. Set it checking_back in "
            "a few minutes with orrin_errand_update, or end your turn.");
  const std::int64_t now = rt::system_clock().wall_ms();
  orrin([now](chrome::OrrinBrowserHooks& h) {
    h.errand_page_slot = [now](brain::Brain&, const std::string&) {
      return std::optional<chrome::ErrandPageSlot>({1, now - 1});  // its take-over has ended
    };
  });
  const std::string no_page =
      "This errand has no page open in Orrin's browser yet. Call open_tab with the address to start one.";
  const std::string person =
      "The person is using this errand's browser now, so nothing was done on the page. Your next page step waits "
      "until they hand it back.";
  EXPECT_EQ(explain(), no_page);
  orrin([now](chrome::OrrinBrowserHooks& h) {
    h.errand_page_slot = [now](brain::Brain&, const std::string&) {
      return std::optional<chrome::ErrandPageSlot>({1, now + 600'000});
    };
  });
  EXPECT_EQ(explain(), person);

  // Orrin's browser runs but lets traffic past its proxy.
  chrome::register_browser_port(47001, 18080);
  chrome::mark_proxy_bypassed(47001);
  orrin([](chrome::OrrinBrowserHooks& h) {
    h.live_browser_port = [](brain::Brain&) { return std::optional<std::uint16_t>(47001); };
  });
  EXPECT_EQ(explain(),
            "Orrin's browser is not going through its own proxy (a browser policy or an extension sets the proxy), so "
            "it opens no page. Tell the person; reading a public page with orrin_web_fetch still works.");
  chrome::unregister_browser_port(47001);
  orrin([](chrome::OrrinBrowserHooks& h) {
    h.browser_problem = [](brain::Brain&) { return std::string("Orrin is switched off."); };
  });
  EXPECT_EQ(explain(), "Orrin is switched off.");
  // A session of the errand's own, with Orrin's browser well.
  orrin([](chrome::OrrinBrowserHooks& h) {
    h.browser_problem = [](brain::Brain&) { return std::string(); };
    h.errand_session_port = [](brain::Brain&, const std::string&) { return std::optional<std::uint16_t>(47002); };
  });
  EXPECT_EQ(explain(), no_page);
  orrin([](chrome::OrrinBrowserHooks& h) {
    h.is_errand_browser_taken_over = [](brain::Brain&, const std::string&, std::int64_t) { return true; };
  });
  EXPECT_EQ(explain(), person);
  orrin([](chrome::OrrinBrowserHooks& h) {
    h.is_errand_page_hidden = [](brain::Brain&, const std::string&) { return true; };
  });
  EXPECT_EQ(explain(),
            "The page is hidden while a filled field holds a secret. It shows again once the page changes: wait a "
            "moment, then read it again. orrin_login_fields still works.");
}

TEST_F(BrowserFixture, AStopEndsASleepAndARaceSoon) {
  const std::string run = admit(agent::RunOrigin::panel);
  const auto start = std::chrono::steady_clock::now();
  auto sleeping = rt::test::run_task(runtime, agent::with_current_run(run, [](brain::Brain& b) -> boost::asio::awaitable<SleepOutcome> {
    co_return co_await sleep_unless_stopped(b, std::chrono::milliseconds(150));
  }(*brain)));
  EXPECT_FALSE(sleeping.stopped);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));

  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    agent::stop_agent_runs(*brain, agent::RunSelector::run(run));
  });
  const auto before = std::chrono::steady_clock::now();
  auto stopped = rt::test::run_task(runtime, agent::with_current_run(run, [](brain::Brain& b) -> boost::asio::awaitable<SleepOutcome> {
    co_return co_await sleep_unless_stopped(b, std::chrono::seconds(30));
  }(*brain)));
  stopper.join();
  EXPECT_TRUE(stopped.stopped);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  EXPECT_GE(stopped.elapsed, std::chrono::milliseconds(150));

  // The run is stopping now: a race gives up its operation.
  auto raced = rt::test::run_task(runtime, agent::with_current_run(run, [](brain::Brain& b) -> boost::asio::awaitable<std::optional<int>> {
    co_return co_await race_with_stop(b, []() -> boost::asio::awaitable<int> {
      co_await rt::sleep(std::chrono::seconds(30));
      co_return 1;
    }());
  }(*brain)));
  EXPECT_EQ(raced, std::nullopt);
  // Outside a run the operation just runs.
  auto plain = rt::test::run_task(runtime, race_with_stop(*brain, []() -> boost::asio::awaitable<int> { co_return 5; }()));
  EXPECT_EQ(plain, 5);
}

}  // namespace
}  // namespace cvn::browser
