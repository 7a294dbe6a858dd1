#include "shell/layout.hpp"

#include <algorithm>
#include <cmath>

#include <boost/json/object.hpp>

namespace cvn::shell {
namespace json = boost::json;

namespace {
constexpr const char* kSidebar = "sidebar";
constexpr const char* kMain = "main";
}  // namespace

std::atomic<int>& studio_panel_mode() {
  static std::atomic<int> mode{static_cast<int>(StudioPanelMode::docked)};
  return mode;
}

std::optional<TabBounds> read_shell_rect(const json::value& value) {
  if (!value.is_object()) return std::nullopt;
  const auto& o = value.get_object();
  double n[4];
  const char* keys[4] = {"x", "y", "w", "h"};
  for (int i = 0; i < 4; ++i) {
    const json::value* v = o.if_contains(keys[i]);
    if (!v || !v->is_number()) return std::nullopt;
    n[i] = v->to_number<double>();
  }
  return TabBounds{n[0], n[1], n[2], n[3]};
}

void apply_shell_viewport(Browser& b, const json::value& browser, const json::value& sidebar,
                          std::optional<double> head) {
  const auto mode = static_cast<StudioPanelMode>(studio_panel_mode().load());
  auto& host = b.host();
  if (auto rect = read_shell_rect(sidebar); rect && host.webview_exists(kSidebar)) {
    std::optional<host::Rect> place;
    if (mode != StudioPanelMode::docked) {
      auto size = host.inner_size(kMain);
      auto scale = host.scale_factor(kMain);
      if (size && scale && *scale > 0) {
        // The host gives the inner size in logical units already.
        const double top = head && std::isfinite(*head) && *head >= 0 && mode != StudioPanelMode::fullscreen ? *head : 0;
        place = host::Rect{0, top, size->width, std::max(size->height - top, 0.0)};
      }
    }
    if (!place) place = host::Rect{rect->x, rect->y, std::max(rect->w, 0.0), std::max(rect->h, 0.0)};
    (void)host.set_bounds(kSidebar, *place);
  }
  if (auto rect = read_shell_rect(browser)) {
    if (mode != StudioPanelMode::docked) rect->x = rect->y = kParked;
    set_tab_bounds(b, *rect);
  }
}

}  // namespace cvn::shell
