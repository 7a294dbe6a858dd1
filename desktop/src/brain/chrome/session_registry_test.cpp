#include "brain/chrome/session_registry.hpp"

#include <gtest/gtest.h>

#include "brain/chrome/chrome_test_util.hpp"
#include "common/json.hpp"

namespace cvn::chrome {
namespace {

namespace asio = boost::asio;
namespace bj = boost::json;
using test::run_as;

TEST(SessionRegistry, SessionsRegisterOnceAndAliasesAreFollowedOneStep) {
  test::RegistryCleanup cleanup{{"reg-run-a", "orrin:e1", "reg-run-c"}, {"reg-run-b", "reg-run-c2", "reg-run-x"}};
  set_chrome_session_port("reg-run-a", 9333);
  set_chrome_session_port("reg-run-a", 9444);
  EXPECT_EQ(get_chrome_session("reg-run-a")->port, 9333);
  remove_chrome_session("reg-run-a");
  EXPECT_FALSE(has_chrome_session("reg-run-a"));
  set_chrome_session_port("reg-run-a", 9444);
  EXPECT_EQ(get_chrome_session("reg-run-a")->port, 9444);

  set_chrome_session_port("orrin:e1", 9500);
  set_chrome_session_alias("reg-run-b", "orrin:e1");
  set_chrome_session_alias("reg-run-c2", "reg-run-b");  // two steps: not followed
  EXPECT_EQ(resolve_chrome_session_key("reg-run-b"), "orrin:e1");
  EXPECT_EQ(resolve_chrome_session_key("reg-run-c2"), "reg-run-b");
  EXPECT_EQ(run_as("reg-run-b", []() -> asio::awaitable<std::optional<std::string>> {
              co_return current_chrome_session_key();
            }()),
            "orrin:e1");
  EXPECT_EQ(run_as("reg-run-c2", []() -> asio::awaitable<std::optional<std::string>> {
              co_return current_chrome_session_key();
            }()),
            std::nullopt);
  // An alias to a key without a session gives no session: the default
  // active target serves that run.
  set_chrome_session_alias("reg-run-x", "orrin:none");
  const auto own = run_as("reg-run-x", []() -> asio::awaitable<std::optional<std::string>> {
    set_active_target(std::string("default-target"));
    co_return current_chrome_session_key();
  }());
  EXPECT_EQ(own, std::nullopt);
  EXPECT_EQ(active_target_among({"other", "default-target"}), "default-target");
  EXPECT_EQ(current_chrome_session_key(), std::nullopt);  // outside a run
  remove_chrome_session_alias("reg-run-b");
  EXPECT_EQ(resolve_chrome_session_key("reg-run-b"), "reg-run-b");
}

TEST(SessionRegistry, TheActiveTargetIsKeptWhileListedElseTheFirstIsTaken) {
  test::RegistryCleanup cleanup{{"reg-active"}, {}};
  set_chrome_session_port("reg-active", 9333);
  run_as("reg-active", []() -> asio::awaitable<void> {
    EXPECT_EQ(active_target_among({"t1", "t2"}), "t1");
    set_active_target(std::string("t2"));
    EXPECT_EQ(active_target_among({"t1", "t2"}), "t2");
    EXPECT_EQ(active_target_among({"t3"}), "t3");
    EXPECT_EQ(active_target_among({}), std::nullopt);
    EXPECT_EQ(get_chrome_session("reg-active")->active_target_id, std::nullopt);
    co_return;
  }());
}

TEST(SessionRegistry, TabNumbersCountFromOneAndAreNeverReused) {
  const std::uint64_t first = tab_id_for_target("reg-target-first");
  EXPECT_GE(first, 1u);
  EXPECT_EQ(tab_id_for_target("reg-target-first"), first);
  EXPECT_EQ(tab_id_for_target("reg-target-second"), first + 1);
  EXPECT_EQ(target_for_tab_id(first), "reg-target-first");
  EXPECT_EQ(target_for_tab_id(first + 1000), std::nullopt);
  EXPECT_EQ(target_for_tab_id(0), std::nullopt);
}

TEST(SessionRegistry, EgressChecksLastUnderThreeMinutesOnRegisteredPorts) {
  rt::ManualClock clock;
  const std::uint16_t port = 41001;
  record_egress_verified(port, "ctx", clock);  // no entry: nothing
  EXPECT_FALSE(egress_recently_verified(port, "ctx", clock));
  EXPECT_FALSE(is_proxy_bypassed(port));
  mark_proxy_bypassed(port);
  EXPECT_FALSE(is_proxy_bypassed(port));

  register_browser_port(port, 18080);
  EXPECT_EQ(browser_proxy_port(port), 18080);
  mark_proxy_bypassed(port);
  EXPECT_TRUE(is_proxy_bypassed(port));
  record_egress_verified(port, "ctx", clock);
  EXPECT_FALSE(is_proxy_bypassed(port));
  clock.advance(std::chrono::milliseconds(179'999));
  EXPECT_TRUE(egress_recently_verified(port, "ctx", clock));
  EXPECT_FALSE(egress_recently_verified(port, "other", clock));
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_FALSE(egress_recently_verified(port, "ctx", clock));
  unregister_browser_port(port);
  EXPECT_EQ(browser_proxy_port(port), std::nullopt);
}

TEST(SessionRegistry, RunsSeeTheirOwnContextOthersSeeWhatNoSessionHolds) {
  test::RegistryCleanup cleanup{{"reg-view-a", "reg-view-b", "reg-view-new"}, {}};
  set_chrome_session_port("reg-view-a", 9333);
  set_chrome_session_context("reg-view-a", "ctxA");
  set_chrome_session_port("reg-view-b", 9333);
  set_chrome_session_context("reg-view-b", "ctxB");
  set_chrome_session_port("reg-view-new", 9333);
  const auto entry = [](std::string json) { return *json::parse(json); };
  const bj::value in_a = entry(R"({"type":"page","url":"https://a.test/","browserContextId":"ctxA"})");
  const bj::value in_b = entry(R"({"type":"page","url":"https://b.test/","browserContextId":"ctxB"})");
  const bj::value person = entry(R"({"type":"page","url":"https://p.test/","browserContextId":"default"})");
  const bj::value bare = entry(R"({"type":"page","url":"https://q.test/"})");
  const bj::value tools = entry(R"({"type":"page","url":"devtools://devtools/x"})");
  const bj::value worker = entry(R"({"type":"service_worker","url":"https://p.test/sw.js"})");

  const BrowserContextScope a = run_as("reg-view-a", []() -> asio::awaitable<BrowserContextScope> {
    co_return visible_browser_contexts();
  }());
  const BrowserContextScope fresh = run_as("reg-view-new", []() -> asio::awaitable<BrowserContextScope> {
    co_return visible_browser_contexts();
  }());
  const BrowserContextScope outside = visible_browser_contexts();
  EXPECT_TRUE(is_visible_page_target(in_a, a));
  EXPECT_FALSE(is_visible_page_target(in_b, a));
  EXPECT_FALSE(is_visible_page_target(person, a));
  for (const auto* e : {&in_a, &in_b, &person, &bare}) EXPECT_FALSE(is_visible_page_target(*e, fresh));
  EXPECT_FALSE(is_visible_page_target(in_a, outside));
  EXPECT_FALSE(is_visible_page_target(in_b, outside));
  EXPECT_TRUE(is_visible_page_target(person, outside));
  EXPECT_TRUE(is_visible_page_target(bare, outside));
  EXPECT_FALSE(is_visible_page_target(tools, outside));
  EXPECT_FALSE(is_visible_page_target(worker, outside));
}

TEST(SessionRegistry, TargetsBecomePageAndTabRecords) {
  const auto page = page_target_record(json::parse(R"({"targetId":"T9","type":"page","url":"https://x.test/"})")->as_object());
  EXPECT_EQ(json::dump(page), R"({"id":"T9","type":"page","url":"https://x.test/","title":""})");
  EXPECT_EQ(json::dump(page_target_record({})), R"({"id":null,"type":"page","url":"","title":""})");

  const auto listed = json::parse(R"({"id":"reg-tab-T","url":"https://x.test/a","title":"X","faviconUrl":"https://x.test/f.ico",
                                      "webSocketDebuggerUrl":"ws://127.0.0.1:1/devtools/page/reg-tab-T"})")->as_object();
  const std::uint64_t tab = tab_id_for_target("reg-tab-T");
  const auto record = tab_record_for_target(listed, std::string("reg-tab-T"), true);
  ASSERT_TRUE(record);
  EXPECT_EQ(json::dump(*record), R"({"id":)" + std::to_string(tab) +
                                     R"(,"url":"https://x.test/a","display":"https://x.test/a","title":"X","favicon":"https://x.test/f.ico","loading":false,"canGoBack":true,"canGoForward":true,"active":true})");
  EXPECT_FALSE(tab_record_for_target(listed, std::string("other"), true));
  EXPECT_EQ(tab_record_for_target(listed, std::nullopt, false)->at("active"), false);
  EXPECT_FALSE(tab_record_for_target(page_target_record({}), std::nullopt, false));
  const auto untitled = tab_record(json::parse(R"({"id":"u","url":5})")->as_object(), 3, false);
  EXPECT_EQ(untitled.at("url"), "");
  EXPECT_EQ(untitled.at("title"), "");
  EXPECT_EQ(untitled.at("favicon"), "");
}

}  // namespace
}  // namespace cvn::chrome
