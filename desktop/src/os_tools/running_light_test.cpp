// The running light: palette, layout, pixel map and fade as tables; the
// strips on the test's X display (no compositing manager there, so the
// thin opaque band), following a dock's strut under openbox.
#include "os_tools/running_light.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "os_tools/screen_capture.hpp"
#include "platform/os/desktop_windows.hpp"
#include "support/eventually.hpp"
#include "support/window_manager.hpp"

namespace cvn::os_tools {
namespace {

using namespace std::chrono_literals;
using os::ScreenRect;

TEST(RunningLightPicture, PaletteLayoutAndPixelMap) {
  const auto palette = running_light_palette();
  EXPECT_EQ(palette[0], (Rgb{0x8B, 0x5C, 0xF6}));
  EXPECT_EQ(palette[512], (Rgb{134, 188, 51}));  // halfway from #22C55E to #EAB308
  const auto last = palette[1023];
  EXPECT_NEAR(last.r, 0x8B, 2);
  EXPECT_NEAR(last.b, 0xF6, 2);

  const struct {
    ScreenRect area;
    int cap;
    std::array<ScreenRect, 4> edges;
  } layouts[] = {
      {{0, 0, 1280, 800}, 20, {{{0, 0, 1280, 20}, {0, 780, 1280, 800}, {0, 20, 20, 780}, {1260, 20, 1280, 780}}}},
      {{100, 40, 300, 70}, 20, {{{100, 40, 300, 55}, {100, 55, 300, 70}, {100, 55, 115, 55}, {285, 55, 300, 55}}}},
      {{0, 0, 1280, 800}, 3, {{{0, 0, 1280, 3}, {0, 797, 1280, 800}, {0, 3, 3, 797}, {1277, 3, 1280, 797}}}},
  };
  for (const auto& l : layouts) EXPECT_EQ(lay_out_running_light(l.area, l.cap), l.edges) << l.area.left;

  EXPECT_EQ(glow_alpha(0), 255);
  EXPECT_EQ(glow_alpha(2.99), 255);
  EXPECT_EQ(glow_alpha(3), 119);
  EXPECT_EQ(glow_alpha(20), 0);
  const ScreenRect area{0, 0, 1280, 800};
  const auto edges = lay_out_running_light(area);
  const auto top = glow_pixel_map(edges[0], area);
  ASSERT_EQ(top.size(), 1280u * 20);
  for (int j : {0, 1, 2}) EXPECT_EQ(top[static_cast<std::size_t>(j) * 1280 + 640].alpha, 255) << j;
  EXPECT_EQ(top[3 * 1280 + 640].alpha, 116);  // d = 3.5
  EXPECT_EQ(top[19 * 1280 + 640].alpha, 4);   // d = 19.5
  EXPECT_EQ(top[640].hue, 0);                 // straight up
  const auto right = glow_pixel_map(edges[3], area);
  EXPECT_EQ(right[380 * 20 + 19].hue, 256);  // a quarter turn, clockwise
  const auto bottom = glow_pixel_map(edges[1], area);
  EXPECT_EQ(bottom[19 * 1280 + 640].hue, 511);  // just before straight down
  EXPECT_EQ(bottom[19 * 1280 + 639].hue, 512);  // just after

  std::vector<std::uint8_t> bgra;
  paint_glow({{0, 255}, {10, 0}, {4, 128}}, palette, 4, 255, bgra);
  EXPECT_EQ((std::vector<std::uint8_t>(bgra.begin(), bgra.begin() + 4)),
            (std::vector<std::uint8_t>{palette[1020].b, palette[1020].g, palette[1020].r, 255}));
  EXPECT_EQ((std::vector<std::uint8_t>(bgra.begin() + 4, bgra.begin() + 8)), (std::vector<std::uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(bgra[11], 128);
  EXPECT_EQ(bgra[10], palette[0].r * 128 / 255);
  paint_glow({{0, 255}}, palette, 0, 0, bgra);
  EXPECT_EQ(bgra, (std::vector<std::uint8_t>{0, 0, 0, 0}));
}

TEST(RunningLightPicture, FadesTurnAndHold) {
  GlowAnimation a;
  a.tick(0.1, true, false);
  a.tick(0.1, true, false);
  EXPECT_NEAR(a.fade, 0.2 / 0.45, 1e-9);
  EXPECT_NEAR(a.angle, 0.2 / 4.0 * 360, 1e-9);
  // Switched off before the fade-in completed: down from the reached level.
  a.tick(0.1, false, false);
  EXPECT_NEAR(a.fade, 0.1 / 0.45, 1e-9);
  a.tick(5.0, false, false);  // one tick advances at most 0.25 s
  EXPECT_EQ(a.fade, 0.0);
  a.tick(1.0, true, false);
  EXPECT_NEAR(a.fade, 0.25 / 0.45, 1e-9);
  const double angle = a.angle;
  a.tick(0.2, true, true);
  EXPECT_EQ(a.angle, angle);
  EXPECT_EQ(a.opacity(), static_cast<std::uint8_t>(std::min(1.0, 0.45 / 0.45) * 255));
  GlowAnimation turn;
  turn.angle = 359;
  turn.tick(0.25, true, false);
  EXPECT_NEAR(turn.angle, 21.5, 1e-9);
  EXPECT_EQ(turn.rotation_index(), static_cast<int>(21.5 / 360 * 1024));
}

// The light's mapped strips, found by their title.
std::vector<test::TitledWindow> mapped_strips() { return test::viewable_windows_titled("Corvane is working"); }

class Light : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!os::display_available()) GTEST_SKIP() << "no display";
  }
  void TearDown() override {
    quit_ = true;
    wake();
    if (thread_.joinable()) thread_.join();
  }
  void start() {
    RunningLightLinks links;
    links.active = [this] { return active_.load(); };
    links.hold_still = [this] { return hold_.load(); };
    links.set_wake = [this](std::function<void()> w) {
      std::lock_guard lock(mu_);
      wake_ = std::move(w);
    };
    links.quit = [this] { return quit_.load(); };
    thread_ = std::thread([links] { run_running_light(std::nullopt, links); });
  }
  void wake() {
    std::lock_guard lock(mu_);
    if (wake_) wake_();
  }
  void switch_light(bool on) {
    active_ = on;
    wake();
  }
  std::vector<ScreenRect> rects() {
    std::vector<ScreenRect> out;
    for (const auto& s : mapped_strips()) out.push_back(ScreenRect{s.left, s.top, s.right, s.bottom});
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
      return std::tie(a.top, a.left) < std::tie(b.top, b.left);
    });
    return out;
  }
  std::vector<std::uint8_t> top_band() {
    auto px = capture_screen_area(ScreenArea{200, 0, 800, 3});
    return px ? *px : std::vector<std::uint8_t>{};
  }

  std::atomic<bool> active_{false}, hold_{false}, quit_{false};
  std::mutex mu_;
  std::function<void()> wake_;
  std::thread thread_;
};

TEST_F(Light, FourStripsShowTurnHoldStillAndHide) {
  start();
  ASSERT_TRUE(test::eventually([&] {
    std::lock_guard lock(mu_);
    return static_cast<bool>(wake_);
  }));
  EXPECT_TRUE(rects().empty());
  switch_light(true);
  // No compositing manager on the test display: the 3-pixel opaque band.
  const std::vector<ScreenRect> expected = {{0, 0, 1280, 3}, {0, 3, 3, 797}, {1277, 3, 1280, 797}, {0, 797, 1280, 800}};
  ASSERT_TRUE(test::eventually([&] { return rects() == expected; }));
  // Pointer away from the band, so the picture holds only the light.
  ASSERT_TRUE(test::warp_pointer(600, 400));
  const auto first = top_band();
  ASSERT_FALSE(first.empty());
  EXPECT_TRUE(test::eventually([&] { return top_band() != first; }));  // it turns

  hold_ = true;
  std::this_thread::sleep_for(100ms);  // a tick under way may still move it once
  const auto held = top_band();
  std::this_thread::sleep_for(200ms);  // six ticks
  EXPECT_EQ(top_band(), held);
  hold_ = false;

  // A close request to a strip changes nothing.
  const auto strips = mapped_strips();
  ASSERT_FALSE(strips.empty());
  test::send_close_request(strips[0].xid);

  // Clicks pass through a strip to the window below (the strip raised as
  // the light's own next check would).
  EXPECT_EQ(test::click_through_to_window_below(strips[0].xid, 100, 1), std::optional<int>(1));
  EXPECT_EQ(rects(), expected);

  switch_light(false);
  EXPECT_TRUE(test::eventually([&] { return rects().empty(); }));
}

TEST_F(Light, TheBorderFollowsADocksStrut) {
  auto wm = test::WindowManager::start();
  if (!wm) GTEST_SKIP() << "no openbox";
  active_ = true;
  start();
  ASSERT_TRUE(test::eventually([&] {
    const auto r = rects();
    return !r.empty() && r[0] == ScreenRect{0, 0, 1280, 3};
  }));
  // A dock along the top edge, reserving 40 pixels.
  auto dock = test::TopDock::map(1280, 40);
  ASSERT_TRUE(dock);
  EXPECT_TRUE(test::eventually([&] {
    const auto r = rects();
    return !r.empty() && r[0] == ScreenRect{0, 40, 1280, 43};
  }));
}

}  // namespace
}  // namespace cvn::os_tools
