#pragma once
// Other programs' controls through AT-SPI 2, the Linux accessibility bus.
// Controls are described in the vocabulary of UI Automation (control type
// numbers 50000..50040 and the patterns Invoke, Toggle, SelectionItem,
// ExpandCollapse, Value, RangeValue, ScrollItem and Scroll), so callers see
// one model whatever the platform. How AT-SPI maps onto it:
// - roles map to control types (one table in accessibility.cpp);
// - Invoke, Toggle and ExpandCollapse are the element's named actions,
//   SelectionItem the parent's Selection interface (or the radio's action),
//   Value the Text/EditableText interfaces, RangeValue the Value interface,
//   ScrollItem the Component's scroll_to;
// - Scroll has no AT-SPI interface: a scroll pane whose vertical scroll bar
//   offers a Value stands in, scrolled by setting that value;
// - AT-SPI knows no X window ids: a window's element is the frame of the
//   window's process (_NET_WM_PID) with the window's title, or, among
//   several, the one with the window's position and size.
// libatspi is not thread-safe: a session holds a process-wide lock, so
// operations on different threads take turns.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "platform/os/desktop_windows.hpp"

namespace cvn::os {

namespace control_type {
inline constexpr int button = 50000, calendar = 50001, check_box = 50002, combo_box = 50003, edit = 50004,
                     hyperlink = 50005, image = 50006, list_item = 50007, list = 50008, menu = 50009,
                     menu_bar = 50010, menu_item = 50011, progress_bar = 50012, radio_button = 50013,
                     scroll_bar = 50014, slider = 50015, spinner = 50016, status_bar = 50017, tab = 50018,
                     tab_item = 50019, text = 50020, tool_bar = 50021, tool_tip = 50022, tree = 50023,
                     tree_item = 50024, custom = 50025, group = 50026, thumb = 50027, data_grid = 50028,
                     data_item = 50029, document = 50030, split_button = 50031, window = 50032, pane = 50033,
                     header = 50034, header_item = 50035, table = 50036, title_bar = 50037, separator = 50038,
                     semantic_zoom = 50039, app_bar = 50040;

// The kinds a person acts on (buttons, fields, items, links, ...), as
// opposed to containers and decoration.
constexpr bool is_interactive(int type) {
  switch (type) {
    case button: case check_box: case combo_box: case edit: case hyperlink: case list_item: case menu_item:
    case radio_button: case slider: case spinner: case tab_item: case tree_item: case data_item: case split_button:
    case header_item:
      return true;
    default:
      return false;
  }
}
}  // namespace control_type

struct A11yNode;
// An element held for as long as the caller keeps it.
using A11yElement = std::shared_ptr<A11yNode>;

struct A11yBounds {
  long left = 0;
  long top = 0;
  long right = 0;
  long bottom = 0;
};

struct A11yPatterns {
  bool invoke = false;
  bool toggle = false;
  bool selection_item = false;
  bool expand_collapse = false;
  bool value = false;
  bool range_value = false;
  bool scroll_item = false;
  bool scroll = false;
};

struct A11yFacts {
  int control_type = control_type::custom;
  std::string name;
  std::string automation_id;
  std::optional<bool> offscreen;      // nothing: unreadable
  std::optional<A11yBounds> bounds;   // screen pixels
  std::optional<bool> enabled;
  bool password = false;
  int toggle_state = 2;               // 0 off, 1 on, 2 indeterminate or none
  int selected = 2;                   // 0 no, 1 yes, 2 none
  int expand_state = 2;               // 0 collapsed, 1 expanded, 2 leaf or none
  std::optional<std::string> value;   // the Value pattern's text
  std::optional<double> range_value;  // the RangeValue pattern's value
  bool value_read_only = false;
  A11yPatterns patterns;
};

enum class A11yAction { invoke, toggle, select, expand, collapse, scroll_into_view };

class A11ySession {
 public:
  // Connects to the accessibility bus (once per process) and takes the
  // session lock; fails with the bus's error.
  static Result<std::unique_ptr<A11ySession>> open();
  ~A11ySession();
  A11ySession(const A11ySession&) = delete;
  A11ySession& operator=(const A11ySession&) = delete;

  Result<A11yElement> window_element(WindowHandle window);
  std::vector<A11yElement> children(const A11yElement& element);
  A11yFacts read(const A11yElement& element);

  Status perform(const A11yElement& element, A11yAction action);
  // Asked again at the moment of acting.
  Result<bool> is_password(const A11yElement& element);
  Result<bool> is_read_only(const A11yElement& element);
  Status set_value(const A11yElement& element, const std::string& text);
  // One page up or down on a scroll target (an element whose facts have
  // the Scroll pattern).
  Status scroll_page(const A11yElement& target, bool down);

 private:
  struct Lock;
  explicit A11ySession(std::unique_ptr<Lock> lock);
  std::unique_ptr<Lock> lock_;
};

}  // namespace cvn::os
