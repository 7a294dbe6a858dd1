// Mouse gestures on the fixture window under a real lease: clicks, the
// double-click spacing, scrolling, drags with modifiers, drawings and their
// budget, the refusal of the program's own windows, and the person taking
// the mouse over mid-drag.
#include "os_tools/pointer_gestures.hpp"

#include <gtest/gtest.h>

#include <future>
#include <sstream>
#include <thread>

#include "desk/input_guard.hpp"
#include "os_tools/pointer_settings.hpp"
#include "support/leased_fixture.hpp"
#include "support/physical_pointer.hpp"
#include "support/window_manager.hpp"

namespace cvn::os_tools {
namespace {

using namespace std::chrono_literals;

struct PadEvent {
  std::string kind;  // press, move, release
  int x = 0, y = 0, button = 0;
  long time = 0;
  bool ctrl = false;
};

PadEvent parse_pad(const std::string& line) {
  std::istringstream in(line.substr(4));
  PadEvent e;
  in >> e.kind >> e.x >> e.y;
  if (e.kind != "move") in >> e.button >> e.time;
  std::string word;
  while (in >> word) e.ctrl = e.ctrl || word == "ctrl";
  return e;
}

class Gestures : public test::LeasedFixture {
 protected:
  std::optional<PadEvent> next_pad(const std::string& kind, std::chrono::milliseconds limit = 10s) {
    auto line = window_->wait_line("pad " + kind + " ", limit);
    if (!line) return std::nullopt;
    return parse_pad(*line);
  }
  // The pad's events up to and including the next release.
  std::vector<PadEvent> pad_until_release() {
    std::vector<PadEvent> out;
    while (auto line = window_->wait_line("pad ", 10s)) {
      out.push_back(parse_pad(*line));
      if (out.back().kind == "release") break;
    }
    return out;
  }
  static StopTest never() { return [] { return false; }; }
};

TEST_F(Gestures, AClickPressesTheButton) {
  const auto press = where("press");
  auto at = click_mouse(ScreenPoint{press.center_x(), press.center_y()}, MouseButton::left, 1);
  ASSERT_TRUE(at) << at.error();
  EXPECT_EQ(*at, (ScreenPoint{press.center_x(), press.center_y()}));
  EXPECT_TRUE(window_->wait_line("clicked press"));
  EXPECT_FALSE(os::pointer_button_down(1));
  EXPECT_TRUE(held_inputs().empty());
}

TEST_F(Gestures, TwoSingleClicksAtOneSpotAreSpacedPastTheDoubleClickTime) {
  const auto pad = where("pad");
  const ScreenPoint spot{pad.x + 40, pad.y + 40};
  ASSERT_TRUE(click_mouse(spot, MouseButton::left, 1));
  auto first = next_pad("press");
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(click_mouse(spot, MouseButton::left, 1));
  auto second = next_pad("press");
  ASSERT_TRUE(first && second);
  // The desktop's double-click time (400 ms without a desktop host) plus 50.
  EXPECT_GE(second->time - first->time, pointer_system_values().double_click_ms + 50);
}

TEST_F(Gestures, ADoubleClickAndTheOtherButtons) {
  const auto pad = where("pad");
  const ScreenPoint spot{pad.x + 100, pad.y + 50};
  ASSERT_TRUE(click_mouse(spot, MouseButton::left, 2));
  auto first = next_pad("press");
  auto second = next_pad("press");
  ASSERT_TRUE(first && second);
  // A hold of 85 ms and a pause of 75 ms lie between the two presses.
  EXPECT_GE(second->time - first->time, 160);
  EXPECT_EQ(second->x, spot.x);
  for (auto [button, x_button] : {std::pair{MouseButton::right, 3}, std::pair{MouseButton::middle, 2}}) {
    ASSERT_TRUE(click_mouse(ScreenPoint{pad.x + 250, pad.y + 50}, button, 1));
    auto press = next_pad("press");
    ASSERT_TRUE(press);
    EXPECT_EQ(press->button, x_button);
    auto release = next_pad("release");
    ASSERT_TRUE(release);
    EXPECT_EQ(release->button, x_button);
  }
  EXPECT_TRUE(held_inputs().empty());
}

TEST_F(Gestures, ScrollingMovesTheList) {
  const auto list = where("list");
  auto at = scroll_mouse(ScreenPoint{list.center_x(), list.center_y()}, 0, -3);
  ASSERT_TRUE(at) << at.error();
  auto line = window_->wait_line("scrolled ");
  ASSERT_TRUE(line);
  EXPECT_GT(std::stoi(line->substr(9)), 0);
}

TEST_F(Gestures, ADragHoldsTheModifierFromThePressOrFromTheDrag) {
  const auto pad = where("pad");
  for (auto at : {DragRequest::ModifiersAt::press, DragRequest::ModifiersAt::drag}) {
    DragRequest r;
    r.start = {pad.x + 30, pad.y + 30};
    r.waypoints = {{pad.x + 150, pad.y + 100}};
    r.end = {pad.x + 300, pad.y + 40};
    r.modifiers = {"ControlLeft"};
    r.modifiers_at = at;
    auto done = drag_mouse(r, never());
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(done->end, r.end);
    EXPECT_TRUE(done->guarded);
    auto events = pad_until_release();
    ASSERT_GE(events.size(), 3u);
    const PadEvent& press = events.front();
    const PadEvent& release = events.back();
    EXPECT_EQ(press.kind, "press");
    EXPECT_EQ(press.x, r.start.x);
    EXPECT_EQ(press.y, r.start.y);
    EXPECT_EQ(press.ctrl, at == DragRequest::ModifiersAt::press);
    EXPECT_EQ(release.kind, "release");
    EXPECT_EQ(release.x, r.end.x);
    EXPECT_EQ(release.y, r.end.y);
    EXPECT_TRUE(release.ctrl);
    // The carry passed near the waypoint.
    bool near_waypoint = false;
    for (const auto& e : events)
      near_waypoint = near_waypoint || (std::abs(e.x - r.waypoints[0].x) <= 3 && std::abs(e.y - r.waypoints[0].y) <= 3);
    EXPECT_TRUE(near_waypoint);
    EXPECT_TRUE(held_inputs().empty());
  }
}

TEST_F(Gestures, ThreeStrokesAreDrawnWithTheButtonHeld) {
  const auto pad = where("pad");
  const double x = pad.x, y = pad.y;
  const std::vector<Stroke> strokes = {
      {{x + 20, y + 20}, {x + 120, y + 20}},
      {{x + 20, y + 60}, {x + 70, y + 110}, {x + 120, y + 60}},
      {{x + 200, y + 30}, {x + 260, y + 30}, {x + 260, y + 100}},
  };
  auto drawn = draw_strokes(strokes, true, MouseButton::left, never(), 60s);
  ASSERT_TRUE(drawn) << drawn.error();
  EXPECT_EQ(drawn->strokes, 3u);
  EXPECT_TRUE(drawn->guarded);
  EXPECT_GT(drawn->points, 30u);
  for (const auto& s : strokes) {
    auto events = pad_until_release();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().kind, "press");
    EXPECT_EQ(events.front().x, static_cast<int>(s.front().x));
    EXPECT_EQ(events.back().x, static_cast<int>(s.back().x));
    EXPECT_EQ(events.back().y, static_cast<int>(s.back().y));
  }
}

TEST_F(Gestures, ADrawingStopsWhenItsTimeIsUsedUp) {
  const auto pad = where("pad");
  const double x = pad.x, y = pad.y;
  auto short_stroke = [&](double dx) { return Stroke{{x + dx, y + 30}, {x + dx + 30, y + 70}}; };
  // Six rows across the pad: over 2000 px, which the pen's top speed of
  // 360 px/s cannot cover in less than 5.5 s.
  Stroke long_stroke;
  for (int row = 0; row < 6; ++row) {
    const double from = row % 2 ? x + 360 : x + 20, to = row % 2 ? x + 20 : x + 360;
    long_stroke.push_back({from, y + 20 + 20 * row});
    long_stroke.push_back({to, y + 20 + 20 * row});
  }
  // The budget runs out during the third stroke: the two short ones take
  // well under it, the third ends well after it.
  const std::vector<Stroke> five = {short_stroke(20), short_stroke(80), long_stroke, short_stroke(200),
                                    short_stroke(260)};
  forget_last_click();
  auto drawn = draw_strokes(five, false, MouseButton::left, never(), 4500ms);
  ASSERT_FALSE(drawn);
  EXPECT_EQ(drawn.error(),
            "Stopped: the drawing used up its time after 3 of 5 strokes, all drawn in full. Draw the rest in another "
            "call.");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(pad_until_release().back().kind, "release");
  EXPECT_FALSE(window_->wait_line("pad press", 300ms));
}

TEST_F(Gestures, APathOverThisProgramsWindowIsRefusedBeforeAnythingMoves) {
  auto own = test::OwnWindow::open("Own window");  // 200 x 120 at (600, 100)
  ASSERT_TRUE(own);
  ASSERT_TRUE(move_mouse(550, 400));
  DragRequest r;
  r.start = {550, 160};
  r.end = {850, 160};
  auto refused = drag_mouse(r, never());
  ASSERT_FALSE(refused);  // the path resampled at 8 px first meets the window at x = 606
  EXPECT_EQ(refused.error(),
            "Screen (606, 160) is on this app's own window, which would receive the input. Move or minimise that "
            "window, take a new screenshot, and aim again.");
  EXPECT_EQ(read_cursor_position(), (ScreenPoint{550, 400}));
  auto drawing = draw_strokes({{{700, 90}, {700, 300}}}, false, MouseButton::left, never(), 60s);
  ASSERT_FALSE(drawing);
    EXPECT_EQ(drawing.error().rfind("Screen (700, 101) is on this app's own window", 0), 0u) << drawing.error();
  EXPECT_EQ(read_cursor_position(), (ScreenPoint{550, 400}));
}

TEST_F(Gestures, AHandOnTheMouseStopsTheDragAndTheLoadIsCarriedBack) {
  auto hand = test::PhysicalPointer::open();
  if (!hand) GTEST_SKIP() << "no pointer device besides XTest's";
  const auto pad = where("pad");
  DragRequest r;
  r.start = {pad.x + 40, pad.y + 40};
  r.end = {pad.x + 300, pad.y + 100};
  r.hold_ms = 3000;  // the hand comes while the button is held
  testing::internal::CaptureStderr();
  auto drag = std::async(std::launch::async, [&] {
    auto lease = install_thread_lease(lease_);
    return drag_mouse(r, [] { return false; });
  });
  auto press = next_pad("press");
  ASSERT_TRUE(press);
  for (int i = 0; i < 6; ++i) hand->move(900, 500 + 10 * i);
  auto done = drag.get();
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(),
            "Stopped: someone moved the mouse. What was picked up was carried back to where it started and let go "
            "there; take a screenshot to check nothing was dropped.");
  auto release = next_pad("release");
  ASSERT_TRUE(release);
  EXPECT_EQ(release->x, r.start.x);
  EXPECT_EQ(release->y, r.start.y);
  EXPECT_NE(log.find("[guard] gesture stopped by a hand on the mouse: "), std::string::npos) << log;
  EXPECT_NE(log.find("moves no echo explained, the last:"), std::string::npos) << log;
  EXPECT_FALSE(os::pointer_button_down(1));
}

TEST_F(Gestures, AFinishedGestureWritesItsLineOnlyWhenTraced) {
  ::unsetenv("CVN_GUARD_TRACE");
  testing::internal::CaptureStderr();
  ASSERT_TRUE(move_mouse(300, 600));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.find("[guard]"), std::string::npos) << log;

  ::setenv("CVN_GUARD_TRACE", "1", 1);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(move_mouse(700, 650));
  log = testing::internal::GetCapturedStderr();
  ::unsetenv("CVN_GUARD_TRACE");
  EXPECT_NE(log.find("[guard] gesture finished: "), std::string::npos) << log;
  EXPECT_NE(log.find(" moves sent, "), std::string::npos) << log;
  EXPECT_NE(log.find(" echoes swallowed; no move went unexplained"), std::string::npos) << log;
}

TEST_F(Gestures, WithoutAGuardTheDragRunsAndSaysSo) {
  desk::set_guard_timings({50, 4000, 0});  // no time to wait for the guard's reply
  const auto pad = where("pad");
  DragRequest r;
  r.start = {pad.x + 40, pad.y + 40};
  r.end = {pad.x + 140, pad.y + 40};
  testing::internal::CaptureStderr();
  auto done = drag_mouse(r, [] { return false; });
  const std::string log = testing::internal::GetCapturedStderr();
  desk::set_guard_timings({});
  ASSERT_TRUE(done) << done.error();
  EXPECT_FALSE(done->guarded);
  EXPECT_EQ(log.find("[guard] gesture"), std::string::npos) << log;
  auto events = pad_until_release();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().x, r.end.x);
}

TEST_F(Gestures, TheRunsStopEndsADragAtItsNextStep) {
  const auto pad = where("pad");
  DragRequest r;
  r.start = {pad.x + 40, pad.y + 40};
  r.end = {pad.x + 300, pad.y + 40};
  r.hold_ms = 2000;
  std::atomic<bool> stopped{false};
  auto drag = std::async(std::launch::async, [&] {
    auto lease = install_thread_lease(lease_);
    return drag_mouse(r, [&] { return stopped.load(); });
  });
  ASSERT_TRUE(next_pad("press"));
  stopped = true;
  auto done = drag.get();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().rfind("Stopped: the run was stopped. What was picked up was carried back", 0), 0u)
      << done.error();
  auto release = next_pad("release");
  ASSERT_TRUE(release);
  EXPECT_EQ(release->x, r.start.x);
}

}  // namespace
}  // namespace cvn::os_tools
