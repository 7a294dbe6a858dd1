// Drawing plans: the time limit, points mapped from the latest screenshot,
// this program's own windows and the note on an old picture.
#include "os_tools/drawing_plan.hpp"

#include <gtest/gtest.h>

#include "os_tools/screenshots.hpp"
#include "platform/os/desktop_windows.hpp"
#include "rt/time.hpp"
#include "support/window_manager.hpp"

namespace cvn::os_tools {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTooLong =
    "it would take about 20 seconds at a hand's pace, and one call may take at most 20. Draw it in several "
    "system_draw calls, a few strokes each; for a path, give every call the same view and box so the parts line up.";

TEST(DrawingTime, TwentySecondsIsTheLastAccepted) {
  EXPECT_TRUE(check_drawing_time(20, kDrawingAdvice));
  const auto refused = check_drawing_time(20.01, kDrawingAdvice);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kTooLong);
  EXPECT_EQ(check_drawing_time(61.6, "Use fewer waypoints.").error(),
            "it would take about 62 seconds at a hand's pace, and one call may take at most 20. Use fewer waypoints.");
  EXPECT_DOUBLE_EQ(stroke_extra_seconds(true), 0.45);
  EXPECT_DOUBLE_EQ(stroke_extra_seconds(false), 0.1);
}

// The screenshot record is process-wide; each test sets or clears it.
class Planning : public ::testing::Test {
 protected:
  void SetUp() override { set_screenshot_clock(&clock_); }
  void TearDown() override {
    forget_screenshot_geometry();
    set_screenshot_clock(nullptr);
  }
  // A 1280 x 800 screen pictured at 640 x 400, taken now.
  void store_half_size_picture() {
    ScreenshotGeometry g;
    g.area_width = 1280;
    g.area_height = 800;
    g.image_width = 640;
    g.image_height = 400;
    g.taken_at = clock_.mono_now();
    store_screenshot_geometry(g);
  }
  rt::ManualClock clock_;
};

TEST_F(Planning, PointsMapFromThePictureAndBoundsStayInIt) {
  store_half_size_picture();
  clock_.advance(30s);
  auto plan = plan_drawing({{{{10, 20}, {60, 20}}, {{30, 40}}}, false, MouseButton::right});
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_TRUE(plan->from_screenshot);
  EXPECT_EQ(plan->strokes[0], (Stroke{{20, 40}, {120, 40}}));
  EXPECT_EQ(plan->strokes[1], (Stroke{{60, 80}}));
  EXPECT_EQ(plan->bounds.min_x, 10);
  EXPECT_EQ(plan->bounds.max_x, 60);
  EXPECT_EQ(plan->bounds.min_y, 20);
  EXPECT_EQ(plan->bounds.max_y, 40);
  EXPECT_EQ(plan->button, MouseButton::right);
  EXPECT_FALSE(plan->smooth);
  EXPECT_EQ(plan->age_note, "");

  forget_screenshot_geometry();
  auto raw = plan_drawing({{{{10, 20}, {60, 20}}}, true, MouseButton::left});
  ASSERT_TRUE(raw) << raw.error();
  EXPECT_FALSE(raw->from_screenshot);
  EXPECT_EQ(raw->strokes[0], (Stroke{{10, 20}, {60, 20}}));
}

TEST_F(Planning, RefusalsBeforeAnythingMoves) {
  store_half_size_picture();
  const auto outside = plan_drawing({{{{10, 10}}, {{20, 20}, {5000, 10}}}, true, MouseButton::left});
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().rfind("stroke 2 point 2: (5000, 10) is outside the last screenshot, which is 640x400", 0),
            0u)
      << outside.error();

  // Half a second a stroke: 42 strokes take 21 s before any length.
  std::vector<Stroke> many(42, Stroke{{100, 100}});
  const auto slow = plan_drawing({many, true, MouseButton::left});
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error(), "it would take about 21 seconds at a hand's pace, and one call may take at most 20. " +
                              std::string(kDrawingAdvice));

  // A long way at a hand's pace: 7 strokes of 2000 px.
  std::vector<Stroke> far(7, Stroke{{0, 0}, {600, 0}, {600, 390}, {0, 390}, {0, 0}});
  const auto long_way = plan_drawing({far, false, MouseButton::left});
  ASSERT_FALSE(long_way);
  EXPECT_EQ(long_way.error().rfind("it would take about ", 0), 0u) << long_way.error();
}

TEST_F(Planning, AnOldPictureAddsTheAgeNote) {
  store_half_size_picture();
  clock_.advance(95s);
  auto plan = plan_drawing({{{{10, 10}, {20, 10}}}, true, MouseButton::left});
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->age_note, " Note: that screenshot is 95 seconds old — take a new one if the screen has changed.");
}

TEST_F(Planning, APointOnThisProgramsOwnWindowIsRefused) {
  if (!os::display_available()) GTEST_SKIP() << "no display";
  auto own = test::OwnWindow::open("Own window");  // 200 x 120 at (600, 100)
  ASSERT_TRUE(own);
  const auto refused = plan_drawing({{{{560, 60}, {560, 70}}, {{700, 150}}}, false, MouseButton::left});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Screen (700, 150) is on this app's own window, which would receive the input. Move or minimise that "
            "window, take a new screenshot, and aim again.");
}

}  // namespace
}  // namespace cvn::os_tools
