#include "os_tools/screenshots.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>

#include "common/text.hpp"
#include "os_tools/screen_capture.hpp"
#include "platform/os/picture.hpp"
#include "platform/os/synthetic_input.hpp"
#include "platform/os/window_actions.hpp"
#include "rt/time.hpp"

namespace cvn::os_tools {
namespace {

std::mutex geometry_mutex;
std::optional<ScreenshotGeometry> LAST_SCREENSHOT_GEOMETRY;
std::atomic<const rt::Clock*> screenshot_clock{nullptr};

std::chrono::steady_clock::time_point now() {
  const rt::Clock* c = screenshot_clock.load();
  return c ? c->mono_now() : rt::system_clock().mono_now();
}

// Half away from zero, saturated to signed 32 bits; NaN gives 0.
std::int32_t round_i32(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(r);
}

std::uint32_t round_u32(double v) {
  if (!(v > 0)) return 0;
  const double r = std::round(v);
  if (r >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}

double scale_x(const ScreenshotGeometry& g) { return static_cast<double>(g.area_width) / std::max(g.image_width, 1u); }
double scale_y(const ScreenshotGeometry& g) { return static_cast<double>(g.area_height) / std::max(g.image_height, 1u); }

std::int64_t right_of(const ScreenArea& a) { return static_cast<std::int64_t>(a.x) + a.width; }
std::int64_t bottom_of(const ScreenArea& a) { return static_cast<std::int64_t>(a.y) + a.height; }

std::optional<ScreenArea> intersect(const ScreenArea& a, const ScreenArea& b) {
  const std::int64_t x0 = std::max<std::int64_t>(a.x, b.x), x1 = std::min(right_of(a), right_of(b));
  const std::int64_t y0 = std::max<std::int64_t>(a.y, b.y), y1 = std::min(bottom_of(a), bottom_of(b));
  if (x0 >= x1 || y0 >= y1) return std::nullopt;
  return ScreenArea{static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0), static_cast<std::uint32_t>(x1 - x0),
                    static_cast<std::uint32_t>(y1 - y0)};
}

// The monitor holding most of the window, else the one nearest to it.
std::optional<std::size_t> monitor_of_rect(const std::vector<ScreenArea>& monitors, const ScreenArea& r) {
  std::optional<std::size_t> best;
  std::uint64_t best_area = 0;
  double best_distance = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    if (auto both = intersect(monitors[i], r)) {
      const std::uint64_t area = static_cast<std::uint64_t>(both->width) * both->height;
      if (area > best_area) best_area = area, best = i;
      continue;
    }
    if (best_area > 0) continue;
    const double dx = std::max<double>({0.0, static_cast<double>(monitors[i].x) - right_of(r),
                                        static_cast<double>(r.x) - right_of(monitors[i])});
    const double dy = std::max<double>({0.0, static_cast<double>(monitors[i].y) - bottom_of(r),
                                        static_cast<double>(r.y) - bottom_of(monitors[i])});
    const double d = std::hypot(dx, dy);
    if (d < best_distance) best_distance = d, best = i;
  }
  return best;
}

std::string pointer_note(const ScreenshotGeometry& g, const std::optional<std::pair<int, int>>& pointer) {
  if (pointer)
    if (auto at = screen_point_to_screenshot(g, pointer->first, pointer->second))
      return fmt::format("The mouse pointer is at image ({}, {}) and is drawn in the picture.", at->first, at->second);
  return "The mouse pointer is outside this picture.";
}

std::optional<std::pair<int, int>> current_pointer() {
  if (auto p = os::pointer_position()) return std::pair{p->x, p->y};
  return std::nullopt;
}

DesktopFacts read_desktop_facts() {
  DesktopFacts facts;
  facts.virtual_screen = os::virtual_screen_area();
  facts.monitors = os::list_monitors();
  facts.pointer = current_pointer();
  if (auto front = os::front_window()) {
    facts.front_any_frame = front->frame;
    if (!front->minimized && front->frame) {
      facts.front_frame = front->frame;
      facts.front_title = common::trim_unicode(common::utf8_lossy(front->title), common::InvalidBytes::replace);
    }
  }
  return facts;
}

}  // namespace

void set_screenshot_clock(const rt::Clock* clock) { screenshot_clock.store(clock); }

std::optional<ScreenshotGeometry> last_screenshot_geometry() {
  std::lock_guard lock(geometry_mutex);
  return LAST_SCREENSHOT_GEOMETRY;
}

void store_screenshot_geometry(const ScreenshotGeometry& geometry) {
  std::lock_guard lock(geometry_mutex);
  LAST_SCREENSHOT_GEOMETRY = geometry;
}

void forget_screenshot_geometry() {
  std::lock_guard lock(geometry_mutex);
  LAST_SCREENSHOT_GEOMETRY.reset();
}

std::chrono::steady_clock::duration screenshot_age(const ScreenshotGeometry& geometry) {
  return now() - geometry.taken_at;
}

std::pair<std::uint32_t, std::uint32_t> screenshot_picture_size(std::uint32_t w, std::uint32_t h) {
  const double shorter = std::min(w, h), longer = std::max(w, h);
  const double first = 768.0 / shorter;
  double s = std::isnan(first) ? 1280.0 / longer : std::min(first, 1280.0 / longer);
  s = std::min(s, 1.0);
  return {round_u32(w * s), round_u32(h * s)};
}

ChosenArea active_screen_area(const DesktopFacts& facts) {
  std::optional<std::size_t> index;
  if (facts.front_any_frame) {
    index = monitor_of_rect(facts.monitors, *facts.front_any_frame);
  } else {
    const auto [px, py] = facts.pointer.value_or(std::pair{0, 0});
    for (std::size_t i = 0; i < facts.monitors.size() && !index; ++i) {
      const auto& m = facts.monitors[i];
      if (px >= m.x && px < right_of(m) && py >= m.y && py < bottom_of(m)) index = i;
    }
    if (!index && !facts.monitors.empty()) index = 0;
  }
  ChosenArea out;
  out.area = index ? facts.monitors[*index] : facts.virtual_screen;
  out.description = "the screen";
  if (index && facts.monitors.size() > 1) {
    out.description = fmt::format("monitor {} of {}", *index + 1, facts.monitors.size());
    out.notes = " Scope \"all-screens\" shows every monitor.";
  }
  if (!facts.front_title.empty())
    out.description = fmt::format("{}, holding the active window \"{}\"", out.description, facts.front_title);
  return out;
}

Result<ChosenArea> choose_screenshot_area(const DesktopFacts& facts, ScreenshotScope scope,
                                          std::optional<ZoomRegion> region,
                                          const std::optional<ScreenshotGeometry>& previous) {
  const ScreenArea& screen = facts.virtual_screen;
  if (screen.width == 0 || screen.height == 0) return fail("the screen reported no size");
  if (region) {
    if (!previous)
      return fail("There is no earlier screenshot to zoom into — take one first, then give a region of it.");
    const ZoomRegion& r = *region;
    if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.width) || !(r.width > 0) ||
        !std::isfinite(r.height) || !(r.height > 0))
      return fail("The region needs finite x, y and a positive width and height.");
    const double iw = previous->image_width, ih = previous->image_height;
    const double left = std::clamp(r.x, 0.0, iw), right = std::clamp(r.x + r.width, 0.0, iw);
    const double top = std::clamp(r.y, 0.0, ih), bottom = std::clamp(r.y + r.height, 0.0, ih);
    if (right - left < 1 || bottom - top < 1)
      return fail(fmt::format("That region is outside the previous screenshot, which is {}x{} pixels.",
                              previous->image_width, previous->image_height));
    const double sx = scale_x(*previous), sy = scale_y(*previous);
    const std::int64_t X0 = round_i32(left * sx), X1 = round_i32(right * sx);
    const std::int64_t Y0 = round_i32(top * sy), Y1 = round_i32(bottom * sy);
    const std::int64_t ax = previous->area_x + X0, ay = previous->area_y + Y0;
    const std::int64_t x0 = std::max<std::int64_t>(screen.x, ax);
    const std::int64_t x1 = std::min(ax + std::max<std::int64_t>(X1 - X0, 1), right_of(screen));
    const std::int64_t y0 = std::max<std::int64_t>(screen.y, ay);
    const std::int64_t y1 = std::min(ay + std::max<std::int64_t>(Y1 - Y0, 1), bottom_of(screen));
    if (x0 >= x1 || y0 >= y1) return fail("That region is off the screen.");
    return ChosenArea{ScreenArea{static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0),
                                 static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0)},
                      "a zoomed-in region of the previous screenshot", ""};
  }
  if (scope == ScreenshotScope::all_screens) {
    if (facts.monitors.size() > 1)
      return ChosenArea{screen, fmt::format("all {} monitors side by side", facts.monitors.size()),
                        " Scope \"active-screen\" shows one monitor closer up."};
    return ChosenArea{screen, "the whole screen", ""};
  }
  if (scope == ScreenshotScope::active_window && facts.front_frame) {
    if (auto both = intersect(*facts.front_frame, screen)) {
      std::string description = facts.front_title.empty()
                                    ? std::string("the active window only")
                                    : fmt::format("the active window \"{}\" only", facts.front_title);
      return ChosenArea{*both, std::move(description), ""};
    }
  }
  return active_screen_area(facts);
}

Result<DesktopScreenshot> capture_screenshot_area(ScreenArea area) {
  auto pixels = capture_screen_area(area);
  if (!pixels) return fail(pixels.error());
  const auto [w, h] = screenshot_picture_size(area.width, area.height);
  std::vector<std::uint8_t> scaled;
  const std::vector<std::uint8_t>* picture = &*pixels;
  if (w != area.width || h != area.height) {
    scaled = resize_bgra_box(pixels->data(), static_cast<std::size_t>(area.width) * 4, area.width, area.height, w, h);
    picture = &scaled;
  }
  if (picture->size() < static_cast<std::size_t>(w) * h * 4) return fail("the capture was shorter than its own size");
  auto png = os::encode_rgb_png(os::bgra_to_rgb(picture->data(), static_cast<std::size_t>(w) * h), w, h);
  if (!png) return fail("could not encode the picture: " + png.error());
  return DesktopScreenshot{std::move(*png), ScreenshotGeometry{area.x, area.y, area.width, area.height, w, h, now()}};
}

Result<ScreenshotResult> take_desktop_screenshot(ScreenshotScope scope, std::optional<ZoomRegion> region) {
  if (auto refusal = os::x11_session_refusal()) return fail(*refusal);
  const DesktopFacts facts = read_desktop_facts();
  auto chosen = choose_screenshot_area(facts, scope, region, last_screenshot_geometry());
  if (!chosen) return fail(chosen.error());
  auto shot = capture_screenshot_area(chosen->area);
  if (!shot) return fail(shot.error());
  store_screenshot_geometry(shot->geometry);
  const ScreenshotGeometry& g = shot->geometry;
  std::string notes = chosen->notes;
  if (!region)
    notes += " To read small detail, call screenshot_desktop again with region {x, y, width, height} in this image's "
             "pixels.";
  std::string text = fmt::format(
      "Screenshot: {}. Image {}x{} px = screen area {}x{} px at ({}, {}), {:.2f} screen px per image px. Give "
      "system_click / system_move_mouse / system_drag / system_draw / system_scroll their x,y in THIS image's pixels "
      "— they are mapped to the screen for you. {}{}",
      chosen->description, g.image_width, g.image_height, g.area_width, g.area_height, g.area_x, g.area_y,
      static_cast<double>(g.area_width) / std::max(g.image_width, 1u), pointer_note(g, current_pointer()), notes);
  return ScreenshotResult{std::move(shot->png), std::move(text)};
}

Result<ScreenshotResult> repeat_last_screenshot() {
  auto previous = last_screenshot_geometry();
  if (!previous) return fail("there is no earlier screenshot to repeat");
  auto shot = capture_screenshot_area(
      ScreenArea{previous->area_x, previous->area_y, previous->area_width, previous->area_height});
  if (!shot) return fail(shot.error());
  store_screenshot_geometry(shot->geometry);
  std::string note;
  if (auto p = os::pointer_position())
    if (auto at = screen_point_to_screenshot(shot->geometry, p->x, p->y))
      note = fmt::format(" The mouse pointer is drawn in it at ({}, {}); it is not part of the work.", at->first,
                         at->second);
  std::string text = fmt::format(
      "The picture shows the screen now: the same {}x{} view as the screenshot before it, so coordinates read from "
      "either still apply.{}",
      shot->geometry.image_width, shot->geometry.image_height, note);
  return ScreenshotResult{std::move(shot->png), std::move(text)};
}

Result<std::pair<double, double>> screenshot_point_to_screen(const ScreenshotGeometry& g, double x, double y) {
  if (!std::isfinite(x) || !std::isfinite(y)) return fail("Coordinates must be finite numbers.");
  const double t = std::max(std::max(g.image_width, g.image_height) * 0.02, 8.0);
  const double iw = g.image_width, ih = g.image_height;
  if (x < -t || x > iw + t || y < -t || y > ih + t)
    return fail(fmt::format(
        "({}, {}) is outside the last screenshot, which is {}x{} pixels. Mouse coordinates are pixels of the most "
        "recent screenshot_desktop image — take a new screenshot and read the position from it.",
        x, y, g.image_width, g.image_height));
  x = std::clamp(x, 0.0, std::max(iw - 1, 0.0));
  y = std::clamp(y, 0.0, std::max(ih - 1, 0.0));
  return std::pair{g.area_x + x * scale_x(g), g.area_y + y * scale_y(g)};
}

Result<PointMapping> map_screenshot_point(double x, double y) {
  const auto geometry = last_screenshot_geometry();
  if (!geometry) {
    if (!std::isfinite(x) || !std::isfinite(y)) return fail("Coordinates must be finite numbers.");
    return PointMapping{PointMapping::Kind::raw, round_i32(x), round_i32(y), 0, 0, std::nullopt};
  }
  auto screen = screenshot_point_to_screen(*geometry, x, y);
  if (!screen) return fail(screen.error());
  PointMapping out{PointMapping::Kind::mapped, round_i32(screen->first), round_i32(screen->second), round_i32(x),
                   round_i32(y), std::nullopt};
  const auto age = screenshot_age(*geometry);
  if (age >= STALE_SCREENSHOT_AGE) out.stale_age = age;
  return out;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> screen_point_to_screenshot(const ScreenshotGeometry& g,
                                                                                  double screen_x, double screen_y) {
  const double column = (screen_x - g.area_x) / scale_x(g);
  const double row = (screen_y - g.area_y) / scale_y(g);
  if (!(column >= 0 && column < g.image_width && row >= 0 && row < g.image_height)) return std::nullopt;
  return std::pair{static_cast<std::uint32_t>(std::floor(column)), static_cast<std::uint32_t>(std::floor(row))};
}

}  // namespace cvn::os_tools
