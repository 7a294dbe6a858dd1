// The desktop tool bodies on the fixture window under a real lease, their
// sentences, and the follow-up pictures.
#include "os_tools/desktop_actions.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "brain/brain_test_util.hpp"
#include "rt/runtime.hpp"
#include "rt/scope.hpp"
#include "support/leased_fixture.hpp"
#include "store/shortcuts.hpp"
#include "support/run_sync.hpp"

namespace cvn::os_tools {
namespace {

namespace bj = boost::json;
using namespace std::chrono_literals;

constexpr std::string_view kSettled =
    " Same view after the screen settled. If nothing changed yet, the app may still be working; take a screenshot "
    "before repeating anything; never repeat a send or submit on this picture alone.";
constexpr std::string_view kCompare =
    " Compare it with what this step was meant to produce. If it is wrong, undo it now (ctrl+z in most apps, once "
    "per wrong action), look again, and change the plan before retrying.";

TEST(DesktopTexts, ScreenPicturesAllowed) {
  const struct {
    const char* settings;
    bool allowed;
  } cases[] = {
      {"{}", true},
      {R"({"visionEnabled":true})", true},
      {R"({"visionEnabled":false})", false},
      {R"({"visionEnabled":0})", true},  // only the JSON value false refuses
      {R"({"_noScreenPicture":true})", false},
      {R"({"_noScreenPicture":1})", false},
      {R"({"_noScreenPicture":"yes"})", false},
      {R"({"_noScreenPicture":[]})", false},
      {R"({"_noScreenPicture":{}})", false},
      {R"({"_noScreenPicture":false})", true},
      {R"({"_noScreenPicture":0})", true},
      {R"({"_noScreenPicture":0.0})", true},
      {R"({"_noScreenPicture":""})", true},
      {R"({"_noScreenPicture":null})", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(screen_pictures_allowed(bj::parse(c.settings).as_object()), c.allowed) << c.settings;
}

TEST(DesktopTexts, JoinTextAndHint) {
  EXPECT_EQ(join_text_and_hint(std::string("Clicked."), "Look."), "Clicked. Look.");
  EXPECT_EQ(join_text_and_hint(std::string("Clicked."), ""), "Clicked.");
  EXPECT_EQ(join_text_and_hint(fail("Could not click: no"), "Look."), "Could not click: no");
}

TEST(DesktopTexts, PointerPositionsAndAges) {
  PointMapping raw{PointMapping::Kind::raw, 10, 20, 0, 0, std::nullopt};
  PointMapping mapped{PointMapping::Kind::mapped, 20, 40, 10, 20, std::nullopt};
  EXPECT_EQ(describe_pointer_position(raw), "screen (10, 20)");
  EXPECT_EQ(describe_pointer_position(mapped), "image (10, 20) = screen (20, 40)");
  const struct {
    std::optional<std::chrono::steady_clock::duration> age;
    const char* text;
  } ages[] = {
      {std::nullopt, ""},
      {95s, " Note: that screenshot is 95 seconds old — take a new one if the screen has changed."},
      {119s + 900ms, " Note: that screenshot is 119 seconds old — take a new one if the screen has changed."},
      {120s, " Note: that screenshot is 2 minutes old — take a new one if the screen has changed."},
      {359s, " Note: that screenshot is 5 minutes old — take a new one if the screen has changed."},
  };
  for (const auto& a : ages) {
    mapped.stale_age = a.age;
    EXPECT_EQ(describe_screenshot_age(mapped), a.text);
  }
}

TEST(DesktopTexts, WordsOfTheArguments) {
  EXPECT_EQ(parse_button_name("middle"), MouseButton::middle);
  EXPECT_EQ(parse_button_name("right"), MouseButton::right);
  EXPECT_EQ(parse_button_name("Right"), MouseButton::left);
  EXPECT_EQ(parse_button_name(""), MouseButton::left);

  const struct {
    const char* direction;
    std::int64_t amount;
    const char* word;
    std::int64_t notches;
  } scrolls[] = {{"up", 3, "up", 3},      {"left", 0, "left", 1},     {"right", 100, "right", 30},
                 {"sideways", 5, "down", 5}, {"UP", -4, "down", 1}, {"down", 30, "down", 30}};
  for (const auto& s : scrolls) {
    const auto r = parse_scroll_request(s.direction, s.amount);
    EXPECT_EQ(r.direction, s.word) << s.direction;
    EXPECT_EQ(r.amount, s.notches) << s.direction;
  }

  const struct {
    const char* word;
    ScreenshotScope scope;
  } scopes[] = {{" All ", ScreenshotScope::all_screens},       {"desktop", ScreenshotScope::all_screens},
                {"EVERYTHING", ScreenshotScope::all_screens},  {"all_screens", ScreenshotScope::all_screens},
                {"Front-Window", ScreenshotScope::active_window}, {"active_window", ScreenshotScope::active_window},
                {"window", ScreenshotScope::active_window},    {"active-screen", ScreenshotScope::active_screen},
                {"monitor", ScreenshotScope::active_screen}};
  for (const auto& s : scopes) EXPECT_EQ(parse_screenshot_scope(s.word), s.scope) << s.word;
}

class DesktopActions : public test::LeasedFixture {
 protected:
  void SetUp() override {
    LeasedFixture::SetUp();
    forget_screenshot_geometry();
  }
  void TearDown() override {
    forget_screenshot_geometry();
    LeasedFixture::TearDown();
  }
  // Runs a body inside a task that holds the fixture's lease.
  template <class T>
  T in_task(boost::asio::awaitable<T> op) {
    auto scope = rt::current_scope()->with<TaskDesktopLease>(lease_);
    return test::run_sync(rt_, rt::within(scope, std::move(op)), 60s);
  }
  common::ToolOutput settle(const ActionOutcome& outcome, const std::string& mode, const char* settings = "{}") {
    SettleContext cx;
    cx.mode = mode;
    cx.settings = bj::parse(settings).as_object();
    return in_task(settle_and_recapture(outcome, "Take a screenshot to see what happened.", cx));
  }
  // Where a widget's centre is in the latest picture.
  std::pair<std::uint32_t, std::uint32_t> in_picture(const test::PlacedWidget& w) {
    const auto g = last_screenshot_geometry();
    EXPECT_TRUE(g);
    auto at = screen_point_to_screenshot(*g, w.center_x(), w.center_y());
    EXPECT_TRUE(at);
    return at.value_or(std::pair{0u, 0u});
  }
  void point_at(const test::PlacedWidget& w) { ASSERT_TRUE(move_mouse(w.center_x(), w.center_y())); }

  rt::Runtime rt_{rt::RuntimeSettings{.io_threads = 2, .blocking_threads = 4}};
};

TEST_F(DesktopActions, AScreenshotThenAClickAtItsPictureCoordinates) {
  const bj::value shot = in_task(run_screenshot_desktop("all", std::nullopt));
  ASSERT_TRUE(shot.is_object()) << shot;
  EXPECT_FALSE(shot.at("content").as_string().empty());
  EXPECT_EQ(shot.at("image").at("mediaType"), "image/png");
  EXPECT_TRUE(shot.at("image").at("data").as_string().starts_with("iVBO"));  // the PNG signature

  const auto [ix, iy] = in_picture(where("press"));
  const ActionOutcome clicked = in_task(run_system_click(ix, iy, "left", false));
  ASSERT_TRUE(clicked) << clicked.error();
  EXPECT_EQ(clicked->rfind(fmt::format("Clicked the left button at image ({}, {}) = screen (", ix, iy), 0), 0u)
      << *clicked;
  EXPECT_TRUE(window_->wait_line("clicked press"));

  // Under "auto" the reply carries the settled view.
  const auto pictured = settle(clicked, "auto");
  ASSERT_TRUE(pictured.image) << pictured.text;
  EXPECT_EQ(pictured.image->at("mediaType"), "image/png");
  EXPECT_EQ(pictured.text.rfind(*clicked + " The picture shows the screen now", 0), 0u) << pictured.text;
  EXPECT_TRUE(pictured.text.ends_with(kSettled)) << pictured.text;
  EXPECT_FALSE(pictured.is_error);
  EXPECT_FALSE(pictured.blocked);

  // No picture under "ask", when the call says so, or for a failure.
  const std::string hinted = *clicked + " Take a screenshot to see what happened.";
  for (const auto& [mode, settings] : {std::pair{"ask", "{}"}, std::pair{"auto", R"({"_noScreenPicture":true})"},
                                       std::pair{"auto", R"({"visionEnabled":false})"}}) {
    const auto plain = settle(clicked, mode, settings);
    EXPECT_EQ(plain.text, hinted) << mode << " " << settings;
    EXPECT_FALSE(plain.image) << mode << " " << settings;
  }
  // A run asked to stop takes no further picture.
  SettleContext stopping;
  stopping.mode = "auto";
  stopping.run_stop.emplace();
  stopping.run_stop->cancel();
  const auto stopped = in_task(settle_and_recapture(clicked, "Take a screenshot to see what happened.", stopping));
  EXPECT_EQ(stopped.text, hinted);
  EXPECT_FALSE(stopped.image);

  const auto failed = settle(fail("Could not click: no"), "auto");
  EXPECT_EQ(failed.text, "Could not click: no");
  EXPECT_FALSE(failed.image);
  EXPECT_FALSE(failed.is_error);

  // Outside the picture the mapping's own sentence.
  const ActionOutcome outside = in_task(run_system_click(50000, 10, "left", false));
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().rfind("Could not click: (50000, 10) is outside the last screenshot", 0), 0u)
      << outside.error();
}

TEST_F(DesktopActions, TheBrainsSystemControlModeDecidesThePicture) {
  brain::test::BrainFixture brains;
  (void)in_task(run_screenshot_desktop("all", std::nullopt));
  const ActionOutcome pressed = std::string("Sent keys: ctrl+s");
  const auto reply = [&](const char* settings_document) {
    store::write_local_store_value(*brains.store, "settings", bj::parse(settings_document));
    return in_task(settle_and_recapture(*brains.brain, pressed, "Look.", bj::object{}));
  };
  EXPECT_TRUE(reply(R"({"osAutomation":"auto"})").image);
  const auto asked = reply(R"({"osAutomation":"ask"})");
  EXPECT_EQ(asked.text, "Sent keys: ctrl+s Look.");
  EXPECT_FALSE(asked.image);
}

TEST_F(DesktopActions, WithoutAPointTheClickLandsUnderThePointer) {
  // "auto" without any screenshot: no picture either.
  const auto press = where("press");
  point_at(press);
  const ActionOutcome single = in_task(run_system_click(5.0, std::nullopt, "", false));
  ASSERT_TRUE(single) << single.error();
  EXPECT_EQ(*single, fmt::format("Clicked the left button at screen ({}, {}).", press.center_x(), press.center_y()));
  EXPECT_TRUE(window_->wait_line("clicked press"));
  const auto reply = settle(single, "auto");
  EXPECT_EQ(reply.text, *single + " Take a screenshot to see what happened.");
  EXPECT_FALSE(reply.image);

  const auto pad = where("pad");
  point_at(pad);
  const ActionOutcome twice = in_task(run_system_click(std::nullopt, std::nullopt, "", true));
  ASSERT_TRUE(twice) << twice.error();
  EXPECT_EQ(*twice, fmt::format("Double-clicked the left button at screen ({}, {}).", pad.center_x(), pad.center_y()));
}

TEST_F(DesktopActions, ScrollAmountsAreKeptToOneToThirtyNotches) {
  const auto list = where("list");
  point_at(list);
  const ActionOutcome one = in_task(run_system_scroll(std::nullopt, std::nullopt, "sideways", 0));
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ(*one, "Scrolled down 1 notch under the pointer.");
  EXPECT_TRUE(window_->wait_line("scrolled "));

  (void)in_task(run_screenshot_desktop("all", std::nullopt));
  const auto [ix, iy] = in_picture(list);
  const ActionOutcome many = in_task(run_system_scroll(ix, iy, "down", 100));
  ASSERT_TRUE(many) << many.error();
  EXPECT_EQ(many->rfind(fmt::format("Scrolled down 30 notches at image ({}, {}) = screen (", ix, iy), 0), 0u) << *many;
  EXPECT_TRUE(many->ends_with(").")) << *many;
}

TEST_F(DesktopActions, KeysAsChordsSequencesAndTextNoParserReads) {
  const auto name = where("name");
  ASSERT_TRUE(click_mouse(ScreenPoint{name.center_x(), name.center_y()}, MouseButton::left, 1));

  EXPECT_EQ(in_task(run_system_press_keys("ctrl+a")), ActionOutcome("Sent keys: ctrl+a"));
  EXPECT_TRUE(window_->wait_line("key a ctrl"));
  EXPECT_EQ(in_task(run_system_press_keys("xy{ENTER}")), ActionOutcome("Sent keys: xy{ENTER}"));
  EXPECT_TRUE(window_->wait_line("key Return"));

  const struct {
    std::optional<std::string> keys;
    const char* error;
  } refused[] = {
      {std::nullopt, "No keys provided."},
      {"{tab",
       "Could not send keys: could not read an unclosed { key name. Use a chord like \"ctrl+s\" or a named key like "
       "{ENTER}."},
      {"ctrl+foo",
       "Could not send keys: \"foo\" is not a key this can press — use a letter, a digit, or a name like enter, tab, "
       "escape, f5, pageup, delete, plus, minus."},
  };
  for (const auto& r : refused) {
    const ActionOutcome out = in_task(run_system_press_keys(r.keys));
    ASSERT_FALSE(out) << *out;
    EXPECT_EQ(out.error(), r.error);
  }
}

TEST_F(DesktopActions, ADragAndADrawingWithoutAnyScreenshot) {
  const auto pad = where("pad");
  const ScreenPoint from{pad.x + 30, pad.y + 30}, via{pad.x + 80, pad.y + 60}, to{pad.x + 150, pad.y + 40};
  DragPlan plan;
  plan.request.start = from;
  plan.request.waypoints = {via};
  plan.request.end = to;
  plan.request.button = MouseButton::right;
  plan.start = *map_screenshot_point(from.x, from.y);
  plan.end = *map_screenshot_point(to.x, to.y);
  plan.waypoints = 1;
  plan.button = MouseButton::right;
  const ActionOutcome dragged = in_task(run_system_drag(plan, std::nullopt));
  ASSERT_TRUE(dragged) << dragged.error();
  EXPECT_EQ(dragged->rfind(fmt::format("Dragged with the right button from screen ({}, {}) to screen ({}, {}). It "
                                       "passed through 1 waypoint. A right-button drag in a file manager ends with a "
                                       "menu at the drop point: take a screenshot and choose from it.",
                                       from.x, from.y, to.x, to.y),
                           0),
            0u)
      << *dragged;
  const auto after_drag = in_task(recapture_after_gesture(dragged, "Take a screenshot to see the result.", {}));
  EXPECT_EQ(after_drag.text, *dragged + " Take a screenshot to see the result.");
  EXPECT_FALSE(after_drag.image);

  auto drawing = plan_drawing({{{{pad.x + 20.0, pad.y + 20.0}, {pad.x + 90.0, pad.y + 50.0}}}, true, MouseButton::left});
  ASSERT_TRUE(drawing) << drawing.error();
  const ActionOutcome drew = in_task(run_draw_plan(*drawing, std::nullopt));
  ASSERT_TRUE(drew) << drew.error();
  EXPECT_EQ(drew->rfind(fmt::format("Drew 1 stroke with the left button in screen ({}, {})-({}, {}), in ", pad.x + 20,
                                    pad.y + 20, pad.x + 90, pad.y + 50),
                        0),
            0u)
      << *drew;
  EXPECT_NE(drew->find(" s. No screenshot had been taken, so those numbers were used as screen pixels; take one and "
                       "aim with it."),
            std::string::npos)
      << *drew;
  const auto after_draw = in_task(recapture_after_gesture(drew, "Take a screenshot to check the drawing.", {}));
  EXPECT_EQ(after_draw.text, *drew + " Take a screenshot to check the drawing.");

  // With a screenshot the gesture's reply carries the picture.
  (void)in_task(run_screenshot_desktop("all", std::nullopt));
  const auto pictured = in_task(recapture_after_gesture(drew, "Take a screenshot to check the drawing.", {}));
  ASSERT_TRUE(pictured.image);
  EXPECT_TRUE(pictured.text.ends_with(kCompare)) << pictured.text;
  const auto refused = in_task(recapture_after_gesture(drew, "hint", bj::object{{"_noScreenPicture", true}}));
  EXPECT_EQ(refused.text, *drew + " hint");
  EXPECT_FALSE(refused.image);
}

TEST_F(DesktopActions, ADragStopsWhenTheRunStops) {
  const auto pad = where("pad");
  DragPlan plan;
  plan.request.start = {pad.x + 30, pad.y + 30};
  plan.request.end = {pad.x + 150, pad.y + 40};
  plan.start = *map_screenshot_point(plan.request.start.x, plan.request.start.y);
  plan.end = *map_screenshot_point(plan.request.end.x, plan.request.end.y);
  rt::CancelToken run_stop;
  run_stop.cancel();
  const ActionOutcome stopped = in_task(run_system_drag(plan, run_stop));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().rfind("Could not drag: Stopped: the run was stopped.", 0), 0u) << stopped.error();
}

}  // namespace
}  // namespace cvn::os_tools
