// The keyboard layout lookup, the refresh rate and the own-window test on
// the test's X display.
#include "platform/os/input_environment.hpp"

#include <gtest/gtest.h>

#include "platform/os/desktop_windows.hpp"
#include "support/eventually.hpp"
#include "support/window_manager.hpp"

// Last: Xlib's macros (Status among them) clash with the program's names.
#include <X11/XKBlib.h>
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

// A spare key given four levels for the test: ß, ẞ, þ (AltGr), Þ.
class FourLevelKey {
 public:
  explicit FourLevelKey(Display* d) : d_(d) {
    XkbDescPtr xkb = XkbGetMap(d, XkbAllClientInfoMask, XkbUseCoreKbd);
    if (!xkb) return;
    int type = -1;
    for (int i = 0; i < xkb->map->num_types && type < 0; ++i) {
      const XkbKeyTypeRec& t = xkb->map->types[i];
      bool shift_to_2 = false, other_to_3 = false;
      for (int e = 0; e < t.map_count; ++e) {
        shift_to_2 = shift_to_2 || (t.map[e].level == 1 && t.map[e].mods.mask == ShiftMask);
        other_to_3 = other_to_3 || (t.map[e].level == 2 && (t.map[e].mods.mask & ~ShiftMask) != 0);
      }
      if (t.num_levels == 4 && shift_to_2 && other_to_3) type = i;
    }
    for (int kc = xkb->max_key_code; kc >= xkb->min_key_code && code_ == 0 && type >= 0; --kc)
      if (XkbKeyNumGroups(xkb, kc) == 0) code_ = kc;
    if (code_ != 0) {
      XkbMapChangesRec changes{};
      int types[XkbNumKbdGroups] = {type};
      if (XkbChangeTypesOfKey(xkb, code_, 1, XkbGroup1Mask, types, &changes) == Success) {
        KeySym* syms = XkbResizeKeySyms(xkb, code_, 4);
        const KeySym levels[4] = {XK_ssharp, 0x1001e9e, XK_thorn, XK_THORN};
        for (int l = 0; l < 4 && syms; ++l) syms[l] = levels[l];
        changes.changed |= XkbKeySymsMask;
        changes.first_key_sym = static_cast<KeyCode>(code_);
        changes.num_key_syms = 1;
        ok_ = syms && XkbChangeMap(d, xkb, &changes);
        XSync(d, False);
      }
    }
    XkbFreeKeyboard(xkb, XkbAllComponentsMask, True);
  }
  ~FourLevelKey() {
    if (code_ == 0) return;
    KeySym none = NoSymbol;
    XChangeKeyboardMapping(d_, code_, 1, &none, 1);
    XSync(d_, False);
  }
  bool ok() const { return ok_; }

 private:
  Display* d_;
  int code_ = 0;
  bool ok_ = false;
};

TEST(InputEnvironment, ACharacterOnlyAltGrReachesIsOnAHigherLevel) {
  if (!display_available()) GTEST_SKIP() << "no display";
  Display* d = test::open_test_display();
  ASSERT_NE(d, nullptr);
  {
    FourLevelKey key(d);
    if (!key.ok()) GTEST_SKIP() << "the server's keymap has no four-level key type";
    EXPECT_TRUE(test::eventually([] { return key_for_character(U'þ').outcome == KeyLookup::higher_level; }));
    const auto sharp = key_for_character(U'ß');
    EXPECT_EQ(sharp.outcome, KeyLookup::found);
    EXPECT_EQ(sharp.key.keysym, XK_ssharp);
    EXPECT_FALSE(sharp.key.shift);
    const auto capital = key_for_character(U'ẞ');
    EXPECT_EQ(capital.outcome, KeyLookup::found);
    EXPECT_TRUE(capital.key.shift);
  }
  XCloseDisplay(d);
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
  Display* d = test::open_test_display();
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
