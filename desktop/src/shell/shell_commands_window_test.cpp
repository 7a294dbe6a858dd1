#include "shell/shell_commands_window.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "shell/tabs.hpp"
#include "shell/tabs_setup.hpp"
#include "support/shell_app.hpp"

namespace cvn::shell {
namespace {

namespace json = boost::json;

struct WindowCommands : ::testing::Test {
  test::ShellApp s;
  std::shared_ptr<ShellTabOps> tabs = std::make_shared<ShellTabOps>();
  std::vector<std::string> tab_calls;
  std::optional<std::uint64_t> active_id;

  WindowCommands() {
    register_window_commands(s.table);
    s.app->bus.subscribe_bus_webview("main");
    tabs->step_history = [this](bool back) { tab_calls.push_back(back ? "back" : "forward"); };
    tabs->reload = [this] { tab_calls.push_back("reload"); };
    tabs->create = [this](std::optional<std::string> url) { tab_calls.push_back("create:" + url.value_or("-")); };
    tabs->active_tab_id = [this] { return active_id; };
    tabs->remove = [this](std::uint64_t id) { tab_calls.push_back("remove:" + std::to_string(id)); };
    s.host.states().manage(tabs);
    for (const char* label : {"tab-0", "tab-1"}) {
      host::WebViewOptions v;
      v.label = label;
      (void)s.host.add_webview("main", std::move(v), {-32000, -32000, 900, 700});
    }
  }

  std::vector<json::value> app_commands(const std::string& label = "main") {
    std::vector<json::value> out;
    for (auto& [name, payload] : s.events(label))
      if (name == "app-command") out.push_back(payload);
    return out;
  }
  double zoom_of(const std::string& label) { return s.host.webview(label) ? s.host.webview(label)->zoom : -1; }
};

TEST_F(WindowCommands, PinningShrinksTheWindowAndUnpinningRestoresIt) {
  ASSERT_TRUE(s.host.set_position("main", {40, 30}));
  EXPECT_EQ(s.call("chat_pin_set"), json::value(false)) << "without `on` it only reports";
  EXPECT_EQ(s.call("chat_pin_set", json::object{{"on", false}}), json::value(false));
  EXPECT_TRUE(app_commands().empty());

  EXPECT_EQ(s.call("chat_pin_set", json::object{{"on", true}}), json::value(true));
  EXPECT_EQ(s.host.window("main")->size, (host::Size{420, 760}));
  EXPECT_TRUE(s.host.window("main")->on_top);
  EXPECT_EQ(s.host.window("main")->min_size, (host::Size{320, 420}));
  EXPECT_EQ(s.call("chat_pin_set", json::object{{"on", true}}), json::value(true));
  EXPECT_EQ(s.call("chat_pin_set"), json::value(true));
  EXPECT_EQ(app_commands(), std::vector<json::value>{json::value("chat-only:on")}) << "one event per change";

  ASSERT_TRUE(s.host.set_position("main", {500, 500}));
  EXPECT_EQ(s.call("chat_pin_set", json::object{{"on", false}}), json::value(false));
  EXPECT_EQ(s.host.window("main")->size, (host::Size{1360, 900}));
  EXPECT_EQ(s.host.window("main")->position, (host::Point{40, 30}));
  EXPECT_FALSE(s.host.window("main")->on_top);
  EXPECT_NE(s.host.window("main")->min_size, (host::Size{320, 420}));
  EXPECT_EQ(app_commands(), std::vector<json::value>{json::value("chat-only:off")});
}

TEST_F(WindowCommands, PinningWithoutAMainWindowFails) {
  test::ShellApp bare(false);
  register_window_commands(bare.table);
  auto r = bare.call("chat_pin_set", json::object{{"on", true}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no main window to pin");
}

TEST_F(WindowCommands, ZoomIsOneLevelForTheWholeProgram) {
  // The commands reach the browser's own zoom level, as set-up wires them.
  auto b = register_browser(s.host, s.app);
  *tabs = *make_shell_tab_ops(b);
  mark_tabs_ready(*b);
  create_tab(*b, std::string("https://one/"), true);
  (void)s.call("shell_run_command", json::object{{"cmd", "zoom-in"}});
  (void)s.call("shell_run_command", json::object{{"cmd", "zoom-in"}});
  EXPECT_NEAR(zoom_of("tab-0"), 1.44, 1e-9);
  create_tab(*b, std::string("https://two/"), true);
  (void)s.call("shell_run_command", json::object{{"cmd", "zoom-out"}});
  EXPECT_NEAR(zoom_of("tab-1"), 1.2, 1e-9) << "the counter's next value, not the tab's own factor";
  EXPECT_NEAR(zoom_of("tab-0"), 1.44, 1e-9) << "a tab keeps its factor";
  (void)s.call("shell_run_command", json::object{{"cmd", "zoom-reset"}});
  EXPECT_EQ(zoom_of("tab-1"), 1.0);
  EXPECT_EQ(b->zoom_level.load(), 0);
}

TEST_F(WindowCommands, NamedCommandsReachTabsOrThePage) {
  for (const char* cmd : {"back", "forward", "reload", "new-tab", "close-tab"})
    EXPECT_EQ(s.call("shell_run_command", json::object{{"cmd", cmd}}), json::value(nullptr)) << cmd;
  EXPECT_EQ(tab_calls, (std::vector<std::string>{"back", "forward", "reload", "create:-"})) << "no tab to close";
  active_id = 7;
  (void)s.call("shell_run_command", json::object{{"cmd", "close-tab"}});
  EXPECT_EQ(tab_calls.back(), "remove:7");

  (void)s.call("shell_run_command", json::object{{"cmd", "Focus-Address"}});
  EXPECT_EQ(app_commands(), std::vector<json::value>{json::value("Focus-Address")});

  (void)s.call("open_sidebar");
  EXPECT_EQ(app_commands(), std::vector<json::value>{json::value("show-sidebar")});
  EXPECT_EQ(s.call("app_get_platform"), json::value("linux"));
  EXPECT_EQ(s.call("focus_main_window"), json::value(nullptr));
}

TEST_F(WindowCommands, OptionsWindowOpensAtAPageOrIsSwitchedToIt) {
  s.write_settings(R"({"locale":"ar"})");
  EXPECT_EQ(s.call("open_options", json::object{{"page", "  "}}), json::value(nullptr));
  for (int i = 0; i < 500 && !s.host.window_exists("options"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto w = s.host.window("options");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->options.url, "pw://localhost/app/options.html") << "a blank page is none";
  EXPECT_EQ(w->title, "إعدادات Corvane");
  EXPECT_EQ(w->options.inner_size, (host::Size{980, 820}));
  EXPECT_EQ(w->options.min_inner_size, (host::Size{640, 480}));
  ASSERT_EQ(w->options.init_scripts.size(), 1u);
  EXPECT_NE(w->options.init_scripts[0].find("corvaneOS"), std::string::npos);
  EXPECT_FALSE(w->options.on_navigation("https://example.com/"));

  s.app->bus.subscribe_bus_webview("options");
  (void)s.call("open_options", json::object{{"page", " providers "}});
  EXPECT_EQ(app_commands("options"), std::vector<json::value>{json::value("page:providers")});
}

}  // namespace
}  // namespace cvn::shell
