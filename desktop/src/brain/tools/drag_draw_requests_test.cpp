// Reading drag and draw calls: each argument's default, limit and refusal
// sentence, the time a drag would take, and paths fitted into their box.
#include "brain/tools/drag_draw_requests.hpp"

#include <gtest/gtest.h>

#include "os_tools/screenshots.hpp"
#include "platform/os/desktop_windows.hpp"
#include "support/json_literal.hpp"

namespace cvn::tools {
namespace {

using cvn::test::J;

TEST(DragRequest, ReadsDefaultsAndRefusesWithItsSentences) {
  auto plain = parse_drag_request(J(R"({"x":1,"y":2,"to_x":3,"to_y":4})"));
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->button, MouseButton::left);
  EXPECT_EQ(plain->hold_ms, 250u);
  EXPECT_EQ(plain->hover_ms, 400u);
  EXPECT_FALSE(plain->modifiers_at_press);
  EXPECT_TRUE(plain->waypoints.empty());

  auto full = parse_drag_request(J(R"({"x":1,"y":2,"to_x":3,"to_y":4,"button":" Right ","modifiers":"Ctrl+shift++ctrl",
      "modifiers_at":"press","hold_ms":9000,"hover_ms":-5,"path":[[5,6],{"x":1,"y":2}]})"));
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->button, MouseButton::right);
  EXPECT_EQ(full->modifiers, (std::vector<std::string>{"ControlLeft", "ShiftLeft"}));
  EXPECT_TRUE(full->modifiers_at_press);
  EXPECT_EQ(full->hold_ms, 5000u);
  EXPECT_EQ(full->hover_ms, 0u);
  ASSERT_EQ(full->waypoints.size(), 2u);
  EXPECT_EQ(full->waypoints[1], (StrokePoint{1, 2}));

  std::string fifty_one = "[";
  for (int i = 0; i < 51; ++i) fifty_one += std::string(i ? "," : "") + "[1,1]";
  fifty_one += "]";
  const std::string base = R"("x":1,"y":2,"to_x":3,"to_y":4)";
  struct Row {
    std::string args, error;
  };
  const Row rows[] = {
      {R"({"x":1,"y":2,"to_x":3,"to_y":"4"})",
       "system_drag needs x, y, to_x and to_y as numbers — pixels of the latest screenshot_desktop image, where to "
       "press and where to release."},
      {"{" + base + R"(,"path":{"x":1}})", "path is a list of waypoints, like [[400, 300], [420, 500]]."},
      {"{" + base + R"(,"path":)" + fifty_one + "}", "path has 51 waypoints; at most 50."},
      {"{" + base + R"(,"path":[[1,1],[1,2,3]]})", "path waypoint 2 is not an [x, y] pair of numbers, like [400, 300]."},
      {"{" + base + R"(,"button":3})", "button is \"left\", \"right\" or \"middle\", not 3."},
      {"{" + base + R"(,"button":"top"})", "button is \"left\", \"right\" or \"middle\", not \"top\"."},
      {"{" + base + R"(,"modifiers":["win"]})", "modifiers can hold ctrl, shift and alt, not \"win\"."},
      {"{" + base + R"(,"modifiers":[1]})", "modifiers is a list of key names, like [\"ctrl\"]."},
      {"{" + base + R"(,"modifiers":7})", "modifiers is a list of key names, like [\"ctrl\"]."},
      {"{" + base + R"(,"modifiers_at":"later"})", "modifiers_at is \"drag\" or \"press\", not \"later\"."},
      {"{" + base + R"(,"hold_ms":"100"})", "hold_ms is a number of milliseconds, from 0 to 5000."},
      {"{" + base + R"(,"hover_ms":true})", "hover_ms is a number of milliseconds, from 0 to 5000."},
  };
  for (const auto& row : rows) {
    auto r = parse_drag_request(J(row.args));
    ASSERT_FALSE(r) << row.args;
    EXPECT_EQ(r.error(), row.error);
  }
}

TEST(DragRequest, TheTimeEstimateFollowsTheGesture) {
  DragRequest r;
  // approach 10 points, a 100-point leg, default hold and hover, local.
  const double local = estimate_drag_seconds(r, {10, {100}, false});
  EXPECT_NEAR(local, 0.08 + 0.15 + 0.07 + 0.25 + 0.28 + 0.8 + 0.16 + 0.38 + 0.35, 1e-9);
  r.modifiers = {"ShiftLeft"};
  EXPECT_NEAR(estimate_drag_seconds(r, {10, {100}, true}) - local, 0.06 + 0.18 + 0.35, 1e-9);
}

TEST(DragRequest, APlanTooSlowForOneCallIsRefused) {
  if (!os::display_available()) GTEST_SKIP() << "no display";
  os_tools::forget_screenshot_geometry();
  std::string path = "[";
  for (int i = 0; i < 50; ++i) path += std::string(i ? "," : "") + (i % 2 ? "[10,10]" : "[600,500]");
  path += "]";
  auto r = parse_drag_request(J(R"({"x":10,"y":10,"to_x":20,"to_y":20,"hold_ms":5000,"hover_ms":5000,"path":)" + path + "}"));
  ASSERT_TRUE(r) << r.error();
  auto plan = plan_drag(*r);
  ASSERT_FALSE(plan);
  EXPECT_TRUE(plan.error().starts_with("it would take about ")) << plan.error();
  EXPECT_TRUE(plan.error().ends_with(
      " seconds at a hand's pace, and one call may take at most 20. Use fewer waypoints, or a shorter hold_ms and "
      "hover_ms."))
      << plan.error();

  auto short_drag = plan_drag(*parse_drag_request(J(R"({"x":100,"y":100,"to_x":101,"to_y":100})")));
  ASSERT_TRUE(short_drag) << short_drag.error();
  EXPECT_TRUE(short_drag->short_drag);
  EXPECT_GE(short_drag->drag_distance, 1);
}

TEST(DrawRequest, StrokesAndTheirRefusals) {
  auto one = parse_draw_request(J(R"({"strokes":[[10,10],[20,20]]})"));
  ASSERT_TRUE(one) << one.error();
  ASSERT_EQ(one->strokes.size(), 1u);
  EXPECT_EQ(one->strokes[0].size(), 2u);
  EXPECT_TRUE(one->smooth);
  auto dot = parse_draw_request(J(R"({"strokes":[[[5,5]],[]],"smooth":false,"button":"middle"})"));
  ASSERT_TRUE(dot) << dot.error();
  ASSERT_EQ(dot->strokes.size(), 1u);
  EXPECT_EQ(dot->strokes[0], (Stroke{{5, 5}, {5, 5}}));
  EXPECT_FALSE(dot->smooth);
  EXPECT_EQ(draw_label(*dot), "Draw 1 stroke with the middle button in (5,5)-(5,5)");
  auto two = parse_draw_request(J(R"({"strokes":[[[1.4,2.6],[9,3]],[[4,40.5],[7,7]]],"button":"right"})"));
  ASSERT_TRUE(two);
  EXPECT_EQ(draw_label(*two), "Draw 2 strokes with the right button in (1,3)-(9,41)");

  const std::string shape =
      "strokes is a list of strokes, each a list of [x, y] points: [[[10, 10], [60, 10]], [[10, 30], [60, 30]]].";
  std::string many = "[";
  for (int i = 0; i < 501; ++i) many += std::string(i ? "," : "") + "[[1,1],[2,2]]";
  many += "]";
  struct Row {
    std::string args, error;
  };
  const Row rows[] = {
      {R"({"strokes":[[1,1]],"scale":2})",
       "scale is not read: strokes are already pixels of the latest screenshot_desktop image, and a path is placed "
       "with box (and view)."},
      {R"({"strokes":[[1,1]],"path":"M 0 0 L 1 1"})", "Give system_draw either strokes or path (with box), not both."},
      {R"({"path":5,"box":{"x":0,"y":0,"width":1,"height":1}})",
       "path is SVG path data as text, like \"M 0 50 C 0 0 100 0 100 50\"."},
      {R"({"path":"M 0 0 L 1 1","box":{"x":0,"y":0,"width":0,"height":1}})",
       "path needs box: {\"x\", \"y\", \"width\", \"height\"} in pixels of the latest screenshot_desktop image, the "
       "area to draw the path into."},
      {R"({"path":"M 0 0 L 1 1","box":{"x":0,"y":0,"width":1,"height":1},"view":[]})",
       "view is {\"x\", \"y\", \"width\", \"height\"} in the path's own units, like an SVG viewBox."},
      {R"({"strokes":[]})", shape},
      {R"({"strokes":[[[1,1]],5]})", shape},
      {R"({"strokes":)" + many + "}", "That is 501 strokes; at most 500 in one call."},
      {R"({"strokes":[[[1,1],[2000000,1]]]})", "Stroke 1 point 2 is not an [x, y] pair of numbers. " + shape},
      {R"({"strokes":[[]]})", "There is nothing to draw. " + shape},
      {R"({"strokes":[[1,1]],"button":"Left1"})", "button is \"left\", \"right\" or \"middle\", not \"Left1\"."},
  };
  for (const auto& row : rows) {
    auto r = parse_draw_request(J(row.args));
    ASSERT_FALSE(r) << row.args;
    EXPECT_EQ(r.error(), row.error);
  }
}

TEST(DrawRequest, APathKeepsItsProportionsCentredInItsBox) {
  os_tools::forget_screenshot_geometry();
  // A 10 x 10 square into a box twice as wide as high: 100 x 100, centred.
  auto r = parse_draw_request(
      J(R"({"path":"M 0 0 L 10 0 L 10 10 L 0 10 Z","view":{"x":0,"y":0,"width":10,"height":10},
           "box":{"x":0,"y":0,"width":200,"height":100}})"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->smooth);
  EXPECT_EQ(draw_label(*r), "Draw 1 stroke in (50,0)-(150,100)");
  // Without a view the outline's own bounds are the frame.
  auto outline = parse_draw_request(
      J(R"({"path":"M 20 20 L 40 20 L 40 30","box":{"x":100,"y":100,"width":100,"height":100}})"));
  ASSERT_TRUE(outline) << outline.error();
  EXPECT_EQ(draw_label(*outline), "Draw 1 stroke in (100,125)-(200,175)");
  EXPECT_EQ(fit_into_box({{{0, 0}, {2, 1}}}, {0, 0, 2, 1}, {10, 10, 4, 4}, 2),
            (std::vector<Stroke>{{{10, 11}, {14, 13}}}));
}

}  // namespace
}  // namespace cvn::tools
