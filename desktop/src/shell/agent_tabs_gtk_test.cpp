// Under a real display (Xvfb in CI): an agent run's tab tools, navigation
// and load wait drive the app's own tabs, whose pages load in WebKitGTK web
// views from a loopback server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "brain/agent/run_registry.hpp"
#include "brain/browser/browser_test_util.hpp"
#include "brain/browser/navigation.hpp"
#include "brain/browser/tabs.hpp"
#include "platform/host/gtk/gtk_host.hpp"
#include "shell/tabs.hpp"
#include "shell/tabs_gtk_test_util.hpp"
#include "shell/tabs_setup.hpp"
#include "shell/tabs_test_util.hpp"
#include "support/eventually.hpp"
#include "support/http_test_server.hpp"
#include "ui/tab_access.hpp"

namespace cvn::shell {
namespace {

namespace asio = boost::asio;
namespace bj = boost::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kFirst = "<!doctype html><title>First</title><p>first</p>";
constexpr std::string_view kSecond = "<!doctype html><title>Second</title><p>second</p>";
// Its image never arrives while the test runs, so the page never completes.
constexpr std::string_view kHanging = "<!doctype html><title>Hanging</title><img src=\"/stall.png\">";

TEST(AgentAppTabsGtk, TabToolsNavigationAndTheLoadWaitWorkOnTheAppsTabs) {
  auto made = host::make_gtk_host({.app_id = "cvn-agent-tabs-test", .icon_name = "dialog-information"});
  if (!made) GTEST_SKIP() << "no display";
  std::unique_ptr<host::Host> host = std::move(*made);

  test::AppFixture f;
  host->states().manage(f.app);
  auto tabs = register_browser(*host, f.app);
  auto access = make_tab_access(tabs);
  host->states().manage(access);
  host->register_scheme("pw", [](host::SchemeRequest, host::SchemeResponder r) {
    r.respond({200, {{"Content-Type", "text/html"}}, "<!doctype html><title>own</title>"});
  });
  test::route_page_bridge(*host, tabs);
  cvn::test::ScriptedHttpServer server;
  server.set_responder([](const cvn::test::RecordedRequest& r) {
    const std::string path = r.target.substr(0, r.target.find_first_of("?#"));
    if (path == "/stall.png") {
      auto reply = cvn::test::ScriptedReply::text(200, "x", "image/png");
      reply.stall_before_head = 60s;
      return reply;
    }
    if (path == "/second") return cvn::test::ScriptedReply::text(200, std::string(kSecond), "text/html");
    if (path == "/hanging") return cvn::test::ScriptedReply::text(200, std::string(kHanging), "text/html");
    return cvn::test::ScriptedReply::text(200, std::string(kFirst), "text/html");
  });

  browser::test::BrowserBrain b(host.get());
  b.settings(R"({"agentBrowser":"builtin"})");
  const std::string run = b.admit(agent::RunOrigin::command);
  browser::NavigationSettings limits;
  limits.app_tab_limit = 20s;
  browser::set_navigation_settings(limits);
  const auto tool = [&](asio::awaitable<std::string> task) {
    return rt::test::run_task(b.runtime, agent::with_current_run(run, std::move(task)));
  };
  const auto wait_complete = [&](std::uint64_t tab, std::chrono::milliseconds limit, std::function<void()> begin = {}) {
    const auto start = Clock::now();
    rt::test::run_task(b.runtime,
                       agent::with_current_run(run, browser::wait_for_tab_complete(*b.brain, tab, limit, begin)));
    return Clock::now() - start;
  };
  const auto title_of = [&](std::uint64_t tab) {
    const bj::value record = get_tab(*tabs, tab);
    const auto* o = record.if_object();
    const auto* t = o ? o->if_contains("title") : nullptr;
    return t && t->is_string() ? std::string(t->get_string()) : std::string("<none>");
  };

  const std::string first = server.url("/first?q=1#f");
  const std::string second = server.url("/second");
  // The driver blocks on the run's tools, so it has a runtime of its own.
  rt::Runtime driving;
  auto drive = [&]() -> asio::awaitable<void> {
    {
      EXPECT_EQ(tool(browser::list_tabs_tool(*b.brain)), "No open tabs.");

      EXPECT_EQ(tool(browser::open_tab_tool(*b.brain, first, true)),
                "Opened a new tab at " + first + " (tab id 1). Call read_page if you need to work with its contents.");
      EXPECT_TRUE(cvn::test::eventually([&] { return title_of(1) == "First"; })) << title_of(1);
      EXPECT_EQ(tool(browser::list_tabs_tool(*b.brain)), "[1] (active) First \u2014 " + first);
      EXPECT_EQ(tool(browser::get_current_url_tool(*b.brain)), "URL: " + first + "\nTitle: First");

      EXPECT_EQ(tool(browser::open_tab_tool(*b.brain, std::string("/settings"), true)),
                "Opened a new tab at " + server.url("/settings") +
                    " (tab id 2). Call read_page if you need to work with its contents.");
      EXPECT_EQ(tool(browser::open_tab_tool(*b.brain, std::nullopt, false)), "Opened a new tab (tab id 3).");

      const struct {
        bj::value id;
        std::string answer;
      } switches[] = {
          {nullptr, "Switched to tab 0 (unknown)."},
          {"4", "Switched to tab 4 (unknown)."},
          {2.5, "Invalid tab id: 2.5. Call list_tabs first."},
          {"1", "Switched to tab 1 (First)."},
      };
      for (const auto& s : switches)
        EXPECT_EQ(tool(browser::switch_tab_tool(*b.brain, s.id)), s.answer) << json::dump(s.id);
      EXPECT_EQ(tool(browser::get_current_url_tool(*b.brain)), "URL: " + first + "\nTitle: First");

      EXPECT_EQ(tool(browser::close_tab_tool(*b.brain, 4000)), "Closed tab 4000.");
      EXPECT_EQ(tool(browser::close_tab_tool(*b.brain, 2)), "Closed tab 2.");
      const std::string listed = tool(browser::list_tabs_tool(*b.brain));
      EXPECT_EQ(listed.find("[2]"), std::string::npos) << listed;

      // The new-tab page has no web address to follow a site path from.
      EXPECT_EQ(tool(browser::switch_tab_tool(*b.brain, 3)).substr(0, 17), "Switched to tab 3");
      EXPECT_EQ(tool(browser::open_tab_tool(*b.brain, std::string("/settings"), true)),
                "/settings is a path on a site, and the current tab has no web address to follow it from. Give the "
                "full https:// address.");

      // Navigation listens before the page starts loading and ends on the
      // tab's "complete", well inside its limit.
      (void)tool(browser::switch_tab_tool(*b.brain, 1));
      auto start = Clock::now();
      EXPECT_EQ(tool(browser::navigate_tool(*b.brain, "/second")),
                "Navigated to " + second + ". Call read_page to see the new page.");
      EXPECT_LT(Clock::now() - start, 10s);
      EXPECT_EQ(title_of(1), "Second");
      start = Clock::now();
      EXPECT_EQ(tool(browser::go_back_tool(*b.brain)),
                "Went back to the previous page. Call read_page to see the new page.");
      EXPECT_LT(Clock::now() - start, 10s);
      EXPECT_EQ(tool(browser::get_current_url_tool(*b.brain)), "URL: " + first + "\nTitle: First");

      // A page that never completes: the wait ends at its limit, and another
      // tab completing meanwhile does not end it.
      limits.app_tab_limit = 1s;
      browser::set_navigation_settings(limits);
      start = Clock::now();
      EXPECT_EQ(tool(browser::navigate_tool(*b.brain, server.url("/hanging"))),
                "Navigated to " + server.url("/hanging") + ". Call read_page to see the new page.");
      EXPECT_GE(Clock::now() - start, 1s);
      const auto at_limit = wait_complete(1, 1500ms, [&] { access->navigate_tab(3, second); });
      EXPECT_GE(at_limit, 1500ms);
      EXPECT_LT(at_limit, 5s);
      EXPECT_TRUE(cvn::test::eventually([&] { return title_of(3) == "Second"; })) << title_of(3);

      // A stop ends the wait within a stop tick.
      std::atomic<Clock::rep> stopped_at{0};
      std::jthread stopper([&] {
        std::this_thread::sleep_for(300ms);
        stopped_at = Clock::now().time_since_epoch().count();
        agent::stop_agent_runs(*b.brain, agent::RunSelector::run(run));
      });
      const auto until_stop = wait_complete(1, 20s);
      const auto ended = Clock::now();
      stopper.join();
      EXPECT_LT(until_stop, 5s);
      EXPECT_LT(ended - Clock::time_point(Clock::duration(stopped_at.load())), 500ms);

      access->navigate_tab(1, second);  // lets go of the stalled image
    }
    co_return;
  };
  auto code = test::run_tabs_in_main_window(*host, driving, tabs, drive, 120s);
  browser::set_navigation_settings({});
  ASSERT_TRUE(code.has_value()) << code.error();
  EXPECT_EQ(*code, 0) << "the test ran out of time";
}

}  // namespace
}  // namespace cvn::shell
