// Glide and drag paths, resampling, the drift note and the guard's heartbeat.
#include "os_tools/pointer_paths.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "os_tools/gesture_guard.hpp"

namespace cvn::os_tools {
namespace {

TEST(GlidePath, StepsFollowTheDistanceAndEndOnTheTarget) {
  const struct {
    ScreenPoint to;
    std::size_t steps;
  } cases[] = {{{10, 0}, 15}, {{100, 0}, 46}, {{1000, 0}, 98}, {{0, -3000}, 119}, {{0, 0}, 1}};
  for (const auto& c : cases) {
    auto path = plan_glide_path({0, 0}, c.to);
    EXPECT_EQ(path.size(), c.steps) << c.to.x << "," << c.to.y;
    EXPECT_EQ(path.back(), c.to);
  }
}

TEST(GlidePath, ALongMoveAimsShortThenCorrects) {
  const auto path = plan_glide_path({0, 0}, {1000, 0});
  const double n = static_cast<double>(path.size());
  int closest_before_correction = 0;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    const double m = (i + 1) / n;
    EXPECT_LE(path[i].x, 1000) << i;
    if (m <= 0.7) {
      EXPECT_LE(path[i].x, 960) << i;  // 40 px short
      closest_before_correction = std::max(closest_before_correction, path[i].x);
    }
  }
  EXPECT_GE(closest_before_correction, 950);
  // A short move has no undershoot: it reaches close before the end.
  const auto shorter = plan_glide_path({0, 0}, {100, 0});
  EXPECT_GE(shorter[shorter.size() - 2].x, 99);
}

TEST(GlidePath, TheBowSideDependsOnTheEndPoints) {
  const auto odd = plan_glide_path({0, 0}, {100, 1});
  const auto even = plan_glide_path({0, 0}, {100, 2});
  ASSERT_EQ(odd.size(), even.size());
  const std::size_t mid = odd.size() / 2;
  EXPECT_LT(odd[mid].y, 0);
  EXPECT_GT(even[mid].y, 2);
  // The same move twice takes the same path.
  EXPECT_EQ(plan_glide_path({3, 4}, {500, 600}), plan_glide_path({3, 4}, {500, 600}));
}

TEST(MousePath, StepsAndEnds) {
  const struct {
    ScreenPoint to;
    std::size_t steps;
  } cases[] = {{{100, 0}, 31}, {{2000, 0}, 150}, {{0, 0}, 1}, {{480, 640}, 125}};
  for (const auto& c : cases) {
    auto path = plan_mouse_path({0, 0}, c.to);
    EXPECT_EQ(path.size(), c.steps) << c.to.x;
    EXPECT_EQ(path.back(), c.to);
    for (std::size_t i = 1; i < path.size(); ++i) EXPECT_GE(path[i].x, path[i - 1].x);
  }
}

TEST(Resample, PointsAtTheSpacing) {
  using P = std::vector<ScreenPoint>;
  const struct {
    P input;
    double spacing;
    P expected;
  } cases[] = {
      {{{0, 0}, {20, 0}}, 8, {{0, 0}, {8, 0}, {16, 0}, {20, 0}}},
      {{{0, 0}, {20, 0}}, 0, {{0, 0}, {8, 0}, {16, 0}, {20, 0}}},
      {{{0, 0}, {20, 0}}, std::nan(""), {{0, 0}, {8, 0}, {16, 0}, {20, 0}}},
      {{{0, 0}, {16, 0}}, 8, {{0, 0}, {8, 0}, {16, 0}}},
      {{{0, 0}, {5, 0}, {5, 0}, {5, 7}}, 4, {{0, 0}, {4, 0}, {5, 3}, {5, 7}}},
      {{{7, 7}}, 8, {{7, 7}}},
      {{}, 8, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(resample_stroke(c.input, c.spacing), c.expected) << c.spacing;
}

TEST(PointerDrift, NotedBeyondOnePixel) {
  EXPECT_EQ(describe_pointer_drift({10, 10}, {11, 9}), "");
  EXPECT_EQ(describe_pointer_drift({10, 10}, {12, 10}),
            " The pointer settled at screen (12, 10) rather than the target — something moved it, or that spot is "
            "off the screen.");
  EXPECT_EQ(round_saturated(2.5), 3);
  EXPECT_EQ(round_saturated(-2.5), -3);
  EXPECT_EQ(round_saturated(1e12), INT32_MAX);
  EXPECT_EQ(round_saturated(std::nan("")), 0);
}

TEST(GuardHeartbeat, LostWhenManyMovesGoUnheardForASecond) {
  const struct {
    std::uint32_t moves;
    std::uint64_t heard;
    std::int64_t at;
    bool lost;
  } cases[] = {
      {30, 0, 1001, true},   // 30 moves, none heard for over a second
      {25, 0, 1000, true},
      {20, 0, 5000, false},  // too few moves to tell
      {30, 0, 999, false},   // not a second yet
      {30, 1, 5000, false},  // the hook heard one: the count starts again
  };
  for (const auto& c : cases) {
    Heartbeat hb;
    for (std::uint32_t i = 0; i < c.moves; ++i) hb.move_sent();
    EXPECT_EQ(hb.lost(c.heard, c.at), c.lost) << c.moves << " " << c.heard << " " << c.at;
  }
  Heartbeat hb;
  for (int i = 0; i < 30; ++i) hb.move_sent();
  EXPECT_FALSE(hb.lost(4, 800));   // heard: changed at 800
  for (int i = 0; i < 30; ++i) hb.move_sent();
  EXPECT_FALSE(hb.lost(4, 1700));  // less than a second since the change
  EXPECT_TRUE(hb.lost(4, 1800));
}

}  // namespace
}  // namespace cvn::os_tools
