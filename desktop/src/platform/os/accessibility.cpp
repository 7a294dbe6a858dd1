#include "platform/os/accessibility.hpp"

#include <atspi/atspi.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace cvn::os {

struct A11yNode {
  explicit A11yNode(AtspiAccessible* a) : acc(a) {}
  ~A11yNode() {
    if (acc) g_object_unref(acc);
  }
  AtspiAccessible* acc;
};

namespace {

std::mutex g_atspi_mutex;

// Takes ownership of a GError and answers its message.
std::string take_error(GError*& e, const char* fallback = "the accessibility bus did not answer") {
  std::string text = e && e->message ? e->message : fallback;
  if (e) g_error_free(e);
  e = nullptr;
  return text;
}

template <class T>
struct Ref {
  T* p = nullptr;
  explicit Ref(T* x) : p(x) {}
  ~Ref() {
    if (p) g_object_unref(p);
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  explicit operator bool() const { return p != nullptr; }
};

std::string take_string(gchar* s) {
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

int control_type_of(AtspiRole role) {
  using namespace control_type;
  switch (role) {
    case ATSPI_ROLE_PUSH_BUTTON:
    case ATSPI_ROLE_TOGGLE_BUTTON:
      return button;
    case ATSPI_ROLE_PUSH_BUTTON_MENU:
      return split_button;
    case ATSPI_ROLE_CALENDAR:
    case ATSPI_ROLE_DATE_EDITOR:
      return calendar;
    case ATSPI_ROLE_CHECK_BOX:
      return check_box;
    case ATSPI_ROLE_COMBO_BOX:
      return combo_box;
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_PASSWORD_TEXT:
    case ATSPI_ROLE_EDITBAR:
    case ATSPI_ROLE_AUTOCOMPLETE:
    case ATSPI_ROLE_TERMINAL:
      return edit;
    case ATSPI_ROLE_LINK:
      return hyperlink;
    case ATSPI_ROLE_IMAGE:
    case ATSPI_ROLE_ICON:
    case ATSPI_ROLE_DESKTOP_ICON:
    case ATSPI_ROLE_ANIMATION:
      return image;
    case ATSPI_ROLE_LIST_ITEM:
    case ATSPI_ROLE_DESCRIPTION_TERM:
      return list_item;
    case ATSPI_ROLE_LIST:
    case ATSPI_ROLE_LIST_BOX:
    case ATSPI_ROLE_DESCRIPTION_LIST:
      return list;
    case ATSPI_ROLE_MENU:
    case ATSPI_ROLE_POPUP_MENU:
      return menu;
    case ATSPI_ROLE_MENU_BAR:
      return menu_bar;
    case ATSPI_ROLE_MENU_ITEM:
    case ATSPI_ROLE_CHECK_MENU_ITEM:
    case ATSPI_ROLE_RADIO_MENU_ITEM:
    case ATSPI_ROLE_TEAROFF_MENU_ITEM:
      return menu_item;
    case ATSPI_ROLE_PROGRESS_BAR:
    case ATSPI_ROLE_LEVEL_BAR:
      return progress_bar;
    case ATSPI_ROLE_RADIO_BUTTON:
      return radio_button;
    case ATSPI_ROLE_SCROLL_BAR:
      return scroll_bar;
    case ATSPI_ROLE_SLIDER:
    case ATSPI_ROLE_DIAL:
      return slider;
    case ATSPI_ROLE_SPIN_BUTTON:
      return spinner;
    case ATSPI_ROLE_STATUS_BAR:
    case ATSPI_ROLE_INFO_BAR:
      return status_bar;
    case ATSPI_ROLE_PAGE_TAB_LIST:
      return tab;
    case ATSPI_ROLE_PAGE_TAB:
      return tab_item;
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
    case ATSPI_ROLE_CAPTION:
    case ATSPI_ROLE_HEADING:
    case ATSPI_ROLE_PARAGRAPH:
    case ATSPI_ROLE_ACCELERATOR_LABEL:
      return text;
    case ATSPI_ROLE_TOOL_BAR:
      return tool_bar;
    case ATSPI_ROLE_TOOL_TIP:
      return tool_tip;
    case ATSPI_ROLE_TREE:
    case ATSPI_ROLE_TREE_TABLE:
      return tree;
    case ATSPI_ROLE_TREE_ITEM:
      return tree_item;
    case ATSPI_ROLE_GROUPING:
    case ATSPI_ROLE_FORM:
    case ATSPI_ROLE_SECTION:
    case ATSPI_ROLE_LANDMARK:
    case ATSPI_ROLE_ARTICLE:
    case ATSPI_ROLE_BLOCK_QUOTE:
      return group;
    case ATSPI_ROLE_TABLE_ROW:
    case ATSPI_ROLE_TABLE_CELL:
      return data_item;
    case ATSPI_ROLE_DOCUMENT_FRAME:
    case ATSPI_ROLE_DOCUMENT_TEXT:
    case ATSPI_ROLE_DOCUMENT_WEB:
    case ATSPI_ROLE_DOCUMENT_EMAIL:
    case ATSPI_ROLE_DOCUMENT_SPREADSHEET:
    case ATSPI_ROLE_DOCUMENT_PRESENTATION:
      return document;
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_DIALOG:
    case ATSPI_ROLE_ALERT:
    case ATSPI_ROLE_FILE_CHOOSER:
    case ATSPI_ROLE_COLOR_CHOOSER:
    case ATSPI_ROLE_FONT_CHOOSER:
      return window;
    case ATSPI_ROLE_PANEL:
    case ATSPI_ROLE_FILLER:
    case ATSPI_ROLE_SCROLL_PANE:
    case ATSPI_ROLE_VIEWPORT:
    case ATSPI_ROLE_SPLIT_PANE:
    case ATSPI_ROLE_LAYERED_PANE:
    case ATSPI_ROLE_ROOT_PANE:
    case ATSPI_ROLE_GLASS_PANE:
    case ATSPI_ROLE_OPTION_PANE:
    case ATSPI_ROLE_DIRECTORY_PANE:
    case ATSPI_ROLE_INTERNAL_FRAME:
    case ATSPI_ROLE_DESKTOP_FRAME:
    case ATSPI_ROLE_EMBEDDED:
      return pane;
    case ATSPI_ROLE_HEADER:
      return header;
    case ATSPI_ROLE_COLUMN_HEADER:
    case ATSPI_ROLE_ROW_HEADER:
    case ATSPI_ROLE_TABLE_COLUMN_HEADER:
    case ATSPI_ROLE_TABLE_ROW_HEADER:
      return header_item;
    case ATSPI_ROLE_TABLE:
      return table;
    case ATSPI_ROLE_TITLE_BAR:
      return title_bar;
    case ATSPI_ROLE_SEPARATOR:
      return separator;
    default:
      return custom;
  }
}

bool togglable(AtspiRole role) {
  return role == ATSPI_ROLE_CHECK_BOX || role == ATSPI_ROLE_TOGGLE_BUTTON || role == ATSPI_ROLE_CHECK_MENU_ITEM;
}

bool text_entry(AtspiRole role) {
  return role == ATSPI_ROLE_TEXT || role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_PASSWORD_TEXT ||
         role == ATSPI_ROLE_EDITBAR || role == ATSPI_ROLE_AUTOCOMPLETE || role == ATSPI_ROLE_SPIN_BUTTON ||
         role == ATSPI_ROLE_COMBO_BOX;
}

// The index of the first action whose name is one of the wanted names.
std::optional<int> find_action(AtspiAccessible* acc, std::initializer_list<const char*> wanted) {
  Ref<AtspiAction> action(atspi_accessible_get_action_iface(acc));
  if (!action) return std::nullopt;
  GError* e = nullptr;
  const int n = atspi_action_get_n_actions(action.p, &e);
  if (e) {
    take_error(e);
    return std::nullopt;
  }
  for (const char* w : wanted) {
    for (int i = 0; i < n; ++i) {
      std::string name = take_string(atspi_action_get_action_name(action.p, i, &e));
      if (e) take_error(e);
      if (g_ascii_strcasecmp(name.c_str(), w) == 0) return i;
    }
  }
  return std::nullopt;
}

const std::initializer_list<const char*> kPressActions = {"click", "press", "activate", "jump"};
const std::initializer_list<const char*> kExpandActions = {"expand or contract", "expand or collapse", "activate",
                                                           "click", "toggle"};

Status do_action(AtspiAccessible* acc, std::optional<int> index) {
  if (!index) return fail("the control offers no such action");
  Ref<AtspiAction> action(atspi_accessible_get_action_iface(acc));
  GError* e = nullptr;
  if (!action || !atspi_action_do_action(action.p, *index, &e)) return fail(take_error(e, "the action was refused"));
  return ok();
}

bool parent_has_selection(AtspiAccessible* acc) {
  GError* e = nullptr;
  Ref<AtspiAccessible> parent(atspi_accessible_get_parent(acc, &e));
  if (e) take_error(e);
  if (!parent) return false;
  Ref<AtspiSelection> sel(atspi_accessible_get_selection_iface(parent.p));
  return static_cast<bool>(sel);
}

// The vertical scroll bar of a scroll pane, when it offers a value.
AtspiAccessible* vertical_scroll_bar(AtspiAccessible* pane) {
  GError* e = nullptr;
  const int n = atspi_accessible_get_child_count(pane, &e);
  if (e) take_error(e);
  for (int i = 0; i < n; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(pane, i, &e);
    if (e) take_error(e);
    if (!child) continue;
    if (atspi_accessible_get_role(child, nullptr) == ATSPI_ROLE_SCROLL_BAR) {
      Ref<AtspiStateSet> states(atspi_accessible_get_state_set(child));
      Ref<AtspiValue> value(atspi_accessible_get_value_iface(child));
      if (value && states && atspi_state_set_contains(states.p, ATSPI_STATE_VERTICAL)) return child;
    }
    g_object_unref(child);
  }
  return nullptr;
}

}  // namespace

struct A11ySession::Lock {
  std::unique_lock<std::mutex> lock{g_atspi_mutex};
};

A11ySession::A11ySession(std::unique_ptr<Lock> lock) : lock_(std::move(lock)) {}
A11ySession::~A11ySession() = default;

Result<std::unique_ptr<A11ySession>> A11ySession::open() {
  auto lock = std::make_unique<Lock>();
  static int init_result = -1;
  if (init_result < 0) {
    init_result = atspi_init();
    // Calls block at most this long on a program that does not answer.
    atspi_set_timeout(4000, 3000);
  }
  if (init_result > 1) return fail("could not connect to the accessibility bus");
  return std::unique_ptr<A11ySession>(new A11ySession(std::move(lock)));
}

Result<A11yElement> A11ySession::window_element(WindowHandle window) {
  auto facts = read_window_facts(window);
  if (!facts) return fail("BadWindow (invalid Window parameter)");
  if (facts->pid <= 0) return fail("the window does not name its process");
  auto rect = window_rect(window);
  Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
  if (!desktop) return fail("the accessibility bus has no desktop");
  GError* e = nullptr;
  const int apps = atspi_accessible_get_child_count(desktop.p, &e);
  if (e) return fail(take_error(e));
  std::vector<AtspiAccessible*> frames;
  for (int i = 0; i < apps; ++i) {
    Ref<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop.p, i, &e));
    if (e) take_error(e);
    if (!app) continue;
    const guint pid = atspi_accessible_get_process_id(app.p, &e);
    if (e) {
      take_error(e);
      continue;
    }
    if (static_cast<std::int64_t>(pid) != facts->pid) continue;
    const int n = atspi_accessible_get_child_count(app.p, &e);
    if (e) take_error(e);
    for (int j = 0; j < n; ++j) {
      AtspiAccessible* frame = atspi_accessible_get_child_at_index(app.p, j, &e);
      if (e) take_error(e);
      if (!frame) continue;
      std::string name = take_string(atspi_accessible_get_name(frame, &e));
      if (e) take_error(e);
      if (name == facts->title)
        frames.push_back(frame);
      else
        g_object_unref(frame);
    }
  }
  if (frames.empty()) return fail("the program does not publish this window on the accessibility bus");
  AtspiAccessible* chosen = frames.front();
  if (frames.size() > 1 && rect) {
    for (AtspiAccessible* f : frames) {
      Ref<AtspiComponent> comp(atspi_accessible_get_component_iface(f));
      if (!comp) continue;
      AtspiRect* r = atspi_component_get_extents(comp.p, ATSPI_COORD_TYPE_SCREEN, &e);
      if (e) take_error(e);
      const bool same = r && r->x == rect->left && r->y == rect->top && r->width == rect->width() &&
                        r->height == rect->height();
      g_free(r);
      if (same) {
        chosen = f;
        break;
      }
    }
  }
  for (AtspiAccessible* f : frames) {
    if (f != chosen) g_object_unref(f);
  }
  return std::make_shared<A11yNode>(chosen);
}

std::vector<A11yElement> A11ySession::children(const A11yElement& element) {
  std::vector<A11yElement> out;
  GError* e = nullptr;
  const int n = atspi_accessible_get_child_count(element->acc, &e);
  if (e) {
    take_error(e);
    return out;
  }
  out.reserve(static_cast<std::size_t>(std::max(n, 0)));
  for (int i = 0; i < n; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(element->acc, i, &e);
    if (e) take_error(e);
    if (child) out.push_back(std::make_shared<A11yNode>(child));
  }
  return out;
}

A11yFacts A11ySession::read(const A11yElement& element) {
  AtspiAccessible* acc = element->acc;
  A11yFacts f;
  GError* e = nullptr;
  const AtspiRole role = atspi_accessible_get_role(acc, &e);
  if (e) take_error(e);
  f.control_type = control_type_of(role);
  f.name = take_string(atspi_accessible_get_name(acc, &e));
  if (e) take_error(e);
  f.automation_id = take_string(atspi_accessible_get_accessible_id(acc, &e));
  if (e) take_error(e);
  f.password = role == ATSPI_ROLE_PASSWORD_TEXT;

  Ref<AtspiStateSet> states(atspi_accessible_get_state_set(acc));
  auto has = [&](AtspiStateType s) { return states && atspi_state_set_contains(states.p, s); };
  if (states && !atspi_state_set_is_empty(states.p)) {
    f.offscreen = !has(ATSPI_STATE_SHOWING);
    f.enabled = has(ATSPI_STATE_ENABLED) || has(ATSPI_STATE_SENSITIVE);
  }
  if (has(ATSPI_STATE_DEFUNCT)) f.offscreen = true;

  if (Ref<AtspiComponent> comp(atspi_accessible_get_component_iface(acc)); comp) {
    AtspiRect* r = atspi_component_get_extents(comp.p, ATSPI_COORD_TYPE_SCREEN, &e);
    if (e) take_error(e);
    if (r) f.bounds = A11yBounds{r->x, r->y, static_cast<long>(r->x) + r->width, static_cast<long>(r->y) + r->height};
    g_free(r);
    f.patterns.scroll_item = true;
  }

  const bool press = find_action(acc, kPressActions).has_value();
  if (togglable(role) || (has(ATSPI_STATE_CHECKABLE) && role != ATSPI_ROLE_RADIO_BUTTON)) {
    f.patterns.toggle = press || find_action(acc, {"toggle"}).has_value();
    f.toggle_state = has(ATSPI_STATE_INDETERMINATE) ? 2 : (has(ATSPI_STATE_CHECKED) || has(ATSPI_STATE_PRESSED)) ? 1 : 0;
    if (!f.patterns.toggle) f.toggle_state = 2;
  } else if (role == ATSPI_ROLE_RADIO_BUTTON || role == ATSPI_ROLE_RADIO_MENU_ITEM) {
    f.patterns.selection_item = true;
    f.selected = has(ATSPI_STATE_CHECKED) ? 1 : 0;
  } else {
    // An entry's "activate" is Enter, not a press of the control.
    f.patterns.invoke = press && !text_entry(role);
  }
  if (!f.patterns.selection_item && has(ATSPI_STATE_SELECTABLE) && parent_has_selection(acc)) {
    f.patterns.selection_item = true;
    f.selected = has(ATSPI_STATE_SELECTED) ? 1 : 0;
  }
  if (has(ATSPI_STATE_EXPANDABLE)) {
    f.patterns.expand_collapse = true;
    f.expand_state = has(ATSPI_STATE_EXPANDED) ? 1 : 0;
  }

  if (text_entry(role)) {
    if (Ref<AtspiText> text(atspi_accessible_get_text_iface(acc)); text) {
      f.patterns.value = true;
      Ref<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(acc));
      f.value_read_only = !editable || !has(ATSPI_STATE_EDITABLE);
      if (!f.password) {
        f.value = take_string(atspi_text_get_text(text.p, 0, -1, &e));
        if (e) take_error(e);
      }
    }
  }
  if (Ref<AtspiValue> value(atspi_accessible_get_value_iface(acc)); value && role != ATSPI_ROLE_SCROLL_BAR) {
    f.patterns.range_value = true;
    f.range_value = atspi_value_get_current_value(value.p, &e);
    if (e) {
      take_error(e);
      f.range_value.reset();
    }
  }
  if (role == ATSPI_ROLE_SCROLL_PANE) {
    if (AtspiAccessible* bar = vertical_scroll_bar(acc)) {
      f.patterns.scroll = true;
      g_object_unref(bar);
    }
  }
  return f;
}

Status A11ySession::perform(const A11yElement& element, A11yAction action) {
  AtspiAccessible* acc = element->acc;
  GError* e = nullptr;
  switch (action) {
    case A11yAction::invoke:
      return do_action(acc, find_action(acc, kPressActions));
    case A11yAction::toggle: {
      auto i = find_action(acc, {"toggle"});
      return do_action(acc, i ? i : find_action(acc, kPressActions));
    }
    case A11yAction::select: {
      const AtspiRole role = atspi_accessible_get_role(acc, nullptr);
      if (role == ATSPI_ROLE_RADIO_BUTTON || role == ATSPI_ROLE_RADIO_MENU_ITEM)
        return do_action(acc, find_action(acc, kPressActions));
      Ref<AtspiAccessible> parent(atspi_accessible_get_parent(acc, &e));
      if (e) return fail(take_error(e));
      Ref<AtspiSelection> sel(parent ? atspi_accessible_get_selection_iface(parent.p) : nullptr);
      if (!sel) return fail("the control's container offers no selection");
      const int index = atspi_accessible_get_index_in_parent(acc, &e);
      if (e) return fail(take_error(e));
      if (!atspi_selection_select_child(sel.p, index, &e)) return fail(take_error(e, "the selection was refused"));
      return ok();
    }
    case A11yAction::expand:
    case A11yAction::collapse: {
      Ref<AtspiStateSet> states(atspi_accessible_get_state_set(acc));
      const bool expanded = states && atspi_state_set_contains(states.p, ATSPI_STATE_EXPANDED);
      if (expanded == (action == A11yAction::expand)) return ok();
      auto i = find_action(acc, {action == A11yAction::expand ? "expand" : "collapse"});
      return do_action(acc, i ? i : find_action(acc, kExpandActions));
    }
    case A11yAction::scroll_into_view: {
      Ref<AtspiComponent> comp(atspi_accessible_get_component_iface(acc));
      if (!comp) return fail("the control has no place on the screen");
      if (!atspi_component_scroll_to(comp.p, ATSPI_SCROLL_ANYWHERE, &e))
        return fail(take_error(e, "the program did not scroll the control into view"));
      return ok();
    }
  }
  return fail("unknown action");
}

Result<bool> A11ySession::is_password(const A11yElement& element) {
  GError* e = nullptr;
  const AtspiRole role = atspi_accessible_get_role(element->acc, &e);
  if (e) return fail(take_error(e));
  return role == ATSPI_ROLE_PASSWORD_TEXT;
}

Result<bool> A11ySession::is_read_only(const A11yElement& element) {
  Ref<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(element->acc));
  if (!editable) return true;
  Ref<AtspiStateSet> states(atspi_accessible_get_state_set(element->acc));
  if (!states) return fail("the control did not report its state");
  return !atspi_state_set_contains(states.p, ATSPI_STATE_EDITABLE);
}

Status A11ySession::set_value(const A11yElement& element, const std::string& text) {
  Ref<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(element->acc));
  if (!editable) return fail("the control cannot take text");
  GError* e = nullptr;
  if (!atspi_editable_text_set_text_contents(editable.p, text.c_str(), &e))
    return fail(take_error(e, "the program refused the text"));
  return ok();
}

Status A11ySession::scroll_page(const A11yElement& target, bool down) {
  AtspiAccessible* bar = vertical_scroll_bar(target->acc);
  if (!bar) return fail("the scroll target has no vertical scroll bar");
  Ref<AtspiAccessible> held(bar);
  Ref<AtspiValue> value(atspi_accessible_get_value_iface(bar));
  GError* e = nullptr;
  const double now = atspi_value_get_current_value(value.p, &e);
  if (e) return fail(take_error(e));
  const double low = atspi_value_get_minimum_value(value.p, nullptr);
  const double high = atspi_value_get_maximum_value(value.p, nullptr);
  // A page is the visible height of the pane (scroll values of toolkits
  // count pixels); without it, a tenth of the range.
  double page = (high - low) / 10;
  if (Ref<AtspiComponent> comp(atspi_accessible_get_component_iface(target->acc)); comp) {
    AtspiRect* r = atspi_component_get_extents(comp.p, ATSPI_COORD_TYPE_SCREEN, nullptr);
    if (r && r->height > 0) page = r->height;
    g_free(r);
  }
  const double next = std::clamp(now + (down ? page : -page), low, high);
  if (!atspi_value_set_current_value(value.p, next, &e)) return fail(take_error(e, "the program did not scroll"));
  return ok();
}

}  // namespace cvn::os
