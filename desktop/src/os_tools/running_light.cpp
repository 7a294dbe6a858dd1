#include "os_tools/running_light.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

#include "common/log.hpp"
#include "platform/os/glow_strips.hpp"
#include "platform/os/window_actions.hpp"

namespace cvn::os_tools {
namespace {

constexpr Rgb kStops[8] = {{0x8B, 0x5C, 0xF6}, {0x3B, 0x82, 0xF6}, {0x06, 0xB6, 0xD4}, {0x22, 0xC5, 0x5E},
                           {0xEA, 0xB3, 0x08}, {0xF9, 0x73, 0x16}, {0xEC, 0x48, 0x99}, {0x8B, 0x5C, 0xF6}};

std::uint8_t mix(std::uint8_t a, std::uint8_t b, double f) {
  return static_cast<std::uint8_t>(std::clamp(std::round(a + (b - a) * f), 0.0, 255.0));
}

}  // namespace

std::array<Rgb, 1024> running_light_palette() {
  std::array<Rgb, 1024> p{};
  for (int i = 0; i < 1024; ++i) {
    const double t = i / 1024.0 * 7;
    const int k = std::min(static_cast<int>(std::floor(t)), 6);
    const double f = t - k;
    p[static_cast<std::size_t>(i)] = {mix(kStops[k].r, kStops[k + 1].r, f), mix(kStops[k].g, kStops[k + 1].g, f),
                                      mix(kStops[k].b, kStops[k + 1].b, f)};
  }
  return p;
}

std::array<os::ScreenRect, 4> lay_out_running_light(const os::ScreenRect& a, int cap) {
  const int W = a.width(), H = a.height();
  const int t = std::min({W / 2, H / 2, kGlowThickness, cap});
  const int L = a.left, T = a.top, R = a.right, B = a.bottom;
  return {os::ScreenRect{L, T, R, T + t}, os::ScreenRect{L, B - t, R, B}, os::ScreenRect{L, T + t, L + t, B - t},
          os::ScreenRect{R - t, T + t, R, B - t}};
}

std::uint8_t glow_alpha(double d) {
  if (d < kGlowSolidBand) return 255;
  if (d < kGlowThickness)
    return static_cast<std::uint8_t>(std::clamp(std::round((1 - d / kGlowThickness) * kGlowPeak * 255), 0.0, 255.0));
  return 0;
}

std::vector<GlowPixel> glow_pixel_map(const os::ScreenRect& edge, const os::ScreenRect& area) {
  const int w = std::max(1, edge.width()), h = std::max(1, edge.height());
  const double W = area.width(), H = area.height();
  std::vector<GlowPixel> map(static_cast<std::size_t>(w) * h);
  for (int j = 0; j < h; ++j) {
    for (int i = 0; i < w; ++i) {
      const double x = (edge.left - area.left) + i + 0.5, y = (edge.top - area.top) + j + 0.5;
      const double d = std::min({x, y, W - x, H - y});
      double degrees = std::atan2(x - W / 2, H / 2 - y) * 180.0 / std::numbers::pi;
      degrees = std::fmod(std::fmod(degrees, 360.0) + 360.0, 360.0);
      const auto hue = static_cast<std::uint16_t>(static_cast<unsigned>(degrees * 1024 / 360) & 1023u);
      map[static_cast<std::size_t>(j) * w + i] = {hue, glow_alpha(d)};
    }
  }
  return map;
}

void paint_glow(const std::vector<GlowPixel>& map, const std::array<Rgb, 1024>& palette, int rotation,
                std::uint8_t opacity, std::vector<std::uint8_t>& bgra) {
  bgra.resize(map.size() * 4);
  for (std::size_t i = 0; i < map.size(); ++i) {
    std::uint8_t* o = bgra.data() + i * 4;
    const unsigned a = map[i].alpha;
    if (a == 0) {
      o[0] = o[1] = o[2] = o[3] = 0;
      continue;
    }
    const Rgb& c = palette[static_cast<std::size_t>(((map[i].hue - rotation) % 1024 + 1024) % 1024)];
    // Premultiplied by the pixel's alpha, then by the constant opacity.
    auto channel = [&](std::uint8_t v) { return static_cast<std::uint8_t>(v * a / 255 * opacity / 255); };
    o[0] = channel(c.b);
    o[1] = channel(c.g);
    o[2] = channel(c.r);
    o[3] = static_cast<std::uint8_t>(a * opacity / 255);
  }
}

void GlowAnimation::tick(double dt, bool active, bool hold) {
  dt = std::clamp(dt, 0.0, kLongestStep);
  const double target = active ? 1.0 : 0.0;
  if (fade < target)
    fade = std::min(1.0, fade + dt / kFadeSeconds);
  else
    fade = std::max(0.0, fade - dt / kFadeSeconds);
  if (!hold) angle = std::fmod(angle + dt / seconds_per_turn * 360.0, 360.0);
}

int GlowAnimation::rotation_index() const { return static_cast<int>(angle / 360.0 * 1024); }

std::uint8_t GlowAnimation::opacity() const { return static_cast<std::uint8_t>(std::clamp(fade, 0.0, 1.0) * 255); }

void run_running_light(std::optional<std::uint64_t> main_window, RunningLightLinks links) {
  using Clock = std::chrono::steady_clock;
  if (auto refusal = os::x11_session_refusal()) {
    log::write("glow", "{}", *refusal);
    return;
  }
  auto opened = os::GlowStrips::open();
  if (!opened) return;  // no light for this run of the program
  os::GlowStrips& strips = **opened;
  const auto palette = running_light_palette();
  // Without a compositing manager nothing can blend: a thin opaque band,
  // switched without a fade, so no screen edge hides behind a glow.
  const bool blends = strips.compositing();
  const int cap = blends ? kGlowThickness : kGlowSolidBand;
  auto active = [&] { return links.active && links.active(); };
  auto hold = [&] { return links.hold_still && links.hold_still(); };
  auto quit = [&] { return links.quit && links.quit(); };
  if (links.set_wake) links.set_wake([&strips] { strips.wake(); });

  GlowAnimation anim;
  bool timer = false;
  std::uint64_t ticks = 0;
  auto interval = std::chrono::milliseconds(33);
  Clock::time_point previous = Clock::now(), next_tick = previous;
  std::optional<os::ScreenRect> last_area;
  std::array<os::ScreenRect, 4> rects{};
  std::array<std::vector<GlowPixel>, 4> maps;
  std::vector<std::uint8_t> pixels;

  auto start_timer = [&] {
    const bool animations = os::desktop_animations_enabled();
    anim.seconds_per_turn = animations ? 4.0 : 10.0;
    interval = std::chrono::milliseconds(animations ? 33 : 42);
    timer = true;
    ticks = 0;
    previous = next_tick = Clock::now();
  };
  if (active()) start_timer();

  while (!quit()) {
    if (!timer) {
      strips.wait(-1);
      if (active() && !timer) start_timer();
      continue;
    }
    const auto now = Clock::now();
    if (now < next_tick) {
      strips.wait(static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(next_tick - now).count()));
      continue;
    }
    next_tick = std::max(next_tick + interval, now);

    const double dt = std::min(std::chrono::duration<double>(now - previous).count(), kLongestStep);
    previous = now;
    const bool on = active();
    anim.tick(dt, on, hold());
    if (!blends) anim.fade = on ? 1.0 : 0.0;
    const bool check = on && ticks % kMonitorCheckTicks == 0;
    if (check) {
      auto area = strips.work_area_for(main_window);
      if (area && area != last_area) {
        rects = lay_out_running_light(*area, cap);
        for (int i = 0; i < 4; ++i) {
          strips.place(i, rects[static_cast<std::size_t>(i)]);
          maps[static_cast<std::size_t>(i)] = glow_pixel_map(rects[static_cast<std::size_t>(i)], *area);
        }
        last_area = area;
      }
    }
    if (last_area) {
      for (int i = 0; i < 4; ++i) {
        paint_glow(maps[static_cast<std::size_t>(i)], palette, anim.rotation_index(), blends ? anim.opacity() : 255,
                   pixels);
        strips.paint(i, pixels);
      }
      if (check) strips.show();
    }
    if (!on && anim.fade <= 0.0) {
      strips.hide();
      timer = false;
    }
    ++ticks;
  }
  if (links.set_wake) links.set_wake(nullptr);
}

}  // namespace cvn::os_tools
