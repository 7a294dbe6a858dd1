#pragma once
// The window host: what another program's window is, bringing it to the
// front, its picture even when covered, and its controls, which can be
// pressed, toggled, selected, expanded, collapsed, filled in or scrolled to
// by reference, without moving the mouse. Every operation blocks; callers
// run one per task on the runtime's blocking pool.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "platform/os/accessibility.hpp"
#include "platform/os/desktop_windows.hpp"

namespace cvn::desk {

using WindowHandle = os::WindowHandle;

struct WindowInfo {
  std::string exe_path;
  std::string exe_name;
  std::string title;
  std::string class_name;
  WindowHandle handle = 0;
  std::int64_t pid = 0;
  bool elevated = true;
  bool minimized = false;
};

struct WindowPicture {
  std::vector<std::uint8_t> rgb;  // three bytes a pixel, rows top down
  int width = 0;
  int height = 0;
};

struct ControlBounds {
  long left = 0;
  long top = 0;
  long right = 0;
  long bottom = 0;
  bool operator==(const ControlBounds&) const = default;
};

struct WindowControl {
  std::string name;
  std::string automation_id;
  std::string path;
  std::optional<std::string> value;
  ControlBounds bounds;
  int control_type = 0;
  bool enabled = true;
  int toggle_state = 2;
  int selected = 2;
  int expand_state = 2;
  bool can_invoke = false;
  bool can_toggle = false;
  bool can_select = false;
  bool can_expand_collapse = false;
  bool can_set_value = false;
  bool can_scroll_into_view = false;
  bool password = false;
  bool read_only = false;
  os::A11yElement element;  // held while the description lives
};

struct WindowDescription {
  std::string title;
  ControlBounds bounds;
  std::vector<WindowControl> controls;
  bool truncated = false;
  bool scrollable = false;
  os::A11yElement scroll_target;
};

struct ControlRef {
  std::string name;
  std::string automation_id;
  std::string path;
  int control_type = 0;
  std::optional<std::size_t> index_hint;
};

struct SetValue {
  std::string text;
};
enum class SimpleAction { invoke, toggle, select, expand, collapse, scroll_into_view };
using ControlAction = std::variant<SimpleAction, SetValue>;

struct ControlOutcome {
  enum Kind { done, not_found, not_supported, refused, window_unavailable, failed };
  Kind kind = done;
  std::string error;  // for failed
  bool operator==(const ControlOutcome&) const = default;
};

// The walk's bounds: visited elements and depth.
inline constexpr std::size_t kMaxVisitedControls = 6000;
inline constexpr int kMaxWalkDepth = 61;

// Nothing, or "gone" / "minimized".
std::optional<std::string> check_window_usable(WindowHandle window);
Result<WindowInfo> read_window_info(WindowHandle window);
std::optional<WindowInfo> read_visible_window_info(WindowHandle window);
std::string read_window_title(WindowHandle window);
bool bring_window_to_front(WindowHandle window);

// The size a picture of width x height gets inside the maximum: scaled down
// by the smaller ratio (never up), rounded, at least 1.
std::pair<int, int> fit_picture_size(int width, int height, int max_width, int max_height);
Result<WindowPicture> capture_window(WindowHandle window, int max_width, int max_height);
// "could not encode the picture: " and the encoder's error on failure.
Result<std::string> encode_jpeg(const WindowPicture& picture, int quality);

Result<WindowDescription> describe_window(WindowHandle window);
ControlOutcome act_on_control(WindowHandle window, const ControlRef& ref, const ControlAction& action);
ControlOutcome scroll_window(WindowHandle window, bool down);

// The position of the control the reference names, or nothing when none or
// several match (a valid index hint picks among several).
std::optional<std::size_t> find_control(const std::vector<WindowControl>& controls, const ControlRef& ref);

struct ListedWindow {
  WindowHandle handle = 0;
  std::optional<std::string> jpeg;  // fitted into 320 x 200 at quality 55
  int picture_width = 0;
  int picture_height = 0;
};
// Pictures for at most `limit` windows; the others stay without one.
std::vector<ListedWindow> attach_window_thumbnails(const std::vector<WindowHandle>& windows, std::size_t limit);

}  // namespace cvn::desk
