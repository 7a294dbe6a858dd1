#pragma once
// Four borderless strips above every window on their own X connection:
// override-redirect (no window manager frame, no taskbar entry), an empty
// input region (clicks reach the window below), close requests ignored.
// With a compositing manager they carry per-pixel alpha; without one they
// are opaque.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "platform/os/desktop_windows.hpp"

namespace cvn::os {

class GlowStrips {
 public:
  static Result<std::unique_ptr<GlowStrips>> open();
  ~GlowStrips();
  GlowStrips(const GlowStrips&) = delete;
  GlowStrips& operator=(const GlowStrips&) = delete;

  // A compositing manager owns _NET_WM_CM_S0 (checked now).
  bool compositing();
  // Moves strip i and sizes it; its pixels come with paint.
  void place(int i, const ScreenRect& rect);
  // Premultiplied BGRA of the strip's size.
  void paint(int i, const std::vector<std::uint8_t>& bgra);
  void show();
  void hide();
  bool shown() const { return shown_; }
  // The work area of the monitor holding the window (the first monitor
  // when none or no window): RandR monitor cut by _NET_WORKAREA.
  std::optional<ScreenRect> work_area_for(std::optional<std::uint64_t> window);
  // Waits for a wake or the time; handles X events (close requests are
  // ignored).
  void wait(int timeout_ms);
  // From any thread.
  void wake();

  struct State;

 private:
  explicit GlowStrips(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
  bool shown_ = false;
};

// GNOME's "enable-animations" (org.gnome.desktop.interface); true when the
// schema or the key is missing.
bool desktop_animations_enabled();

}  // namespace cvn::os
