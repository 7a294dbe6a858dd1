#include "brain/tools/tool_execution.hpp"

#include <mutex>

#include "brain/agent/agent_hooks.hpp"
#include "brain/tools/confirmation_cards.hpp"
#include "brain/tools/governed_test_util.hpp"
#include "brain/tools/tool_routes.hpp"

namespace cvn::tools::test {
namespace {

namespace bj = boost::json;
using namespace std::chrono_literals;

struct GovernedTest : GovernedFixture {
  std::mutex mutex;
  std::vector<std::string> reached;  // what the tool bodies were given
  std::optional<std::string> tab_url;
  std::string click_text = "Clicked.";

  GovernedTest() {
    settings(R"({"permissionMode":"auto"})");
    auto agent = agent::module_agent_hooks();
    agent.active_browser_tab = [this](brain::Brain&) -> boost::asio::awaitable<std::optional<agent::BrowserTab>> {
      std::lock_guard lock(mutex);
      if (!tab_url) co_return std::nullopt;
      co_return agent::BrowserTab{.id = 1, .url = *tab_url};
    };
    agent::set_agent_hooks(*fx.brain, agent);
    update_tool_routes(*fx.brain, [this](ToolRoutes& r) {
      r.browser_navigate = [this](brain::Brain&, std::string url) -> Task<std::string> {
        note("navigate " + url);
        co_return "Navigated.";
      };
      r.browser_page_action = [this](brain::Brain&, std::string action, bj::object) -> Task<std::string> {
        note(action);
        std::lock_guard lock(mutex);
        co_return click_text;
      };
      r.dispatch_os_tool = [this](brain::Brain&, std::string name, Json, Settings) -> Task<ToolOutput> {
        note(name);
        co_return ToolOutput{.text = "done"};
      };
    });
  }
  void note(std::string what) {
    std::lock_guard lock(mutex);
    reached.push_back(std::move(what));
  }
  std::vector<std::string> bodies() {
    std::lock_guard lock(mutex);
    return reached;
  }
  void show_tab(std::string url) {
    std::lock_guard lock(mutex);
    tab_url = std::move(url);
  }

  std::future<ToolResult> call(std::string name, std::string_view args, bool events = true,
                               brain::AgentSelector selector = brain::AgentSelector::inherit()) {
    return start(execute_tool_call(*fx.brain, std::move(selector), providers::ToolCall{"call-1", std::move(name), J(args)},
                                   bj::object{}, events));
  }
  ToolResult run(std::string name, std::string_view args) {
    auto f = call(std::move(name), args);
    EXPECT_TRUE(ready(f));
    return f.get();
  }
};

TEST_F(GovernedTest, AskModeAsksPageActionsAndAlwaysAllowsTheHost) {
  settings(R"({"permissionMode":"ask"})");
  const auto task = run("add_task", R"({"text":"buy milk"})");
  EXPECT_TRUE(task.text.starts_with("Added task")) << task.text;
  EXPECT_FALSE(task.blocked);
  EXPECT_TRUE(page("confirm").empty());

  auto navigate = call("navigate", R"({"url":"shop.example/deals"})");
  const std::string id = card();
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(json::dump(page("confirm")[0].at("action")),
            R"({"name":"navigate","args":{"url":"shop.example/deals"},"label":""})");
  EXPECT_EQ(page("confirm")[0].at("host"), "shop.example");
  EXPECT_TRUE(bodies().empty());
  answer(id, true, true);
  ASSERT_TRUE(ready(navigate));
  EXPECT_EQ(navigate.get().text, "Navigated.");
  EXPECT_EQ(json::dump(stored("sitePermissions")), R"({"shop.example":"auto"})");

  // The host is allowed now: no second card.
  const auto again = run("navigate", R"({"url":"https://shop.example/cart"})");
  EXPECT_EQ(again.text, "Navigated.");
  EXPECT_EQ(page("confirm").size(), 1u);
  EXPECT_EQ(page("tool").size(), 3u);
  EXPECT_EQ(json::dump(page("tool_result").back()),
            R"({"type":"tool_result","id":"call-1","name":"navigate","result":"Navigated.","label":""})");
}

TEST_F(GovernedTest, DeclinedAndRevokedCardsAreRefusals) {
  settings(R"({"permissionMode":"ask"})");
  auto declined = call("navigate", R"({"url":"https://shop.example/"})");
  answer(card(), false);
  ASSERT_TRUE(ready(declined));
  const auto no = declined.get();
  EXPECT_EQ(no.text, "The user did not approve this action. Ask the user how to proceed.");
  EXPECT_TRUE(no.blocked);
  EXPECT_FALSE(no.is_error);
  EXPECT_EQ(page("tool_result").back().at("result"), "Rejected by user");
  EXPECT_EQ(page("tool_result").back().at("rejected"), true);

  // The person blocks the host while the card waits.
  auto revoked = call("navigate", R"({"url":"https://shop.example/"})");
  const std::string id = card(1);
  put("sitePermissions", R"({"shop.example":"blocked"})");
  answer(id, true);
  ASSERT_TRUE(ready(revoked));
  EXPECT_EQ(revoked.get().text, "This action (navigate) was blocked because access was revoked before execution.");
  EXPECT_TRUE(bodies().empty());
}

TEST_F(GovernedTest, DenyTexts) {
  struct Row {
    std::string_view settings;
    std::string_view sites;
    std::string_view name;
    std::string_view args;
    std::optional<std::string> grant_reason;
    std::string_view text;
  };
  const Row rows[] = {
      {R"({"permission":"deny"})", "{}", "add_task", R"({"text":"x"})", std::nullopt,
       "This action (add_task) is denied by the user's permission rules."},
      {R"({"permissionMode":"auto"})", R"({"shop.example":"blocked"})", "navigate", R"({"url":"https://shop.example/a"})", std::nullopt,
       "This action (navigate) is denied by the user's permission rules on shop.example."},
      {R"({"permission":{"add_task":"allow"}})", "{}", "add_task", R"({"text":"x"})", std::string("not yours"),
       "This action (add_task) is denied: not yours"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    settings(row.settings);
    put("sitePermissions", row.sites);
    update_governed_hooks(*fx.brain, [&](GovernedHooks& h) {
      const auto reason = row.grant_reason;
      h.device_grant_gate = [reason](brain::Brain&, const std::optional<std::string>&, std::string_view,
                                     const bj::value&) {
        return reason ? GateWord{brain::PermissionDecision::deny, reason} : GateWord{};
      };
    });
    const auto result = run(std::string(row.name), row.args);
    EXPECT_EQ(result.text, row.text);
    EXPECT_TRUE(result.blocked);
    EXPECT_EQ(page("tool_result").back().at("result"), bj::value(bj::string_view(row.text.data(), row.text.size())));
  }
  EXPECT_TRUE(bodies().empty());
}

TEST_F(GovernedTest, WaitThatWatchesAPageNeedsReadRules) {
  show_tab("https://news.example/today");
  settings(R"({"permissionMode":"auto","permission":{"get_current_url":{"news.example":"ask"}}})");
  EXPECT_EQ(run("wait", R"({"until_url":"done"})").text,
            "The rules for news.example don't let me read it, so I can't watch it. Wait a number of seconds instead, "
            "without until_text, until_gone or until_url.");
  // Only reading the text is needed for until_text, and seconds alone are not checked.
  EXPECT_NE(run("wait", R"({"until_text":"done"})").text.substr(0, 13), "The rules for");
  EXPECT_NE(run("wait", R"({"seconds":1})").text.substr(0, 13), "The rules for");
}

TEST_F(GovernedTest, ScreenGestureWithoutScreenshotRuleGetsNoPicture) {
  std::vector<bj::object> seen;
  update_governed_hooks(*fx.brain, [&](GovernedHooks& h) {
    h.desktop_control_permission = [&](brain::Brain&, std::string, bj::value, bj::object s) -> Task<ToolOutput> {
      std::lock_guard lock(mutex);
      seen.push_back(s);
      co_return ToolOutput{.text = "System control is not available in this environment."};
    };
  });
  settings(R"({"permissionMode":"auto","permission":{"screenshot_desktop":"ask"}})");
  const auto result = run("system_press_keys", R"({"keys":"ctrl+s"})");
  // A system refusal is a refusal even when the tool did not flag it.
  EXPECT_TRUE(result.blocked);
  EXPECT_FALSE(result.is_error);
  settings(R"({"permissionMode":"auto"})");
  run("system_press_keys", R"({"keys":"ctrl+s"})");
  run("read_clipboard", "{}");
  std::lock_guard lock(mutex);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].at("_noScreenPicture"), true);
  EXPECT_FALSE(seen[1].contains("_noScreenPicture"));
  EXPECT_FALSE(seen[2].contains("_noScreenPicture"));
}

TEST_F(GovernedTest, DesktopToolsStopWhileTheStageIsMissing) {
  const auto refused = run("system_click", R"({"x":1,"y":2})");
  EXPECT_EQ(refused.text, "Desktop control is unavailable: its emergency controls could not be initialized.");
  EXPECT_TRUE(refused.blocked);
  EXPECT_EQ(run("read_clipboard", "{}").text, "done");
  EXPECT_EQ(bodies(), std::vector<std::string>{"read_clipboard"});
}

TEST_F(GovernedTest, PluginRunWithTheHubOffIsAnOrdinaryUnknownTool) {
  const auto result = run("plugin_run", R"({"tool":"mcp__docs__search","arguments":{}})");
  EXPECT_EQ(result.text, "Unknown tool: plugin_run");
  EXPECT_EQ(result.name, "plugin_run");
  EXPECT_TRUE(result.is_error);
}

TEST_F(GovernedTest, PluginRouteRewritesTheCallAndNamesTheResultPluginRun) {
  settings(R"({"pluginHub":true})");
  update_governed_hooks(*fx.brain, [](GovernedHooks& h) {
    h.route_plugin_call = [](brain::Brain&, providers::ToolCall call, brain::AgentSelector) -> Task<PluginRoute> {
      if (call.args.as_object().contains("bad"))
        co_return ToolResult{.id = call.id, .name = "plugin_run", .text = "bad arguments", .is_error = true};
      co_return providers::ToolCall{call.id, "add_task", J(R"({"text":"from a plugin"})"), std::nullopt};
    };
  });
  const auto rewritten = run("plugin_run", "{}");
  EXPECT_EQ(rewritten.name, "plugin_run");
  EXPECT_TRUE(rewritten.text.starts_with("Added task")) << rewritten.text;
  // The UI hears about the tool that ran.
  EXPECT_EQ(page("tool").back().at("name"), "add_task");
  const std::size_t events = page("tool").size();
  const auto final_result = run("plugin_run", R"({"bad":1})");
  EXPECT_EQ(final_result.text, "bad arguments");
  EXPECT_EQ(page("tool").size(), events);
}

TEST_F(GovernedTest, SuccessfulActingCallsCountForTheRun) {
  const std::string run_id = admit();
  struct Row {
    std::string_view name;
    std::string text;
    bool counts;
  };
  const Row rows[] = {
      {"click", "Clicked.", true},
      {"click", "Error: no such element", false},
      {"click", "[Note: slow page]\n\nCould not click", false},
      {"read_page", "Clicked.", false},
  };
  std::uint32_t expected = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.name) + ": " + row.text);
    {
      std::lock_guard lock(mutex);
      click_text = row.text;
    }
    update_tool_routes(*fx.brain, [&](ToolRoutes& r) {
      r.browser_read_page = [text = row.text](brain::Brain&) -> Task<std::string> { co_return text; };
    });
    auto f = start_in_run(run_id, execute_tool_call(*fx.brain, brain::AgentSelector::inherit(),
                                                     providers::ToolCall{"c", std::string(row.name),
                                                                         J(R"({"index":3})")},
                                                     bj::object{}, false));
    ASSERT_TRUE(ready(f));
    EXPECT_EQ(f.get().text, row.text);
    if (row.counts) ++expected;
    auto counted = start_in_run(run_id, [](brain::Brain& b) -> Task<std::uint32_t> {
      co_return agent::current_run_tool_calls(b);
    }(*fx.brain));
    ASSERT_TRUE(ready(counted));
    EXPECT_EQ(counted.get(), expected);
  }
  // With the events off nothing reached the page.
  EXPECT_TRUE(page("tool").empty());
  EXPECT_TRUE(page("tool_result").empty());
}

TEST_F(GovernedTest, EventsNameTheAgentAndTheElementLabel) {
  update_governed_hooks(*fx.brain, [](GovernedHooks& h) {
    h.element_label = [](brain::Brain&, std::int64_t index) -> std::optional<std::string> {
      if (index == 3) return "Buy now";
      return std::nullopt;
    };
  });
  run("click", R"({"index":3})");
  EXPECT_EQ(json::dump(page("tool").back()),
            R"({"type":"tool","id":"call-1","name":"click","args":{"index":3},"label":"Buy now"})");
  auto f = call("click", R"({"index":3.5})", true, brain::AgentSelector::none());
  ASSERT_TRUE(ready(f));
  EXPECT_EQ(page("tool").back().at("label"), "");
  EXPECT_EQ(page("tool").back().at("agent"), "");
  auto g = call("click", R"({"index":3})", true, brain::AgentSelector::named("research"));
  ASSERT_TRUE(ready(g));
  EXPECT_EQ(page("tool_result").back().at("agent"), "research");
}

TEST_F(GovernedTest, SiteRelativeNavigationStaysOnTheTabsOrigin) {
  struct Row {
    std::optional<std::string> tab;
    std::string_view url;
    std::string_view reached;
    std::string_view host;
  };
  const Row rows[] = {
      {"https://shop.example:8443/a/b", "/cart", "navigate https://shop.example:8443/cart", "shop.example"},
      {"https://shop.example/a", " /cart?x=1", "navigate https://shop.example/cart?x=1", "shop.example"},
      {"chrome://newtab/", "/cart", "navigate /cart", "cart"},
      {std::nullopt, "/cart", "navigate /cart", "cart"},
      {"https://shop.example/a", "//other.example/x", "navigate //other.example/x", "other.example"},
      {"https://shop.example/a", "plain.example", "navigate plain.example", "plain.example"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    {
      std::lock_guard lock(mutex);
      tab_url = row.tab;
      reached.clear();
    }
    run("navigate", json::dump(bj::object{{"url", row.url}}));
    EXPECT_EQ(bodies(), std::vector<std::string>{std::string(row.reached)});
    auto host = start(browser_action_host(*fx.brain, "navigate", bj::object{{"url", row.url}}));
    ASSERT_TRUE(ready(host));
    EXPECT_EQ(host.get(), row.host);
  }
  show_tab("https://shop.example/a");
  auto page_host = start(browser_action_host(*fx.brain, "read_page", bj::object{}));
  ASSERT_TRUE(ready(page_host));
  EXPECT_EQ(page_host.get(), "shop.example");
  {
    std::lock_guard lock(mutex);
    tab_url.reset();
  }
  auto no_tab = start(browser_action_host(*fx.brain, "read_page", bj::object{}));
  ASSERT_TRUE(ready(no_tab));
  EXPECT_EQ(no_tab.get(), "");
}

}  // namespace
}  // namespace cvn::tools::test
