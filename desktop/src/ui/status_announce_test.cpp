#include "ui/status_announce.hpp"

#include <gtest/gtest.h>

#include "support/shell_app.hpp"

namespace cvn::ui {
namespace {

namespace json = boost::json;

TEST(DesktopControlStatus, OnlyTheStripMayAskAndItsHeartbeatIsTouched) {
  shell::test::ShellApp s;
  register_status_commands(s.table);
  auto readers = std::make_shared<DesktopControlReaders>();
  int beats = 0;
  readers->touch_heartbeat = [&] { ++beats; };
  s.host.states().manage(readers);

  for (const char* label : {"main", "sidebar", "desktop-control2"}) {
    auto r = s.call("desktop_control_status", json::object{}, label);
    ASSERT_FALSE(r) << label;
    EXPECT_EQ(r.error(), "Trusted desktop control strip only.");
  }
  EXPECT_EQ(beats, 0);

  s.write_settings(R"({"locale":"de"})");
  auto idle = s.call("desktop_control_status", json::object{}, "desktop-control");
  ASSERT_TRUE(idle) << idle.error();
  EXPECT_EQ(*idle, json::parse(R"({"active":null,"allowed":[],"paused":[],"locale":"de"})"));
  EXPECT_EQ(beats, 1);

  const auto started = std::chrono::steady_clock::now() - std::chrono::milliseconds(2500);
  readers->read_active = [&] { return DesktopControlSession{"run-1", "Filing", 7, started}; };
  readers->list_allowed = [] { return std::vector<std::pair<std::string, std::string>>{{"run-1", "Filing"}}; };
  readers->list_paused = [] { return std::vector<std::string>{"run-2"}; };
  auto busy = s.call("desktop_control_status", json::object{{"task", "run-1"}}, "desktop-control");
  ASSERT_TRUE(busy) << busy.error();
  EXPECT_EQ(*busy, json::parse(R"({"active":{"task":"run-1","label":"Filing","generation":7,"seconds":2},
      "allowed":[{"task":"run-1","label":"Filing"}],"paused":["run-2"],"locale":"de"})"));
}

TEST(DesktopControlStatus, UnmeasurableStartCountsAsZeroSeconds) {
  const auto now = std::chrono::steady_clock::now();
  auto a = build_desktop_control_status(DesktopControlSession{"t", "l", 1, std::nullopt}, {}, {}, UiLanguage::english, now);
  EXPECT_EQ(a.at("active").at("seconds"), 0);
  auto b = build_desktop_control_status(DesktopControlSession{"t", "l", 1, now + std::chrono::seconds(5)}, {}, {},
                                        UiLanguage::arabic, now);
  EXPECT_EQ(b.at("active").at("seconds"), 0);
  EXPECT_EQ(b.at("locale"), "ar");
}

TEST(PluginInspection, BroadcastsItsPhase) {
  shell::test::ShellApp s;
  report_plugin_inspection(s.app->bus, "i-1", InspectionPhase::initialize, true);
  auto events = s.events("sidebar");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "plugins-inspect");
  auto p = events[0].second.as_object();
  p.erase("seq");
  EXPECT_EQ(json::value(p), json::parse(R"({"inspectId":"i-1","phase":"initialize","download":true})"));
}

}  // namespace
}  // namespace cvn::ui
