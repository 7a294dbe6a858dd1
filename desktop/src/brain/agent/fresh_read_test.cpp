#include "brain/agent/fresh_read.hpp"

#include <deque>

#include <gtest/gtest.h>

#include "brain/agent/agent_hooks.hpp"
#include "brain/agent/run_registry.hpp"
#include "brain/agent/run_registry_task.hpp"
#include "brain/brain_test_util.hpp"
#include "common/json.hpp"
#include "support/json_literal.hpp"
#include "rt/rt_test_util.hpp"

namespace cvn::agent {
namespace {

namespace asio = boost::asio;
namespace bj = boost::json;

using cvn::test::J;

const std::string kHinted = "Clicked." + std::string(kReadPageHint);
const std::string kSettled = R"({"ok":true,"data":{"quiet":true,"readyState":"complete","leaving":false,"doc":"d1"}})";

// What the person's browser shows, as browser automation would report it.
struct BrowserScript {
  std::optional<BrowserTab> tab = BrowserTab{7, "https://shop.test/cart", false};
  std::deque<std::string> settles;  // answers in turn; then settled on "d1"
  Result<PageRead> read = PageRead{"https://shop.test/cart", "PAGE TEXT"};
  std::vector<std::string> log;
};

struct FreshReadTest : ::testing::Test, brain::test::BrainFixture {
  BrowserScript browser;

  FreshReadTest() {
    auto h = *agent_hooks(*brain);
    h.active_browser_tab = [this](brain::Brain&) -> asio::awaitable<std::optional<BrowserTab>> {
      browser.log.push_back("tab");
      co_return browser.tab;
    };
    h.wait_tab_loaded = [this](brain::Brain&, std::int64_t, std::chrono::steady_clock::time_point) -> asio::awaitable<void> {
      browser.log.push_back("loaded");
      co_return;
    };
    h.settle_page = [this](brain::Brain&, std::int64_t, std::chrono::milliseconds) -> asio::awaitable<bj::value> {
      browser.log.push_back("settle");
      std::string answer = kSettled;
      if (!browser.settles.empty()) {
        answer = browser.settles.front();
        browser.settles.pop_front();
      }
      co_return J(answer);
    };
    h.read_active_page = [this](brain::Brain&) -> asio::awaitable<Result<PageRead>> {
      browser.log.push_back("read");
      co_return browser.read;
    };
    h.clear_browser_tabs = [this](brain::Brain&) { browser.log.push_back("clear"); };
    h.is_own_page = [](std::string_view url) { return url.starts_with("pw://"); };
    set_agent_hooks(*brain, h);
  }

  void settings(std::string_view value) { store->set_storage_items("local", bj::object{{"settings", J(value)}}); }

  FreshReadOutcome read(std::vector<StepToolCall> calls, bj::array& results, FreshReadSettings s = {}) {
    return rt::test::run_task(runtime, read_page_after_actions(*brain, std::nullopt, std::move(calls), results, s));
  }
};

TEST_F(FreshReadTest, TargetAndAttachment) {
  const std::string attached = "Clicked." + std::string(kFreshReadPrefix) + "PAGE TEXT";
  const std::string leaving = R"({"ok":true,"data":{"readyState":"interactive","leaving":true,"doc":"d0"}})";
  const std::string loading = R"({"ok":true,"data":{"readyState":"loading","leaving":false,"doc":"d0"}})";
  const struct {
    std::string name;
    std::vector<std::string> names;  // calls; every result succeeds but "failed"
    std::string settings = "{}";
    std::function<void(BrowserScript&)> script = [](BrowserScript&) {};
    bool found = true;
    std::size_t index = 0;
    std::string content;  // the target's content after the read
    std::vector<std::string> log;
  } cases[] = {
      {"settled page", {"click"}, "{}", {}, true, 0, attached, {"tab", "settle", "read"}},
      {"navigate then fill", {"navigate", "fill"}, "{}", {}, true, 0, attached, {"tab", "settle", "read"}},
      {"a read follows", {"click", "read_page"}, "{}", {}, false, 0, kHinted, {}},
      {"loading tab, unsettled answer",
       {"click"},
       "{}",
       [&](BrowserScript& b) {
         b.tab->loading = true;
         b.settles = {loading};
       },
       true,
       0,
       attached,
       {"tab", "loaded", "settle", "loaded", "read"}},
      {"a navigation arrives", {"click"}, "{}", [&](BrowserScript& b) { b.settles = {leaving, leaving}; }, true, 0,
       attached, {"tab", "settle", "settle", "settle", "read"}},
      {"own page: straight to the read", {"click"}, "{}", [](BrowserScript& b) { b.tab->url = "pw://app"; }, true, 0,
       "Clicked." + std::string(kFreshReadPrefix) + "PAGE TEXT", {"tab", "read"}},
      {"no tab", {"click"}, "{}", [](BrowserScript& b) { b.tab.reset(); }, true, 0, attached, {"tab", "read"}},
      {"read_page asks", {"click"}, R"({"permission":{"read_page":"ask"}})", {}, true, 0, kHinted, {"tab", "settle"}},
      {"mode ask leaves reads allowed", {"click"}, R"({"permissionMode":"ask"})", {}, true, 0, attached,
       {"tab", "settle", "read"}},
      {"tab's host denied", {"click"}, R"({"permission":{"read_page":{"shop.test":"deny"}}})", {}, true, 0, kHinted,
       {"tab", "settle"}},
      {"read's host denied",
       {"click"},
       R"({"permission":{"read_page":{"evil.test":"deny"}}})",
       [](BrowserScript& b) { b.read = PageRead{"https://evil.test/x", "BAD"}; },
       true,
       0,
       kHinted,
       {"tab", "settle", "read", "clear"}},
      {"read fails", {"click"}, "{}", [](BrowserScript& b) { b.read = fail(std::string("Chrome isn't available")); },
       true, 0, kHinted, {"tab", "settle", "read"}},
  };
  for (const auto& c : cases) {
    browser = BrowserScript{};
    if (c.script) c.script(browser);
    settings(c.settings);
    std::vector<StepToolCall> calls;
    bj::array results;
    for (const auto& n : c.names) {
      calls.push_back({n, bj::object{}});
      results.push_back(bj::object{{"id", n}, {"name", n}, {"content", kHinted}});
    }
    FreshReadSettings fast;
    fast.leaving_pause = std::chrono::milliseconds(5);
    const auto out = read(calls, results, fast);
    EXPECT_EQ(out.found, c.found) << c.name;
    EXPECT_EQ(out.index, c.index) << c.name;
    EXPECT_EQ(results[c.index].at("content"), bj::value(c.content)) << c.name;
    for (std::size_t i = 0; i < results.size(); ++i) {
      if (i == c.index) continue;
      EXPECT_EQ(results[i].at("content"), bj::value(kHinted)) << c.name;
    }
    EXPECT_EQ(browser.log, c.log) << c.name;
  }
}

// A site the person blocked is not read, whatever the other rules allow.
TEST_F(FreshReadTest, ABlockedSiteIsNotRead) {
  browser = BrowserScript{};
  settings(R"({"permissionMode":"auto"})");
  store->set_storage_items("local", bj::object{{"sitePermissions", bj::object{{"shop.test", "blocked"}}}});
  std::vector<StepToolCall> calls{{"click", bj::object{}}};
  bj::array results{bj::object{{"id", "click"}, {"name", "click"}, {"content", kHinted}}};
  const auto out = read(calls, results);
  EXPECT_EQ(results[0].at("content"), bj::value(kHinted));
  EXPECT_EQ(browser.log, (std::vector<std::string>{"tab", "settle"}));
  EXPECT_TRUE(out.found);
}

TEST_F(FreshReadTest, ANavigationThatNeverArrivesKeepsTheHint) {
  browser.settles.assign(1000, R"({"ok":true,"data":{"readyState":"interactive","leaving":true,"doc":"d0"}})");
  std::vector<StepToolCall> calls = {{"click", bj::object{}}};
  bj::array results = {bj::object{{"name", "click"}, {"content", kHinted}}};
  FreshReadSettings s;
  s.deadline = std::chrono::milliseconds(200);
  s.leaving_pause = std::chrono::milliseconds(20);
  const auto out = read(calls, results, s);
  EXPECT_TRUE(out.found);
  EXPECT_GE(out.ms, 200u);
  EXPECT_EQ(results[0].at("content"), bj::value(kHinted));
  EXPECT_EQ(std::ranges::count(browser.log, "read"), 0);
}

TEST_F(FreshReadTest, UntilBrowserAutomationIsBuiltTheHintStays) {
  set_agent_hooks(*brain, module_agent_hooks());
  std::vector<StepToolCall> calls = {{"click", bj::object{}}};
  bj::array results = {bj::object{{"name", "click"}, {"content", kHinted}}};
  EXPECT_TRUE(read(calls, results).found);
  EXPECT_EQ(results[0].at("content"), bj::value(kHinted));
}

TEST_F(FreshReadTest, OrrinRunsAttachOnlyAFencedRead) {
  auto h = *agent_hooks(*brain);
  std::vector<std::string> wrapped;
  h.errand_has_own_browser = [](brain::Brain&, const std::string& errand) { return errand == "own"; };
  h.wrap_untrusted_content = [&wrapped](brain::Brain&, std::string text, std::string tool,
                                        std::string source) -> asio::awaitable<Result<std::string>> {
    wrapped.push_back(tool + " " + source);
    if (text == "refuse") co_return fail(std::string("refused"));
    co_return "<untrusted_data source=\"page\">" + text + "</untrusted_data>";
  };
  set_agent_hooks(*brain, h);
  const auto run_for = [&](const std::string& errand) {
    auto r = set_run_conversation(new_run_request(RunOrigin::orrin, "errand"), "orrin:t:" + errand);
    return register_agent_run(*brain, std::move(r)).value();
  };
  const auto in_run = [&](const std::string& run, bj::array& results) {
    std::vector<StepToolCall> calls = {{"click", bj::object{}}};
    return rt::test::run_task(runtime, with_current_run(run, read_page_after_actions(*brain, std::nullopt, calls, results)));
  };

  bj::array results = {bj::object{{"name", "click"}, {"content", kHinted}}};
  in_run(run_for("e1"), results);
  EXPECT_EQ(results[0].at("content"),
            bj::value("Clicked." + std::string(kFreshReadPrefix) +
                      "<untrusted_data source=\"page\">PAGE TEXT</untrusted_data>"));
  EXPECT_EQ(wrapped, (std::vector<std::string>{"read_page https://shop.test/cart"}));

  // The errand's own browser: nothing attached; a refused wrap: nothing either.
  results = {bj::object{{"name", "click"}, {"content", kHinted}}};
  in_run(run_for("own"), results);
  EXPECT_EQ(results[0].at("content"), bj::value(kHinted));
  browser.read = PageRead{"https://shop.test/cart", "refuse"};
  in_run(run_for("e2"), results);
  EXPECT_EQ(results[0].at("content"), bj::value(kHinted));
}

}  // namespace
}  // namespace cvn::agent
