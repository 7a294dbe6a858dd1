#include "shell/theme.hpp"

#include <gtest/gtest.h>

#include "support/shell_app.hpp"

namespace cvn::shell {
namespace {

namespace json = boost::json;

TEST(Theme, ReadsTheSetting) {
  struct Case {
    const char* settings;
    const char* announced;
    std::optional<host::Theme> theme;
  };
  const Case cases[] = {
      {R"({"theme":"light"})", "light", host::Theme::light},
      {R"({"theme":"dark"})", "dark", host::Theme::dark},
      {R"({"theme":"Dark"})", "Dark", std::nullopt},
      {R"({"theme":""})", "", std::nullopt},
      {R"({"theme":1})", "system", std::nullopt},
      {R"({})", "system", std::nullopt},
      {R"(null)", "system", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    auto t = read_app_theme(json::parse(c.settings));
    EXPECT_EQ(t.announced, c.announced);
    EXPECT_EQ(t.theme, c.theme);
  }
}

TEST(Theme, AppliesToTheWindowsAndAnnounces) {
  test::ShellApp s;
  s.write_settings(R"({"theme":"dark"})");
  EXPECT_EQ(s.host.window("main")->theme, host::Theme::dark);
  auto events = s.events("sidebar");
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0].first, "app-theme");
  EXPECT_EQ(events[0].second, json::value("dark"));
  EXPECT_EQ(events[1].first, "storage-changed");

  s.write_settings(R"({})");
  EXPECT_EQ(s.host.window("main")->theme, std::nullopt) << "follows the system again";
  auto later = s.events("main");
  EXPECT_EQ(later[later.size() - 2].second, json::value("system"));
}

}  // namespace
}  // namespace cvn::shell
