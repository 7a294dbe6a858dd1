#include "shell/i18n.hpp"

#include <gtest/gtest.h>

#include "platform/host/headless/headless_host.hpp"
#include "support/shell_app.hpp"

namespace cvn::shell {
namespace {

TEST(UiTexts, EveryRowHasThreeLanguagesAndTheTrayRowsMatchTheMenu) {
  for (std::size_t row = 0; row < kUiTextRows; ++row)
    for (auto language : {UiLanguage::english, UiLanguage::german, UiLanguage::arabic})
      EXPECT_FALSE(get_tray_text(language, row).empty()) << row;
  EXPECT_EQ(get_tray_text(UiLanguage::english, 1), "Calls & Remote PC…");
  EXPECT_EQ(get_tray_text(UiLanguage::german, 4), "Beenden");
  EXPECT_EQ(get_tray_text(UiLanguage::arabic, 0), "إظهار Corvane");
  EXPECT_EQ(get_tray_text(UiLanguage::german, 23), "Corvane – Einstellungen");
  EXPECT_EQ(get_tray_text(UiLanguage::arabic, 23), "إعدادات Corvane");
  EXPECT_EQ(get_tray_text(UiLanguage::english, 57), "{n} updates from Orrin came in during your quiet hours.");
  EXPECT_EQ(get_tray_text(UiLanguage::english, 58), "");
}

TEST(UiTexts, FillsPlaceholders) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* text;
    Pairs pairs;
    const char* want;
  };
  const Case cases[] = {
      {"{from} is calling", {{"from", "Front desk"}}, "Front desk is calling"},
      {"{n} s", {}, "{n} s"},
      {"open {", {{"", "x"}}, "open {"},
      {"{a{b}", {{"a{b", "V"}}, "V"},
      {"{x}{x}", {{"x", "1"}, {"x", "2"}}, "11"},
      {"{ x}", {{"x", "1"}}, "{ x}"},
      {"{v}", {{"v", "{v}"}}, "{v}"},
      {"a}b{c", {{"c", "!"}}, "a}b{c"},
      {"{}", {{"", "empty"}}, "empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(fill_placeholders(c.text, c.pairs), c.want);
  }
}

TEST(UiTexts, LanguageFollowsTheStoredLocale) {
  host::HeadlessHost bare;
  EXPECT_EQ(get_app_ui_language(bare), UiLanguage::english) << "no store yet";

  test::ShellApp s(false);
  EXPECT_EQ(get_app_ui_language(s.host), UiLanguage::english);
  s.write_settings(R"({"locale":"de-DE"})");
  EXPECT_EQ(get_app_ui_language(s.host), UiLanguage::english);
  s.write_settings(R"({"locale":"de"})");
  EXPECT_EQ(get_app_ui_language(s.host), UiLanguage::german);
  s.write_settings(R"({"locale":"ar"})");
  EXPECT_EQ(ui_language_code(get_app_ui_language(s.host)), "ar");
}

}  // namespace
}  // namespace cvn::shell
