#include "platform/os/input_guard_x11.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status  // Xlib's macro; the name is ours here
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "platform/os/desktop_windows.hpp"
#include "platform/os/synthetic_input.hpp"
#include "support/physical_pointer.hpp"
#include "support/window_manager.hpp"

namespace cvn::os {
namespace {

using namespace std::chrono_literals;

// Reads events until `count` arrived or a second passed.
std::vector<RawMouseEvent> collect(RawMouseWatch& w, std::size_t count) {
  std::vector<RawMouseEvent> got;
  const auto until = std::chrono::steady_clock::now() + 1s;
  while (got.size() < count && std::chrono::steady_clock::now() < until)
    w.pump(20ms, [&](const RawMouseEvent& e) { got.push_back(e); });
  return got;
}

// A plain window of this process, as the program's own windows say who owns them.
struct OwnWindow {
  Display* dpy = test::open_test_display();
  ::Window w = 0;
  OwnWindow() {
    w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 200, 200, 0, 0, 0);
    unsigned long pid = static_cast<unsigned long>(::getpid());
    XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    XMapRaised(dpy, w);
    XSync(dpy, False);
  }
  ~OwnWindow() {
    XDestroyWindow(dpy, w);
    XCloseDisplay(dpy);
  }
};

TEST(RawMouseWatch, TellsThePersonsMouseFromTheProgramsOwnInput) {
  if (!display_available()) GTEST_SKIP() << "no display";
  test::PhysicalPointerLock lock;
  auto hand = test::PhysicalPointer::open();
  if (!hand) GTEST_SKIP() << "the display has no pointer device besides XTest's";
  auto watch = RawMouseWatch::open(false);
  ASSERT_TRUE(watch) << watch.error();
  OwnWindow own;
  collect(**watch, 1000);  // whatever the window's mapping stirred up

  ASSERT_TRUE(send_pointer_button(1, true, PointerPoint{600, 500}));
  ASSERT_TRUE(send_pointer_button(1, false));
  auto ours = collect(**watch, 3);
  ASSERT_EQ(ours.size(), 3u);  // the move to the point, the press, the release
  EXPECT_EQ(ours[0].kind, RawMouseKind::move);
  EXPECT_EQ(ours[1].kind, RawMouseKind::press);
  EXPECT_EQ(ours[2].kind, RawMouseKind::release);
  for (const auto& e : ours) EXPECT_TRUE(e.synthetic);
  EXPECT_EQ(ours[1].x, 600);
  EXPECT_EQ(ours[1].y, 500);
  EXPECT_FALSE(ours[1].on_own_window);

  ASSERT_TRUE(hand->move(50, 60));
  // Xvfb's own mouse has three buttons and no wheel.
  ASSERT_TRUE(hand->click(3));
  auto persons = collect(**watch, 3);
  ASSERT_EQ(persons.size(), 3u);
  for (const auto& e : persons) EXPECT_FALSE(e.synthetic);
  EXPECT_EQ(persons[0].kind, RawMouseKind::move);
  EXPECT_EQ(persons[1].kind, RawMouseKind::press);
  EXPECT_EQ(persons[1].button, 3);
  EXPECT_EQ(persons[1].x, 50);
  EXPECT_EQ(persons[1].y, 60);
  EXPECT_TRUE(persons[1].on_own_window);

}

TEST(SyntheticInput, PressesAndReleasesReadBack) {
  if (!display_available()) GTEST_SKIP() << "no display";
  test::PhysicalPointerLock lock;
  ASSERT_TRUE(send_pointer_move(321, 123));
  auto at = pointer_position();
  ASSERT_TRUE(at);
  EXPECT_EQ(at->x, 321);
  EXPECT_EQ(at->y, 123);
  ASSERT_TRUE(send_pointer_button(2, true));
  EXPECT_TRUE(pointer_button_down(2));
  ASSERT_TRUE(send_pointer_button(2, false));
  EXPECT_FALSE(pointer_button_down(2));
  EXPECT_FALSE(send_pointer_button(0, true));
}

}  // namespace
}  // namespace cvn::os
