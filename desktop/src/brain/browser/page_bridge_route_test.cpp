// Which road an action takes when the run's browser has no DevTools port.
#include <gtest/gtest.h>

#include "brain/browser/browser_test_util.hpp"
#include "brain/browser/page_bridge.hpp"

namespace cvn::browser {
namespace {

namespace bj = boost::json;
using test::BrowserFixture;

TEST_F(BrowserFixture, WithoutAPortADevToolsBrowserExplainsAndAppTabsAnswerNullWithoutTabs) {
  settings(R"({"agentBrowser":"chrome"})");
  const std::string run = admit(agent::RunOrigin::orrin, "orrin:t:e1");
  const bj::object message{{"action", "read_page"}};
  // Orrin's browser has no port yet: the run is told why there is no page.
  const auto orrin_reply =
      rt::test::run_task(runtime, agent::with_current_run(run, call_page_action(*brain, 1, message)));
  EXPECT_EQ(orrin_reply, (bj::object{{"ok", false},
                                     {"error", "The chat has no browser. For work on a website, start an errand: an "
                                               "errand has Orrin's own browser."}}));
  // The app's own tabs, in a program without tabs: no reply.
  settings(R"({"agentBrowser":"builtin"})");
  EXPECT_TRUE(rt::test::run_task(runtime, call_page_action(*brain, 1, message)).is_null());
}

}  // namespace
}  // namespace cvn::browser
