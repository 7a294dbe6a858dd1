#include "desk/desktop_control.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>

#include "platform/host/headless/headless_host.hpp"

namespace cvn::desk {
namespace {

struct DesktopControl : ::testing::Test {
  void SetUp() override { reset_desktop_control_state(); }
  void TearDown() override { reset_desktop_control_state(); }
};

TEST_F(DesktopControl, TheBarStaysOnCloseAndTheShortcutTakesControlBackOnPress) {
  host::HeadlessHost host;
  std::atomic<int> taken_back{0};
  std::promise<void> watchdog_ran;
  ASSERT_TRUE(create_desktop_control_window(
      host, {[&] { ++taken_back; }, [&] { watchdog_ran.set_value(); }}));
  EXPECT_EQ(watchdog_ran.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);

  auto bar = host.window("desktop-control");
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->options.url, "pw://localhost/app/desktop-control.html");
  EXPECT_EQ(bar->options.title, "Corvane desktop control");
  EXPECT_EQ(bar->options.inner_size, (host::Size{560, 150}));
  EXPECT_FALSE(bar->options.resizable);
  EXPECT_FALSE(bar->options.decorations);
  EXPECT_TRUE(bar->options.always_on_top);
  EXPECT_FALSE(bar->options.visible);
  EXPECT_FALSE(bar->options.focused);

  EXPECT_EQ(host.fire_close_request("desktop-control"), Result<host::CloseAction>(host::CloseAction::cancel));
  EXPECT_TRUE(host.window("desktop-control"));
  EXPECT_EQ(taken_back, 1);

  EXPECT_TRUE(emergency_shortcut_ready());
  EXPECT_TRUE(host.fire_shortcut("CmdOrCtrl+Alt+Shift+F12", host::KeyState::pressed));
  EXPECT_EQ(taken_back, 2);
  EXPECT_TRUE(host.fire_shortcut("CmdOrCtrl+Alt+Shift+F12", host::KeyState::released));
  EXPECT_EQ(taken_back, 2);
}

TEST_F(DesktopControl, TheBarsPageIsMadeOnItsFirstShowAndKept) {
  host::HeadlessHost host;
  ASSERT_TRUE(create_desktop_control_window(host, {}));
  ASSERT_TRUE(host.window_exists("desktop-control"));
  EXPECT_FALSE(host.webview_exists("desktop-control")) << "no web view before the bar is needed";
  // What addresses the label before the page exists answers at once.
  EXPECT_TRUE(host.set_always_on_top("desktop-control", true));
  EXPECT_TRUE(host.set_position("desktop-control", {100, 0}));
  EXPECT_EQ(host.inner_size("desktop-control"), Result<host::Size>(host::Size{560, 150}));
  EXPECT_EQ(host.is_visible("desktop-control"), Result<bool>(false));
  EXPECT_TRUE(host.hide("desktop-control"));
  EXPECT_FALSE(host.webview_exists("desktop-control"));

  ASSERT_TRUE(host.show("desktop-control"));
  ASSERT_TRUE(host.webview("desktop-control"));
  EXPECT_EQ(host.webview("desktop-control")->url, "pw://localhost/app/desktop-control.html");
  ASSERT_TRUE(host.emit_to("desktop-control", "desktop-control-changed", nullptr));
  ASSERT_TRUE(host.hide("desktop-control"));
  ASSERT_TRUE(host.show("desktop-control"));
  auto views = host.webview_labels();
  EXPECT_EQ(std::count(views.begin(), views.end(), "desktop-control"), 1);
  EXPECT_EQ(host.webview("desktop-control")->events.size(), 1u) << "the same view, not a new one";
}

TEST_F(DesktopControl, ControlIsActiveOnlyWhileTheBarPollsAndTheShortcutIsRegistered) {
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  set_desktop_control_clock([&] { return now; });
  EXPECT_FALSE(desktop_session_active()) << "no shortcut, no poll yet";

  host::HeadlessHost host;
  ASSERT_TRUE(create_desktop_control_window(host, {}));
  EXPECT_FALSE(desktop_session_active()) << "the bar has not polled yet";
  touch_desktop_control_heartbeat();
  EXPECT_TRUE(desktop_session_active());
  now += std::chrono::milliseconds(3999);
  EXPECT_TRUE(desktop_session_active());
  now += std::chrono::milliseconds(1);
  EXPECT_FALSE(desktop_session_active()) << "the bar stopped polling 4 s ago";
  touch_desktop_control_heartbeat();
  EXPECT_TRUE(desktop_session_active());
}

TEST_F(DesktopControl, RunningLightGetsTheMainWindowsHandleOrNone) {
  host::HeadlessHost host;
  std::promise<std::optional<std::uint64_t>> got;
  ASSERT_TRUE(start_running_light(host, [&](std::optional<std::uint64_t> h) { got.set_value(h); }));
  EXPECT_EQ(got.get_future().get(), std::nullopt);

  ASSERT_TRUE(host.create_window({.label = "main"}));
  std::promise<std::optional<std::uint64_t>> got2;
  ASSERT_TRUE(start_running_light(host, [&](std::optional<std::uint64_t> h) { got2.set_value(h); }));
  auto handle = got2.get_future().get();
  ASSERT_TRUE(handle);
  EXPECT_EQ(*handle, *host.native_handle("main"));
}

}  // namespace
}  // namespace cvn::desk
