#include "shell/tray.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "shell/shell_commands_window.hpp"
#include "support/shell_app.hpp"

namespace cvn::shell {
namespace {

namespace json = boost::json;

std::vector<std::string> texts(const host::HeadlessHost& host) {
  std::vector<std::string> out;
  const auto tray = host.tray();
  for (const auto& item : tray->items) out.push_back(item.text);
  return out;
}

bool wait_for_window(host::HeadlessHost& host, const std::string& label) {
  for (int i = 0; i < 500; ++i) {
    if (host.window_exists(label)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(Tray, MadeInTheStoredLanguageAndRelabelledOncePerChange) {
  test::ShellApp s;
  s.write_settings(R"({"locale":"de"})");
  ASSERT_TRUE(create_tray(s.host));
  auto tray = s.host.tray();
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->id, "main-tray");
  EXPECT_EQ(tray->tooltip, "Corvane");
  ASSERT_EQ(tray->items.size(), 5u);
  EXPECT_EQ(tray->items[0].id, "show");
  EXPECT_EQ(tray->items[4].id, "quit");
  EXPECT_EQ(texts(s.host), (std::vector<std::string>{"Corvane anzeigen", "Anrufe & Remote-PC…", "Einstellungen…",
                                                     "Problem melden…", "Beenden"}));

  // A settings write that keeps the locale leaves the texts alone.
  ASSERT_TRUE(s.host.set_tray_item_text("show", "marker"));
  s.write_settings(R"({"locale":"de","theme":"dark"})");
  EXPECT_EQ(texts(s.host)[0], "marker");

  s.write_settings(R"({"locale":"en"})");
  EXPECT_EQ(texts(s.host), (std::vector<std::string>{"Show Corvane", "Calls & Remote PC…", "Settings…",
                                                     "Report an Issue…", "Quit"}));
}

TEST(Tray, RelabelBeforeTheTrayDoesNothing) {
  test::ShellApp s;
  relabel_tray(s.host);
  EXPECT_FALSE(s.host.tray());
}

TEST(Tray, MenuEntriesAct) {
  test::ShellApp s;
  ASSERT_TRUE(create_tray(s.host));
  auto tabs = std::make_shared<ShellTabOps>();
  std::vector<std::optional<std::string>> opened;
  tabs->create = [&](std::optional<std::string> url) { opened.push_back(url); };
  s.host.states().manage(tabs);

  ASSERT_TRUE(s.host.hide("main"));
  const int focus_before = s.host.window("main")->focus_count;
  ASSERT_TRUE(s.host.click_tray_item("show"));
  s.host.drain();
  EXPECT_TRUE(s.host.window("main")->visible);
  EXPECT_GT(s.host.window("main")->focus_count, focus_before);

  // Before the brain is loaded the built-in cloud address is used.
  s.write_settings(R"({"cloud":{"baseUrl":"https://elsewhere.example"}})");
  ASSERT_TRUE(s.host.click_tray_item("connect"));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], "https://cloud.corvane.app/app/connect");

  // "report" with the window closed opens it at that page...
  ASSERT_TRUE(s.host.click_tray_item("report"));
  ASSERT_TRUE(wait_for_window(s.host, "options"));
  EXPECT_EQ(s.host.window("options")->options.url, "pw://localhost/app/options.html#report");
  EXPECT_EQ(s.host.window("options")->title, "Corvane Settings");
  // ...and with it open raises it and switches its page.
  s.app->bus.subscribe_bus_webview("options");
  ASSERT_TRUE(s.host.hide("options"));
  ASSERT_TRUE(s.host.click_tray_item("report"));
  EXPECT_TRUE(s.host.window("options")->visible);
  auto events = s.events("options");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().first, "app-command");
  EXPECT_EQ(events.back().second, json::value("page:report"));

  ASSERT_TRUE(s.host.click_tray_item("quit"));
  EXPECT_EQ(s.host.exit_code(), 0);
}

}  // namespace
}  // namespace cvn::shell
