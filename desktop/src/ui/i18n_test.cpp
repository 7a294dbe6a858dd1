#include "ui/i18n.hpp"

#include <gtest/gtest.h>

#include "platform/host/headless/headless_host.hpp"
#include "support/shell_app.hpp"

namespace cvn::ui {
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

TEST(UiTexts, LanguageFollowsTheStoredLocale) {
  host::HeadlessHost bare;
  EXPECT_EQ(get_app_ui_language(bare), UiLanguage::english) << "no store yet";

  shell::test::ShellApp s(false);
  EXPECT_EQ(get_app_ui_language(s.host), UiLanguage::english);
  s.write_settings(R"({"locale":"de-DE"})");
  EXPECT_EQ(get_app_ui_language(s.host), UiLanguage::english);
  s.write_settings(R"({"locale":"de"})");
  EXPECT_EQ(get_app_ui_language(s.host), UiLanguage::german);
  s.write_settings(R"({"locale":"ar"})");
  EXPECT_EQ(ui_language_code(get_app_ui_language(s.host)), "ar");
}

}  // namespace
}  // namespace cvn::ui
