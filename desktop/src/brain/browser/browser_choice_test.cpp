#include "brain/browser/browser_choice.hpp"

#include <gtest/gtest.h>

#include "brain/browser/browser_test_util.hpp"

namespace cvn::browser {
namespace {

namespace bj = boost::json;
using test::BrowserFixture;

TEST(BrowserChoice, ChromePortReadsAWholeNumberInRangeElse9333) {
  const std::vector<std::pair<std::string, std::uint16_t>> cases = {
      {"1023", 9333},  {"1024", 1024},    {"65535", 65535}, {"65536", 9333}, {R"("9222")", 9222},
      {"9222.9", 9222}, {"null", 9333},   {"true", 9333},   {R"("port")", 9333}, {"-9222", 9333},
      {R"(" 9444 ")", 9444}, {"[9222]", 9333}, {"1e309", 9333},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(chrome_port_setting(*json::parse(text)), want) << text;
}

TEST_F(BrowserFixture, TheSettingChoosesThePersonsChromeOnlyWhenExactlyChrome) {
  struct Case {
    std::string settings;
    AgentBrowser want;
  };
  const std::vector<Case> cases = {
      {R"({"agentBrowser":"chrome","chromePort":9444})", AgentBrowser::devtools(9444)},
      {R"({"agentBrowser":"chrome"})", AgentBrowser::devtools(9333)},
      {R"({"agentBrowser":"Chrome","chromePort":9444})", AgentBrowser::app_tabs()},
      {R"({"agentBrowser":"chrome ","chromePort":9444})", AgentBrowser::app_tabs()},
      {R"({"agentBrowser":true})", AgentBrowser::app_tabs()},
      {R"({})", AgentBrowser::app_tabs()},
  };
  for (const auto& c : cases) {
    settings(c.settings);
    EXPECT_EQ(choose_agent_browser(*brain), c.want) << c.settings;
    const auto port = agent_browser_port(*brain, agent::RunOrigin::long_task);
    EXPECT_EQ(port.value_or(0), c.want.port) << c.settings;
  }
}

TEST_F(BrowserFixture, AnOrrinRunDrivesOrrinsBrowserWhateverTheSetting) {
  settings(R"({"agentBrowser":"chrome","chromePort":9444})");
  const std::string run = admit(agent::RunOrigin::orrin, "orrin:t:e7");
  // Nothing of Orrin's browser is built yet: port 0.
  EXPECT_EQ(inside(run, [&] { return choose_agent_browser(*brain); }), AgentBrowser::devtools(0));
  orrin([](chrome::OrrinBrowserHooks& h) {
    h.errand_id_of_run = [](brain::Brain&, const std::string&) { return std::optional<std::string>("e7"); };
    h.live_browser_port = [](brain::Brain&) { return std::optional<std::uint16_t>(9555); };
  });
  EXPECT_EQ(inside(run, [&] { return choose_agent_browser(*brain); }), AgentBrowser::devtools(9555));
  EXPECT_EQ(agent_browser_port(*brain, agent::RunOrigin::orrin), 9555);
  orrin([](chrome::OrrinBrowserHooks& h) {
    h.errand_session_port = [](brain::Brain&, const std::string& errand) {
      return errand == "e7" ? std::optional<std::uint16_t>(9666) : std::nullopt;
    };
  });
  EXPECT_EQ(inside(run, [&] { return choose_agent_browser(*brain); }), AgentBrowser::devtools(9666));
  // Outside the run the person's Chrome is chosen.
  EXPECT_EQ(choose_agent_browser(*brain), AgentBrowser::devtools(9444));
}

}  // namespace
}  // namespace cvn::browser
