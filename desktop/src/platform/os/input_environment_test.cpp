// The keyboard layout lookup, the refresh rate and the own-window test on
// the test's X display.
#include "platform/os/input_environment.hpp"

#include <gtest/gtest.h>

#include "platform/os/desktop_windows.hpp"
#include "support/eventually.hpp"
#include "support/window_manager.hpp"

// Last: Xlib's macros (Status among them) clash with the program's names.
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>

namespace cvn::os {
namespace {

TEST(InputEnvironment, FindsTheKeyAndLevelOfACharacter) {
  if (!display_available()) GTEST_SKIP() << "no display";
  const struct {
    char32_t c;
    KeyLookup outcome;
    std::uint32_t keysym;
    bool shift;
  } cases[] = {
      {U'a', KeyLookup::found, XK_a, false},  {U'A', KeyLookup::found, XK_a, true},
      {U'!', KeyLookup::found, XK_1, true},   {U'=', KeyLookup::found, XK_equal, false},
      {U'+', KeyLookup::found, XK_equal, true}, {U'€', KeyLookup::no_key, 0, false},
  };
  for (const auto& c : cases) {
    const auto got = key_for_character(c.c);
    EXPECT_EQ(got.outcome, c.outcome) << static_cast<std::uint32_t>(c.c);
    if (c.outcome != KeyLookup::found) continue;
    EXPECT_EQ(got.key.keysym, c.keysym) << static_cast<std::uint32_t>(c.c);
    EXPECT_EQ(got.key.shift, c.shift) << static_cast<std::uint32_t>(c.c);
  }
}

TEST(InputEnvironment, ReadsARefreshRateWhenTheServerHasOne) {
  if (!display_available()) GTEST_SKIP() << "no display";
  if (auto rate = monitor_refresh_rate_at(10, 10)) {
    EXPECT_GT(*rate, 1);
    EXPECT_LT(*rate, 1000);
    EXPECT_EQ(monitor_refresh_rate_at(-5000, -5000), rate);  // the nearest CRTC
  }
}

TEST(InputEnvironment, OwnWindowsAreFoundAndInputTransparentOnesPassedOver) {
  if (!display_available()) GTEST_SKIP() << "no display";
  auto own = test::OwnWindow::open("Own window");  // 200 x 120 at (600, 100)
  ASSERT_TRUE(own);
  EXPECT_EQ(first_point_on_own_window({{10, 700}, {650, 150}, {700, 150}}), std::size_t{1});
  EXPECT_EQ(first_point_on_own_window({{10, 700}, {599, 150}}), std::nullopt);

  // A window of another process on top hides ours; one that lets input
  // through (like the running light's strips) does not.
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  ::Window cover = XCreateSimpleWindow(d, DefaultRootWindow(d), 640, 120, 100, 60, 0, 0, 0);
  XMapRaised(d, cover);
  XSync(d, False);
  EXPECT_TRUE(test::eventually([&] { return first_point_on_own_window({{650, 150}}) == std::nullopt; }));
  XShapeCombineRectangles(d, cover, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  XSync(d, False);
  EXPECT_TRUE(test::eventually([&] { return first_point_on_own_window({{650, 150}}) == std::size_t{0}; }));
  XDestroyWindow(d, cover);
  XCloseDisplay(d);
}

}  // namespace
}  // namespace cvn::os
