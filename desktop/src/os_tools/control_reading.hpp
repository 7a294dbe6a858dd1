#pragma once
// A window's controls as the list_controls tool answers them: the target
// window (never this program's own), its controls read over the
// accessibility bus, and the text the model acts on, with centres in pixels
// of the latest screenshot.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "desk/window_host.hpp"
#include "os_tools/screenshots.hpp"

namespace cvn::os_tools {

// One window's reading: its controls in walk order (`path` is the nearest
// named container), its rectangle and whether the walk stopped early.
struct ControlReading {
  std::string window_title;
  std::vector<desk::WindowControl> nodes;
  desk::ControlBounds window_rect;
  bool truncated = false;
};

// The window in front, or the sentence why there is none to read.
Result<desk::WindowHandle> front_window_target();
// Reads the window whose title holds `title` (any case), else the front one.
Result<ControlReading> read_window_controls_tree(std::optional<std::string_view> title);

bool is_listable_control(const desk::WindowControl& node, const desk::ControlBounds& window);
bool control_matches_filter(std::string_view lowered_filter, const desk::WindowControl& node);
std::vector<std::string> control_state_words(const desk::WindowControl& node);
std::string control_role_name(int control_type);

// The tool's whole answer for a reading.
std::string read_window_controls(const ControlReading& reading, const std::optional<ScreenshotGeometry>& geometry,
                                 std::string_view filter, std::size_t limit);

// Collapsed white space, cut to `limit` characters with "…" after a cut.
std::string squeeze_and_clip_text(std::string_view text, std::size_t limit);

}  // namespace cvn::os_tools
