// Path data, smoothing and pen timing.
#include "os_tools/stroke_geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

namespace cvn::os_tools {
namespace {

constexpr double kCorner = std::numbers::pi / 3;

TEST(PathData, ReadsStrokes) {
  const struct {
    const char* path;
    std::vector<Stroke> strokes;
  } cases[] = {
      {"M 10 10 L 50 50", {{{10, 10}, {50, 50}}}},
      {"M0,0 10,0 10,10", {{{0, 0}, {10, 0}, {10, 10}}}},
      {"m 1 1 2 2", {{{1, 1}, {3, 3}}}},
      {"M10-5L.5.5", {{{10, -5}, {0.5, 0.5}}}},
      {"M 0 0 h 10 v 10 h -10 z", {{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}}},
      {"M 0 0 H 4 V 3 M 9 9 l 1 0 Z L 1 1", {{{0, 0}, {4, 0}, {4, 3}}, {{9, 9}, {10, 9}, {9, 9}}, {{9, 9}, {1, 1}}}},
      {"M 0 0 L 1e2 0", {{{0, 0}, {100, 0}}}},
      {"M 0 0 L 1E+1 +2", {{{0, 0}, {10, 2}}}},
      {"M 5 5 M 6 6 L 7 7", {{{6, 6}, {7, 7}}}},
  };
  for (const auto& c : cases) {
    auto got = parse_path_data(c.path, 0.25);
    ASSERT_TRUE(got) << c.path << ": " << got.error();
    EXPECT_EQ(*got, c.strokes) << c.path;
  }
}

TEST(PathData, RefusesWithASentence) {
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {"M 10 10", "The path draws nothing: it needs a line or a curve after its M."},
      {"M 0 0 A 10 10 0 1 1 0 0", "The path draws nothing: it needs a line or a curve after its M."},
      {"L 5 5", "A path starts with M (move to), like M 10 10 L 50 50."},
      {"10 10", "The path needs a command letter such as M, L, C or Z at character 1 (near \"10 10\")."},
      {"M 0 0 L 1e7 0", "The path needs a number no larger than a million at character 9 (near \"1e7 0\")."},
      {"M 0 0 L 1e999 0", "The path needs a number no larger than a million at character 9 (near \"1e999 0\")."},
      {"M 0 0 Z 5 5", "The path needs a command letter such as M, L, C or Z at character 9 (near \"5 5\")."},
      {"M 0 0 L 5 x", "The path needs a number at character 11 (near \"x\")."},
      {"M 0 0 L 5", "The path needs a number at its end."},
      {"M 0 0 L 5,\t", "The path needs a number at its end."},
      {"M 0 1e L 5 5", "e is not a path command; use M, L, H, V, C, S, Q, T, A or Z."},
      {"M 0 0 A 5 5 0 2 1 3 3", "The path needs an arc flag, 0 or 1 at character 15 (near \"2 1 3 3\")."},
      {"M 0 0 ? 1", "The path needs a command letter or a number at character 7 (near \"? 1\")."},
      {"M 0 0 L 1 1 \"\\\n0123456789", "The path needs a command letter or a number at character 13 (near \"\\\"\\\\\\n012345678\")."},
      {"M 0 0\vL 1 1", "The path needs a command letter or a number at character 6 (near \"\\u{b}L 1 1\")."},
      {std::string("M0 0 L") + std::string(20000, '1'), "That path is too long (20006 characters; at most 20000). Draw it in several calls."},
  };
  for (const auto& c : cases) {
    auto got = parse_path_data(c.path, 0.25);
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error(), c.error) << c.path;
  }
}

TEST(PathData, LimitsThePointsAndStrokes) {
  std::string many = "M0 0";
  for (int i = 0; i < 501; ++i) many += "M0 0L1 1";
  auto strokes = parse_path_data(many, 0.25);
  ASSERT_FALSE(strokes);
  EXPECT_EQ(strokes.error(), "That drawing lifts the pen 501 times; at most 500 strokes in one call.");
  // Each curve is capped at 1000 pieces; 51 of them pass 50000 points.
  std::string detailed = "M0 0 C0 900000 900000 -900000 900000 0";
  auto one = parse_path_data(detailed, 0.25);
  ASSERT_TRUE(one);
  EXPECT_EQ((*one)[0].size(), 1001u);
  for (int i = 0; i < 50; ++i) detailed += " 0 900000 900000 -900000 900000 0";
  auto too = parse_path_data(detailed, 0.25);
  ASSERT_FALSE(too);
  EXPECT_EQ(too.error(),
            "That drawing is too detailed: more than 50000 points. Draw it in several calls, or with fewer, larger "
            "curves.");
}

TEST(PathData, FlattensCurvesByTheTolerance) {
  // |p0 - 2p1 + p2| = 200: ceil(sqrt(200 / (4 t))) chords.
  const struct {
    double tolerance;
    std::size_t points;
    double middle_y;  // of the point in the middle of the list
  } cases[] = {{0.25, 16, 49.78}, {0, 16, 49.78}, {-3, 16, 49.78}, {std::nan(""), 16, 49.78}, {2, 6, 48}, {1e9, 2, 0}};
  for (const auto& c : cases) {
    auto got = parse_path_data("M 0 0 Q 50 100 100 0", c.tolerance);
    ASSERT_TRUE(got);
    ASSERT_EQ((*got)[0].size(), c.points) << c.tolerance;
    EXPECT_EQ((*got)[0].back(), (StrokePoint{100, 0}));
    EXPECT_NEAR((*got)[0][c.points / 2].y, c.middle_y, 0.01) << c.tolerance;
  }
  // A smooth continuation mirrors the previous control point.
  auto s = parse_path_data("M 0 0 C 0 10 10 10 10 0 S 20 -10 20 0", 0.25);
  ASSERT_TRUE(s);
  double lowest = 0;
  for (const auto& p : (*s)[0]) lowest = std::min(lowest, p.y);
  EXPECT_LT(lowest, -5);
}

TEST(PathData, AnArcTooSmallForItsEndsIsScaledToAHalfEllipse) {
  auto got = parse_path_data("M 0 0 A 1 1 0 0 1 100 0", 0.25);
  ASSERT_TRUE(got);
  const Stroke& s = (*got)[0];
  ASSERT_GT(s.size(), 10u);
  EXPECT_EQ(s.back(), (StrokePoint{100, 0}));
  double furthest = 0;
  for (const auto& p : s) {
    EXPECT_NEAR(std::hypot(p.x - 50, p.y), 50, 1e-6);
    furthest = std::max(furthest, std::abs(p.y));
  }
  EXPECT_NEAR(furthest, 50, 0.5);
  // The sweep flag picks the side.
  auto other = parse_path_data("M 0 0 A 1 1 0 0 0 100 0", 0.25);
  ASSERT_TRUE(other);
  EXPECT_LT(s[s.size() / 2].y * (*other)[0][(*other)[0].size() / 2].y, 0);
}

TEST(Smoothing, KeepsCornersSharpAndClosesACircleWithoutAKink) {
  const Stroke square{{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}};
  EXPECT_EQ(smooth_stroke(square, kCorner, 2), square);
  EXPECT_EQ(smooth_stroke({{1, 1}, {1, 1}, {5, 5}}, kCorner, 2), (Stroke{{1, 1}, {5, 5}}));

  Stroke circle;
  for (int i = 0; i <= 24; ++i) {
    const double a = 2 * std::numbers::pi * (i % 24) / 24;
    circle.push_back({100 + 50 * std::cos(a), 100 + 50 * std::sin(a)});
  }
  const Stroke smooth = smooth_stroke(circle, kCorner, 2);
  EXPECT_GT(smooth.size(), 100u);
  EXPECT_EQ(smooth.front(), circle.front());
  EXPECT_EQ(smooth.back(), circle.back());
  double sharpest = 0;
  auto turn = [](StrokePoint a, StrokePoint b, StrokePoint c) {
    const double ux = b.x - a.x, uy = b.y - a.y, vx = c.x - b.x, vy = c.y - b.y;
    return std::atan2(std::abs(ux * vy - uy * vx), ux * vx + uy * vy);
  };
  for (std::size_t i = 1; i + 1 < smooth.size(); ++i) {
    EXPECT_NEAR(std::hypot(smooth[i].x - 100, smooth[i].y - 100), 50, 0.5);
    sharpest = std::max(sharpest, turn(smooth[i - 1], smooth[i], smooth[i + 1]));
  }
  // Across the join, too.
  sharpest = std::max(sharpest, turn(smooth[smooth.size() - 2], smooth[0], smooth[1]));
  EXPECT_LT(sharpest, 0.1);
}

double step_speed(const Stroke& out, std::size_t i, double tick) {
  return std::hypot(out[i].x - out[i - 1].x, out[i].y - out[i - 1].y) / tick;
}

TEST(PenTiming, AStraightLineStartsAndEndsSlowAndNeverExceedsTheTopSpeed) {
  const PenProfile pen = pen_profile_for_refresh(60);
  const Stroke out = pace_stroke({{0, 0}, {100, 0}}, pen);
  ASSERT_GT(out.size(), 30u);
  EXPECT_EQ(out.back(), (StrokePoint{100, 0}));
  // From 15 px/s at the ends, a tick covers a little more as the pen speeds up.
  EXPECT_LT(std::hypot(out[0].x, out[0].y) / pen.tick, 50);
  EXPECT_LT(step_speed(out, out.size() - 1, pen.tick), 50);
  double top = 0;
  for (std::size_t i = 1; i < out.size(); ++i) top = std::max(top, step_speed(out, i, pen.tick));
  EXPECT_LE(top, 360 + 1e-6);
  EXPECT_GT(top, 300);
}

TEST(PenTiming, ACornerIsSlowedAndDwelledOn) {
  const PenProfile pen = pen_profile_for_refresh(60);  // 48 positions a second: a dwell of 6 ticks
  const Stroke out = pace_stroke({{0, 0}, {100, 0}, {100, 100}}, pen);
  std::size_t at_corner = 0, longest = 0, first = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] == StrokePoint{100, 0}) {
      if (at_corner++ == 0) first = i;
      longest = std::max(longest, at_corner);
    } else {
      at_corner = 0;
    }
  }
  EXPECT_GE(longest, 6u);
  EXPECT_LE(longest, 7u);
  ASSERT_GT(first, 0u);
  // Braking to 40 px/s at the corner (the last tick averages the last pixel).
  EXPECT_LE(step_speed(out, first, pen.tick), 70);
  double top = 0;
  for (std::size_t i = 1; i < out.size(); ++i) top = std::max(top, step_speed(out, i, pen.tick));
  EXPECT_GT(top, 300);
  EXPECT_TRUE(pace_stroke({}, pen).empty());
  EXPECT_EQ(pace_stroke({{3, 4}, {3, 4}}, pen), (Stroke{{3, 4}}));
  // A refresh rate that cannot be read counts as 60 Hz; the rate is clamped.
  EXPECT_DOUBLE_EQ(pen_profile_for_refresh(std::nan("")).event_rate, 48);
  EXPECT_DOUBLE_EQ(pen_profile_for_refresh(1000).event_rate, 192);
  EXPECT_DOUBLE_EQ(pen_profile_for_refresh(5).event_rate, 16);
}

TEST(StrokeBounds, SkipsNaNAndStartsEmpty) {
  auto b = stroke_bounds({{{1, std::nan("")}, {-2, 5}}, {{7, -3}}});
  EXPECT_EQ(b.min_x, -2);
  EXPECT_EQ(b.max_x, 7);
  EXPECT_EQ(b.min_y, -3);
  EXPECT_EQ(b.max_y, 5);
  auto none = stroke_bounds({});
  EXPECT_TRUE(std::isinf(none.min_x) && none.min_x > 0);
  EXPECT_TRUE(std::isinf(none.max_y) && none.max_y < 0);
  EXPECT_DOUBLE_EQ(polyline_length({{0, 0}, {3, 4}, {3, 10}}), 11);
}

}  // namespace
}  // namespace cvn::os_tools
