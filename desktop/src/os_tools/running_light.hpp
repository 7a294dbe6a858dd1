#pragma once
// The running light: a slowly turning rainbow border around the work area
// of the main window's monitor while an agent works, on its own thread and
// X connection. The router sets the "on" flag and wakes the thread.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/os/desktop_windows.hpp"

namespace cvn::os_tools {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

inline constexpr int kGlowThickness = 20;
inline constexpr int kGlowSolidBand = 3;
inline constexpr double kGlowPeak = 0.55;
inline constexpr double kFadeSeconds = 0.45;
inline constexpr double kLongestStep = 0.25;
inline constexpr int kMonitorCheckTicks = 12;

// 1024 colours around the circle from eight stops (the last closes it).
std::array<Rgb, 1024> running_light_palette();

// The four edges (top, bottom, left, right) of a work area; `cap` limits
// the thickness further (3 without a compositing manager).
std::array<os::ScreenRect, 4> lay_out_running_light(const os::ScreenRect& work_area, int cap = kGlowThickness);

// Base alpha at distance d from the screen edge.
std::uint8_t glow_alpha(double d);

struct GlowPixel {
  std::uint16_t hue = 0;
  std::uint8_t alpha = 0;
};
// The pixel map of one edge inside the work area.
std::vector<GlowPixel> glow_pixel_map(const os::ScreenRect& edge, const os::ScreenRect& work_area);

// Premultiplied BGRA of an edge for a rotation index and an opacity.
void paint_glow(const std::vector<GlowPixel>& map, const std::array<Rgb, 1024>& palette, int rotation,
                std::uint8_t opacity, std::vector<std::uint8_t>& bgra);

// The fade and the turn, advanced tick by tick.
struct GlowAnimation {
  double fade = 0;
  double angle = 0;
  double seconds_per_turn = 4.0;
  // One tick of dt seconds; the angle stands still while `hold` is set.
  void tick(double dt, bool active, bool hold);
  int rotation_index() const;
  std::uint8_t opacity() const;
};

// What the light reads of the program.
struct RunningLightLinks {
  std::function<bool()> active;
  // A desktop session or a screen share: colours held still, so two
  // pictures of an unchanged screen stay equal.
  std::function<bool()> hold_still;
  std::function<void(std::function<void()>)> set_wake;
  // Tests stop the loop through this; the program never does.
  std::function<bool()> quit;
};

// The body of the "running-light" thread.
void run_running_light(std::optional<std::uint64_t> main_window, RunningLightLinks links);

}  // namespace cvn::os_tools
