#include "shell/tabs_setup.hpp"

#include <gtest/gtest.h>

#include "rt/rt_test_util.hpp"
#include "rt/runtime.hpp"
#include "shell/page_bridge.hpp"
#include "shell/tabs_test_util.hpp"
#include "ui/tab_access.hpp"

namespace cvn::shell {
namespace {

namespace bj = boost::json;

// Brain-side modules reach the tabs only through the access the shell lends.
TEST(TabAccess, ReachesTheShellsTabs) {
  test::BrowserFixture f;
  f.ready();
  rt::Runtime runtime{{.io_threads = 1, .blocking_threads = 1}};
  auto access = make_tab_access(f.browser);

  auto updates = access->subscribe_tab_updates();
  create_tab(*f.browser, std::string("https://a.example/"), true);
  auto update = updates.try_recv();
  ASSERT_TRUE(update && update->value);

  std::vector<bj::value> reports;
  access->set_teach_recorder({.report = [&](const bj::value& v) { reports.push_back(v); }, .observation = {}});
  EXPECT_TRUE(page_bridge(*f.browser, "tab-0", "report", bj::object{{"title", "A"}}));
  EXPECT_EQ(reports.size(), 1u);

  // A tab that is not open gets no message.
  EXPECT_TRUE(rt::test::run_task(runtime, access->send_to_tab(99, bj::object{{"type", "ping"}})).is_null());
  EXPECT_EQ(access->isolated_scripts(), tab_page_isolated_scripts());
}

}  // namespace
}  // namespace cvn::shell
