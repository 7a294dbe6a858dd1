// Screenshot areas, picture sizes and the mapping between picture and
// screen pixels; and real screenshots of the test's X display.
#include "os_tools/screenshots.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "os_tools/screen_capture.hpp"
#include "platform/os/desktop_windows.hpp"
#include "rt/time.hpp"
#include "support/window_manager.hpp"

namespace cvn::os_tools {
namespace {

using namespace std::chrono_literals;

ScreenshotGeometry geometry(std::int32_t ax, std::int32_t ay, std::uint32_t aw, std::uint32_t ah, std::uint32_t iw,
                            std::uint32_t ih) {
  return ScreenshotGeometry{ax, ay, aw, ah, iw, ih, {}};
}

TEST(ScreenshotPicture, KeepsTheBudgetAndNeverEnlarges) {
  const struct {
    std::uint32_t w, h, pw, ph;
  } cases[] = {{1920, 1080, 1280, 720}, {1080, 1920, 720, 1280}, {600, 450, 600, 450},
               {3840, 1000, 1280, 333}, {1000, 1000, 768, 768},  {1, 1, 1, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(screenshot_picture_size(c.w, c.h), (std::pair{c.pw, c.ph})) << c.w << "x" << c.h;
  }
}

DesktopFacts one_monitor(std::uint32_t w, std::uint32_t h) {
  DesktopFacts f;
  f.virtual_screen = {0, 0, w, h};
  f.monitors = {{0, 0, w, h}};
  return f;
}

TEST(ScreenshotArea, ZoomRegionsAreClippedMappedAndChecked) {
  const auto facts = one_monitor(1920, 1080);
  const auto previous = std::optional(geometry(0, 0, 1920, 1080, 1280, 720));
  auto zoom = choose_screenshot_area(facts, ScreenshotScope::active_screen, ZoomRegion{100, 100, 400, 300}, previous);
  ASSERT_TRUE(zoom) << zoom.error();
  EXPECT_EQ(zoom->area, (ScreenArea{150, 150, 600, 450}));
  EXPECT_EQ(zoom->description, "a zoomed-in region of the previous screenshot");
  EXPECT_EQ(screenshot_picture_size(600, 450), (std::pair{600u, 450u}));

  auto clipped = choose_screenshot_area(facts, ScreenshotScope::active_screen, ZoomRegion{1200, 700, 400, 300}, previous);
  ASSERT_TRUE(clipped);
  EXPECT_EQ(clipped->area, (ScreenArea{1800, 1050, 120, 30}));

  const struct {
    ZoomRegion region;
    const char* error;
  } refused[] = {
      {{2000, 10, 50, 50}, "That region is outside the previous screenshot, which is 1280x720 pixels."},
      {{-500, 10, 100, 50}, "That region is outside the previous screenshot, which is 1280x720 pixels."},
      {{10, 10, 0, 50}, "The region needs finite x, y and a positive width and height."},
      {{10, 10, 50, -5}, "The region needs finite x, y and a positive width and height."},
      {{std::nan(""), 10, 50, 50}, "The region needs finite x, y and a positive width and height."},
  };
  for (const auto& r : refused) {
    auto got = choose_screenshot_area(facts, ScreenshotScope::active_screen, r.region, previous);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), r.error);
  }
  auto none = choose_screenshot_area(facts, ScreenshotScope::active_screen, ZoomRegion{1, 1, 5, 5}, std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "There is no earlier screenshot to zoom into — take one first, then give a region of it.");
  // A previous picture of an area that has since left the screen.
  auto off = choose_screenshot_area(facts, ScreenshotScope::active_screen, ZoomRegion{1, 1, 5, 5},
                                    geometry(4000, 0, 100, 100, 100, 100));
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error(), "That region is off the screen.");
}

TEST(ScreenshotArea, ScopesDescribeMonitorsAndTheFrontWindow) {
  DesktopFacts two;
  two.virtual_screen = {0, 0, 2000, 800};
  two.monitors = {{0, 0, 1000, 800}, {1000, 0, 1000, 800}};
  two.front_frame = two.front_any_frame = ScreenArea{1100, 100, 300, 200};
  two.front_title = "Notes";
  auto active = choose_screenshot_area(two, ScreenshotScope::active_screen, std::nullopt, std::nullopt);
  ASSERT_TRUE(active);
  EXPECT_EQ(active->area, two.monitors[1]);
  EXPECT_EQ(active->description, "monitor 2 of 2, holding the active window \"Notes\"");
  EXPECT_EQ(active->notes, " Scope \"all-screens\" shows every monitor.");

  auto all = choose_screenshot_area(two, ScreenshotScope::all_screens, std::nullopt, std::nullopt);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->area, two.virtual_screen);
  EXPECT_EQ(all->description, "all 2 monitors side by side");
  EXPECT_EQ(all->notes, " Scope \"active-screen\" shows one monitor closer up.");

  auto window = choose_screenshot_area(two, ScreenshotScope::active_window, std::nullopt, std::nullopt);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->area, (ScreenArea{1100, 100, 300, 200}));
  EXPECT_EQ(window->description, "the active window \"Notes\" only");

  // Minimised: the window does not count, its monitor still does.
  DesktopFacts minimised = two;
  minimised.front_frame.reset();
  minimised.front_title.clear();
  auto fallback = choose_screenshot_area(minimised, ScreenshotScope::active_window, std::nullopt, std::nullopt);
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->area, two.monitors[1]);
  EXPECT_EQ(fallback->description, "monitor 2 of 2");

  DesktopFacts single = one_monitor(1280, 800);
  single.pointer = std::pair{5, 5};
  auto whole = choose_screenshot_area(single, ScreenshotScope::all_screens, std::nullopt, std::nullopt);
  EXPECT_EQ(whole->description, "the whole screen");
  auto screen = choose_screenshot_area(single, ScreenshotScope::active_screen, std::nullopt, std::nullopt);
  EXPECT_EQ(screen->description, "the screen");
  EXPECT_EQ(screen->notes, "");

  auto empty = choose_screenshot_area(DesktopFacts{}, ScreenshotScope::all_screens, std::nullopt, std::nullopt);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "the screen reported no size");
}

TEST(ScreenshotMapping, PicturePointsMapToTheScreenWithinTheTolerance) {
  const auto g = geometry(100, 50, 1920, 1080, 1280, 720);
  const struct {
    double x, y, sx, sy;
  } inside[] = {{0, 0, 100, 50}, {-10, 10, 100, 65}, {640, 360, 1060, 590}, {1300, 719, 100 + 1279 * 1.5, 50 + 719 * 1.5}};
  for (const auto& c : inside) {
    auto got = screenshot_point_to_screen(g, c.x, c.y);
    ASSERT_TRUE(got) << c.x << "," << c.y;
    EXPECT_DOUBLE_EQ(got->first, c.sx);
    EXPECT_DOUBLE_EQ(got->second, c.sy);
  }
  auto far = screenshot_point_to_screen(g, -30, 5);
  ASSERT_FALSE(far);
  EXPECT_EQ(far.error(),
            "(-30, 5) is outside the last screenshot, which is 1280x720 pixels. Mouse coordinates are pixels of the "
            "most recent screenshot_desktop image — take a new screenshot and read the position from it.");
  auto nan = screenshot_point_to_screen(g, std::numeric_limits<double>::infinity(), 5);
  ASSERT_FALSE(nan);
  EXPECT_EQ(nan.error(), "Coordinates must be finite numbers.");
  // A small picture still has 8 pixels of slack.
  EXPECT_TRUE(screenshot_point_to_screen(geometry(0, 0, 100, 100, 100, 100), -8, 0));
  EXPECT_FALSE(screenshot_point_to_screen(geometry(0, 0, 100, 100, 100, 100), -8.5, 0));

  EXPECT_EQ(screen_point_to_screenshot(g, 1060, 590), (std::pair{640u, 360u}));
  EXPECT_EQ(screen_point_to_screenshot(g, 99, 590), std::nullopt);
  EXPECT_EQ(screen_point_to_screenshot(g, 100 + 1920, 590), std::nullopt);
}

// The geometry record is process-wide; these tests set it themselves.
class StoredGeometry : public ::testing::Test {
 protected:
  void SetUp() override { set_screenshot_clock(&clock_); }
  void TearDown() override { set_screenshot_clock(nullptr); }
  rt::ManualClock clock_;
};

TEST_F(StoredGeometry, MappingRoundsHalfAwayAndMarksStalePictures) {
  // Without any screenshot (the first test of the process to store one
  // stores after this check only when run alone, so check the raw rule on a
  // fresh record only then).
  if (!last_screenshot_geometry()) {
    auto raw = map_screenshot_point(100.4, 200.6);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->kind, PointMapping::Kind::raw);
    EXPECT_EQ(raw->screen_x, 100);
    EXPECT_EQ(raw->screen_y, 201);
    EXPECT_FALSE(map_screenshot_point(std::nan(""), 1));
  }
  ScreenshotGeometry g = geometry(0, 0, 300, 300, 200, 200);
  g.taken_at = clock_.mono_now();
  store_screenshot_geometry(g);
  auto half = map_screenshot_point(-0.5, 2.5);
  ASSERT_TRUE(half);
  EXPECT_EQ(half->kind, PointMapping::Kind::mapped);
  EXPECT_EQ(half->image_x, -1);
  EXPECT_EQ(half->image_y, 3);
  EXPECT_EQ(half->screen_x, 0);
  EXPECT_EQ(half->screen_y, 4);  // 3.75
  EXPECT_FALSE(half->stale_age);
  clock_.advance(89s);
  EXPECT_FALSE(map_screenshot_point(1, 1)->stale_age);
  clock_.advance(6s);
  auto stale = map_screenshot_point(1, 1);
  ASSERT_TRUE(stale->stale_age);
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(*stale->stale_age), 95s);
}

std::array<std::uint8_t, 3> pixel_at(const std::vector<std::uint8_t>& bgra, std::uint32_t width, std::uint32_t x,
                                     std::uint32_t y) {
  const std::uint8_t* p = bgra.data() + (static_cast<std::size_t>(y) * width + x) * 4;
  return {p[2], p[1], p[0]};
}

TEST(ScreenCapture, SharedMemoryAndPlainGrabsAgreeOnAKnownWindow) {
  if (!os::display_available()) GTEST_SKIP() << "no display";
  test::ColourWindow red(200, 150, 120, 80, 0xff0000);
  ASSERT_TRUE(red.ok());
  const ScreenArea area{100, 100, 400, 300};
  auto shm = open_screen_capturer(area, os::GrabMethod::shared_memory);
  if (!shm) GTEST_SKIP() << "no shared memory on this display: " << shm.error();
  auto plain = open_screen_capturer(area, os::GrabMethod::plain);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_TRUE(shm->grabber->uses_shared_memory());
  EXPECT_FALSE(plain->grabber->uses_shared_memory());
  // The pointer away from the area, so both frames show the same pixels.
  ASSERT_TRUE(test::warp_pointer(5, 5));
  auto a = grab_screen_frame(*shm);
  ASSERT_TRUE(a) << a.error();
  std::vector<std::uint8_t> first(*a, *a + 400 * 300 * 4);
  auto b = grab_screen_frame(*plain);
  ASSERT_TRUE(b) << b.error();
  std::vector<std::uint8_t> second(*b, *b + 400 * 300 * 4);
  EXPECT_EQ(first, second);
  EXPECT_EQ(pixel_at(first, 400, 150, 80), (std::array<std::uint8_t, 3>{255, 0, 0}));
  EXPECT_NE(pixel_at(first, 400, 50, 20), (std::array<std::uint8_t, 3>{255, 0, 0}));
  EXPECT_EQ(first[3], 255);
  auto empty = capture_screen_area(ScreenArea{0, 0, 0, 10});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "the capture area is empty");
}

TEST(ScreenCapture, ScreenshotMapsAKnownWindowAndThePointer) {
  if (!os::display_available()) GTEST_SKIP() << "no display";
  test::ColourWindow blue(640, 400, 200, 100, 0x0000ff);
  ASSERT_TRUE(blue.ok());
  ASSERT_TRUE(test::warp_pointer(300, 300));
  auto shot = take_desktop_screenshot(ScreenshotScope::all_screens, std::nullopt);
  ASSERT_TRUE(shot) << shot.error();
  EXPECT_EQ(shot->png.substr(1, 3), "PNG");
  const auto g = last_screenshot_geometry();
  ASSERT_TRUE(g);
  // The display is 1280 × 800: pictured at 1229 × 768.
  EXPECT_EQ(g->image_width, 1229u);
  EXPECT_EQ(g->image_height, 768u);
  const auto at = screen_point_to_screenshot(*g, 300, 300);
  ASSERT_TRUE(at);
  EXPECT_NE(shot->text.find(fmt::format("The mouse pointer is at image ({}, {}) and is drawn in the picture.",
                                        at->first, at->second)),
            std::string::npos)
      << shot->text;
  EXPECT_NE(shot->text.find("Screenshot: the whole screen. Image 1229x768 px = screen area 1280x800 px at (0, 0), "
                            "1.04 screen px per image px."),
            std::string::npos)
      << shot->text;
  // The centre of the blue window, in picture pixels, maps back into it.
  const auto centre = screen_point_to_screenshot(*g, 740, 450);
  ASSERT_TRUE(centre);
  auto mapped = map_screenshot_point(centre->first, centre->second);
  ASSERT_TRUE(mapped);
  EXPECT_NEAR(mapped->screen_x, 740, 2);
  EXPECT_NEAR(mapped->screen_y, 450, 2);
  auto pixels = capture_screen_area(ScreenArea{mapped->screen_x, mapped->screen_y, 1, 1});
  ASSERT_TRUE(pixels);
  EXPECT_EQ(pixel_at(*pixels, 1, 0, 0), (std::array<std::uint8_t, 3>{0, 0, 255}));

  auto again = repeat_last_screenshot();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->text.rfind("The picture shows the screen now: the same 1229x768 view as the screenshot before it, "
                              "so coordinates read from either still apply. The mouse pointer is drawn in it at",
                              0),
            0u)
      << again->text;

  // A failed zoom keeps the geometry of the last delivered picture.
  auto bad = take_desktop_screenshot(ScreenshotScope::active_screen, ZoomRegion{5000, 0, 10, 10});
  ASSERT_FALSE(bad);
  EXPECT_EQ(last_screenshot_geometry()->image_width, 1229u);
}

TEST(ScreenCapture, TwoMonitorsOnTheDisplay) {
  if (!os::display_available()) GTEST_SKIP() << "no display";
  std::vector<os::ScreenArea> monitors;
  std::optional<Result<ScreenshotResult>> taken;
  {
    test::SideBySideMonitors two;
    if (!two.ok()) GTEST_SKIP() << "RandR 1.5 monitors are not offered";
    monitors = os::list_monitors();
    taken = take_desktop_screenshot(ScreenshotScope::all_screens, std::nullopt);
  }
  const auto& all = *taken;
  if (monitors.size() != 2) GTEST_SKIP() << "the display keeps " << monitors.size() << " monitors";
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all->text.rfind("Screenshot: all 2 monitors side by side.", 0), 0u) << all->text;
}

}  // namespace
}  // namespace cvn::os_tools
