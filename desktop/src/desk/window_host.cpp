#include "desk/window_host.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "platform/os/picture.hpp"

namespace cvn::desk {
namespace {

namespace ct = os::control_type;

std::string trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

bool is_path_container(int type) {
  switch (type) {
    case ct::list: case ct::menu: case ct::menu_bar: case ct::status_bar: case ct::tab: case ct::tool_bar:
    case ct::tree: case ct::group: case ct::data_grid: case ct::header: case ct::table: case ct::title_bar:
    case ct::app_bar:
      return true;
    default:
      return false;
  }
}

// Kinds recorded when they have a name or an id.
bool listed_with_name_or_id(int type) {
  return ct::is_interactive(type);
}

// Kinds recorded only with a name.
bool listed_with_name(int type) {
  return type == ct::image || type == ct::custom || type == ct::group || type == ct::document || type == ct::pane;
}

bool has_value_field(int type) {
  return type == ct::combo_box || type == ct::edit || type == ct::slider || type == ct::spinner;
}

std::string decimal(double v) {
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15) return std::to_string(static_cast<long long>(v));
  std::string s = fmt::format("{}", v);
  return s;
}

WindowControl make_control(const os::A11yFacts& f, const std::string& path, os::A11yElement element) {
  WindowControl c;
  c.name = f.name;
  c.automation_id = f.automation_id;
  c.path = path;
  if (has_value_field(f.control_type) && !f.password) {
    if (f.patterns.value && f.value)
      c.value = *f.value;
    else if (f.patterns.range_value && f.range_value)
      c.value = decimal(*f.range_value);
  }
  if (f.bounds) c.bounds = {f.bounds->left, f.bounds->top, f.bounds->right, f.bounds->bottom};
  c.control_type = f.control_type;
  c.enabled = f.enabled.value_or(true);
  c.toggle_state = f.toggle_state;
  c.selected = f.selected;
  c.expand_state = f.expand_state;
  c.can_invoke = f.patterns.invoke;
  c.can_toggle = f.patterns.toggle;
  c.can_select = f.patterns.selection_item;
  c.can_expand_collapse = f.patterns.expand_collapse;
  c.can_set_value = f.patterns.value && !f.password && !f.value_read_only;
  c.can_scroll_into_view = f.patterns.scroll_item;
  c.password = f.password;
  c.read_only = f.patterns.value && f.value_read_only;
  c.element = std::move(element);
  return c;
}

struct Walk {
  os::A11ySession& session;
  WindowDescription& out;
  std::size_t visited = 0;
  bool stopped = false;

  void level(const os::A11yElement& parent, int depth, const std::string& path) {
    if (depth >= kMaxWalkDepth) {
      out.truncated = true;
      return;
    }
    for (auto& child : session.children(parent)) {
      if (stopped) return;
      if (visited > kMaxVisitedControls - 1) {
        out.truncated = true;
        stopped = true;
        return;
      }
      ++visited;
      const os::A11yFacts f = session.read(child);
      if (!out.scroll_target && f.patterns.scroll) out.scroll_target = child;
      const std::string name = trimmed(f.name);
      const bool on_screen = !f.offscreen.value_or(false);
      const bool has_area = f.bounds && f.bounds->right > f.bounds->left && f.bounds->bottom > f.bounds->top;
      const bool kind_listed = (listed_with_name_or_id(f.control_type) &&
                                (!name.empty() || !trimmed(f.automation_id).empty())) ||
                               (listed_with_name(f.control_type) && !name.empty());
      if (on_screen && has_area && kind_listed) out.controls.push_back(make_control(f, path, child));
      level(child, depth + 1, is_path_container(f.control_type) && !name.empty() ? name : path);
    }
  }
};

Result<std::unique_ptr<os::A11ySession>> open_automation() {
  auto s = os::A11ySession::open();
  if (!s) return fail("UI Automation is not available: " + s.error());
  return s;
}

Result<WindowDescription> describe_with(os::A11ySession& session, WindowHandle window) {
  WindowDescription d;
  d.title = os::window_title(window);
  auto root = session.window_element(window);
  if (!root) return fail("the window did not describe its controls: " + root.error());
  const os::A11yFacts rf = session.read(*root);
  if (rf.bounds) d.bounds = {rf.bounds->left, rf.bounds->top, rf.bounds->right, rf.bounds->bottom};
  if (rf.patterns.scroll) d.scroll_target = *root;
  Walk walk{session, d};
  walk.level(*root, 0, "");
  d.scrollable = static_cast<bool>(d.scroll_target);
  return d;
}

ControlOutcome failed(std::string text) { return {ControlOutcome::failed, std::move(text)}; }

}  // namespace

std::optional<std::string> check_window_usable(WindowHandle window) {
  switch (os::window_state(window)) {
    case os::WindowState::gone:
      return "gone";
    case os::WindowState::minimized:
      return "minimized";
    case os::WindowState::usable:
      return std::nullopt;
  }
  return "gone";
}

Result<WindowInfo> read_window_info(WindowHandle window) {
  auto f = os::read_window_facts(window);
  if (!f) return fail("gone");
  return WindowInfo{f->exe_path, f->exe_name, f->title, f->class_name, f->handle, f->pid, f->elevated, f->minimized};
}

std::optional<WindowInfo> read_visible_window_info(WindowHandle window) {
  if (window == 0 || !os::window_is_visible(window)) return std::nullopt;
  auto info = read_window_info(window);
  if (!info) return std::nullopt;
  return *info;
}

std::string read_window_title(WindowHandle window) { return os::window_title(window); }

bool bring_window_to_front(WindowHandle window) {
  if (os::window_state(window) == os::WindowState::minimized) {
    os::request_window_restore(window);
    for (int i = 0; i < 10 && os::window_state(window) == os::WindowState::minimized; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return os::activate_window(window);
}

std::pair<int, int> fit_picture_size(int width, int height, int max_width, int max_height) {
  const double factor = std::min({1.0, static_cast<double>(max_height) / height, static_cast<double>(max_width) / width});
  return {std::max(1, static_cast<int>(std::lround(width * factor))),
          std::max(1, static_cast<int>(std::lround(height * factor)))};
}

Result<WindowPicture> capture_window(WindowHandle window, int max_width, int max_height) {
  if (auto bad = check_window_usable(window)) return fail(*bad);
  auto rect = os::window_rect(window);
  if (!rect) return fail(rect.error());
  const int w = rect->width(), h = rect->height();
  if (w < 1 || w > 16384 || h < 1 || h > 16384) return fail("the window has no size");
  auto pic = os::capture_window_pixels(window, w, h);
  if (!pic) return fail(pic.error());
  auto [tw, th] = fit_picture_size(w, h, max_width, max_height);
  std::vector<std::uint8_t> bgra =
      (tw != w || th != h) ? os::resample_screen_picture(pic->pixels, w, h, tw, th) : std::move(pic->pixels);
  WindowPicture out;
  out.width = tw;
  out.height = th;
  out.rgb.resize(static_cast<std::size_t>(tw) * th * 3);
  for (std::size_t i = 0, j = 0; j + 2 < out.rgb.size(); i += 4, j += 3) {
    out.rgb[j] = bgra[i + 2];
    out.rgb[j + 1] = bgra[i + 1];
    out.rgb[j + 2] = bgra[i];
  }
  return out;
}

Result<std::string> encode_jpeg(const WindowPicture& picture, int quality) {
  auto jpeg = os::encode_rgb_jpeg(picture.rgb, picture.width, picture.height, quality);
  if (!jpeg) return fail("could not encode the picture: " + jpeg.error());
  return jpeg;
}

Result<WindowDescription> describe_window(WindowHandle window) {
  if (auto bad = check_window_usable(window)) return fail(*bad);
  auto session = open_automation();
  if (!session) return fail(session.error());
  return describe_with(**session, window);
}

std::optional<std::size_t> find_control(const std::vector<WindowControl>& controls, const ControlRef& ref) {
  auto matches = [&](const WindowControl& c) {
    return c.control_type == ref.control_type && c.name == ref.name && c.automation_id == ref.automation_id &&
           c.path == ref.path;
  };
  if (ref.index_hint && *ref.index_hint < controls.size() && matches(controls[*ref.index_hint])) return *ref.index_hint;
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < controls.size(); ++i) {
    if (!matches(controls[i])) continue;
    if (found) return std::nullopt;
    found = i;
  }
  return found;
}

ControlOutcome act_on_control(WindowHandle window, const ControlRef& ref, const ControlAction& action) {
  if (check_window_usable(window)) return {ControlOutcome::window_unavailable, {}};
  auto session = open_automation();
  if (!session) return failed(session.error());
  auto d = describe_with(**session, window);
  if (!d) return failed(d.error());
  auto at = find_control(d->controls, ref);
  if (!at) return {ControlOutcome::not_found, {}};
  const WindowControl& c = d->controls[*at];
  auto& s = **session;

  if (const auto* set = std::get_if<SetValue>(&action)) {
    if (!c.can_set_value || c.password) return {ControlOutcome::refused, {}};
    auto password = s.is_password(c.element);
    if (!password) return failed(password.error());
    if (*password) return {ControlOutcome::refused, {}};
    auto read_only = s.is_read_only(c.element);
    if (!read_only) return failed(read_only.error());
    if (*read_only) return {ControlOutcome::refused, {}};
    if (auto r = s.set_value(c.element, set->text); !r) return failed(r.error());
    return {};
  }
  const SimpleAction a = std::get<SimpleAction>(action);
  bool capable = false;
  os::A11yAction platform_action = os::A11yAction::invoke;
  switch (a) {
    case SimpleAction::invoke: capable = c.can_invoke; platform_action = os::A11yAction::invoke; break;
    case SimpleAction::toggle: capable = c.can_toggle; platform_action = os::A11yAction::toggle; break;
    case SimpleAction::select: capable = c.can_select; platform_action = os::A11yAction::select; break;
    case SimpleAction::expand: capable = c.can_expand_collapse; platform_action = os::A11yAction::expand; break;
    case SimpleAction::collapse: capable = c.can_expand_collapse; platform_action = os::A11yAction::collapse; break;
    case SimpleAction::scroll_into_view:
      capable = c.can_scroll_into_view;
      platform_action = os::A11yAction::scroll_into_view;
      break;
  }
  if (!capable) return {ControlOutcome::not_supported, {}};
  if (c.password) return {ControlOutcome::refused, {}};
  if (auto r = s.perform(c.element, platform_action); !r) return failed(r.error());
  return {};
}

ControlOutcome scroll_window(WindowHandle window, bool down) {
  if (check_window_usable(window)) return {ControlOutcome::window_unavailable, {}};
  auto session = open_automation();
  if (!session) return failed(session.error());
  auto d = describe_with(**session, window);
  if (!d) return failed(d.error());
  if (!d->scroll_target) return {ControlOutcome::not_supported, {}};
  if (auto r = (*session)->scroll_page(d->scroll_target, down); !r) return failed(r.error());
  return {};
}

std::vector<ListedWindow> attach_window_thumbnails(const std::vector<WindowHandle>& windows, std::size_t limit) {
  std::vector<ListedWindow> out;
  for (std::size_t i = 0; i < windows.size() && i < limit; ++i) {
    ListedWindow item{windows[i], std::nullopt, 0, 0};
    if (auto pic = capture_window(windows[i], 320, 200)) {
      if (auto jpeg = encode_jpeg(*pic, 55)) {
        item.jpeg = std::move(*jpeg);
        item.picture_width = pic->width;
        item.picture_height = pic->height;
      }
    }
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace cvn::desk
