#include "context/facility_operations.hpp"

#include <array>

#include <fmt/format.h>

namespace cvn::context {
namespace {

using G = FacilityGrant;

constexpr std::array<FacilityOperation, 16> app_ops{{
    {"bundle_type", G::Common, true, 0},
    {"default_window_icon", G::None, false, 0},
    {"exit", G::None, false, 0},
    {"hide", G::None, false, 0},
    {"identifier", G::Common, true, 0},
    {"list_data_stores", G::None, false, 0},
    {"name", G::Common, true, 0},
    {"register_listener", G::Common, true, 0},
    {"remove_data_store", G::None, false, 0},
    {"remove_listener", G::Common, true, 0},
    {"set_dock_visibility", G::None, false, 0},
    {"set_theme", G::None, false, 0},
    {"show", G::None, false, 0},
    {"supports_multiple_windows", G::Common, true, 0},
    {"toolkit_version", G::Common, true, 0},
    {"version", G::Common, true, 0},
}};

constexpr std::array<FacilityOperation, 6> clipboard_ops{{
    {"clear", G::None, false, 0},
    {"read_image", G::None, false, 0},
    {"read_text", G::Common, false, 0},
    {"write_html", G::None, false, 0},
    {"write_image", G::None, false, 0},
    {"write_text", G::Common, false, 0},
}};

constexpr std::array<FacilityOperation, 3> dialog_ops{{
    {"message", G::None, true, 0},
    {"open", G::None, true, 0},
    {"save", G::None, true, 0},
}};

constexpr std::array<FacilityOperation, 4> event_ops{{
    {"emit", G::Common, true, 0},
    {"emit_to", G::Common, true, 0},
    {"listen", G::Common, true, 0},
    {"unlisten", G::Common, true, 0},
}};

constexpr std::array<FacilityOperation, 5> global_shortcut_ops{{
    {"is_registered", G::None, false, 0},
    {"register", G::None, false, 0},
    {"register_all", G::None, false, 0},
    {"unregister", G::None, false, 0},
    {"unregister_all", G::None, false, 0},
}};

constexpr std::array<FacilityOperation, 5> http_ops{{
    {"fetch", G::Fetch, true, 1},
    {"fetch_cancel", G::Fetch, true, 2},
    {"fetch_cancel_body", G::Fetch, true, 5},
    {"fetch_read_body", G::Fetch, true, 4},
    {"fetch_send", G::Fetch, true, 3},
}};

constexpr std::array<FacilityOperation, 5> image_ops{{
    {"from_bytes", G::Common, true, 0},
    {"from_path", G::Common, true, 0},
    {"new", G::Common, true, 0},
    {"rgba", G::Common, true, 0},
    {"size", G::Common, true, 0},
}};

constexpr std::array<FacilityOperation, 22> menu_ops{{
    {"append", G::Common, true, 0},
    {"create_default", G::Common, true, 0},
    {"get", G::Common, true, 0},
    {"insert", G::Common, true, 0},
    {"is_checked", G::Common, true, 0},
    {"is_enabled", G::Common, true, 0},
    {"items", G::Common, true, 0},
    {"new", G::Common, true, 0},
    {"popup", G::Common, true, 0},
    {"prepend", G::Common, true, 0},
    {"remove", G::Common, true, 0},
    {"remove_at", G::Common, true, 0},
    {"set_accelerator", G::Common, true, 0},
    {"set_as_app_menu", G::Common, true, 0},
    {"set_as_help_menu", G::Common, true, 0},
    {"set_as_window_menu", G::Common, true, 0},
    {"set_as_windows_menu", G::Common, true, 0},
    {"set_checked", G::Common, true, 0},
    {"set_enabled", G::Common, true, 0},
    {"set_icon", G::Common, true, 0},
    {"set_text", G::Common, true, 0},
    {"text", G::Common, true, 0},
}};

constexpr std::array<FacilityOperation, 16> notification_ops{{
    {"batch", G::None, true, 0},
    {"cancel", G::None, true, 0},
    {"cancel_all", G::None, true, 0},
    {"check_permissions", G::None, true, 0},
    {"create_channel", G::None, true, 0},
    {"delete_channel", G::None, true, 0},
    {"get_active", G::None, true, 0},
    {"get_pending", G::None, true, 0},
    {"is_permission_granted", G::None, true, 0},
    {"list_channels", G::None, true, 0},
    {"notify", G::None, true, 0},
    {"register_action_types", G::None, true, 0},
    {"register_listener", G::None, true, 0},
    {"remove_active", G::None, true, 0},
    {"request_permission", G::None, true, 0},
    {"show", G::None, true, 0},
}};

constexpr std::array<FacilityOperation, 3> opener_ops{{
    {"open_path", G::None, false, 0},
    {"open_url", G::Common, true, 0},
    {"reveal_item", G::Common, true, 0},
}};

constexpr std::array<FacilityOperation, 8> path_ops{{
    {"basename", G::Common, true, 0},
    {"dirname", G::Common, true, 0},
    {"extname", G::Common, true, 0},
    {"is_absolute", G::Common, true, 0},
    {"join", G::Common, true, 0},
    {"normalize", G::Common, true, 0},
    {"resolve", G::Common, true, 0},
    {"resolve_directory", G::Common, true, 0},
}};

constexpr std::array<FacilityOperation, 1> resource_ops{{
    {"close", G::Common, true, 0},
}};

constexpr std::array<FacilityOperation, 12> tray_ops{{
    {"find_by_id", G::Common, true, 0},
    {"new", G::Common, true, 0},
    {"remove_by_id", G::Common, true, 0},
    {"set_icon", G::Common, true, 0},
    {"set_icon_as_template", G::Common, true, 0},
    {"set_icon_with_template", G::Common, true, 0},
    {"set_menu", G::Common, true, 0},
    {"set_show_menu_on_left_click", G::Common, true, 0},
    {"set_temp_dir_path", G::Common, true, 0},
    {"set_title", G::Common, true, 0},
    {"set_tooltip", G::Common, true, 0},
    {"set_visible", G::Common, true, 0},
}};

constexpr std::array<FacilityOperation, 18> webview_ops{{
    {"all", G::Common, true, 0},
    {"clear_browsing_data", G::None, false, 0},
    {"close", G::None, false, 0},
    {"create", G::None, false, 0},
    {"create_window", G::None, false, 0},
    {"hide", G::None, false, 0},
    {"internal_toggle_devtools", G::Common, true, 0},
    {"position", G::Common, true, 0},
    {"print", G::None, false, 0},
    {"reparent", G::None, false, 0},
    {"set_auto_resize", G::None, false, 0},
    {"set_background_color", G::None, false, 0},
    {"set_focus", G::None, false, 0},
    {"set_position", G::None, false, 0},
    {"set_size", G::None, false, 0},
    {"set_zoom", G::None, false, 0},
    {"show", G::None, false, 0},
    {"size", G::Common, true, 0},
}};

constexpr std::array<FacilityOperation, 79> window_ops{{
    {"activity_name", G::Common, true, 0},
    {"available_monitors", G::Common, true, 0},
    {"center", G::None, false, 0},
    {"close", G::ShellOnly, false, 0},
    {"create", G::None, false, 0},
    {"current_monitor", G::Common, true, 0},
    {"cursor_position", G::Common, true, 0},
    {"destroy", G::None, false, 0},
    {"enumerate_windows", G::Common, true, 0},
    {"hide", G::None, false, 0},
    {"inner_position", G::Common, true, 0},
    {"inner_size", G::Common, true, 0},
    {"internal_toggle_maximize", G::ShellThenCommon, true, 0},
    {"is_always_on_top", G::Common, true, 0},
    {"is_closable", G::Common, true, 0},
    {"is_decorated", G::Common, true, 0},
    {"is_enabled", G::Common, true, 0},
    {"is_focused", G::Common, true, 0},
    {"is_fullscreen", G::Common, true, 0},
    {"is_maximizable", G::Common, true, 0},
    {"is_maximized", G::ShellThenCommon, true, 0},
    {"is_minimizable", G::Common, true, 0},
    {"is_minimized", G::Common, true, 0},
    {"is_resizable", G::Common, true, 0},
    {"is_visible", G::Common, true, 0},
    {"maximize", G::None, false, 0},
    {"minimize", G::ShellOnly, false, 0},
    {"monitor_from_point", G::Common, true, 0},
    {"outer_position", G::Common, true, 0},
    {"outer_size", G::Common, true, 0},
    {"primary_monitor", G::Common, true, 0},
    {"request_user_attention", G::None, false, 0},
    {"scale_factor", G::Common, true, 0},
    {"scene_identifier", G::Common, true, 0},
    {"set_always_on_bottom", G::None, false, 0},
    {"set_always_on_top", G::None, false, 0},
    {"set_background_color", G::None, false, 0},
    {"set_badge_count", G::None, false, 0},
    {"set_badge_label", G::None, false, 0},
    {"set_closable", G::None, false, 0},
    {"set_content_protected", G::None, false, 0},
    {"set_cursor_grab", G::None, false, 0},
    {"set_cursor_icon", G::None, false, 0},
    {"set_cursor_position", G::None, false, 0},
    {"set_cursor_visible", G::None, false, 0},
    {"set_decorations", G::None, false, 0},
    {"set_effects", G::None, false, 0},
    {"set_enabled", G::None, false, 0},
    {"set_focus", G::Common, false, 0},
    {"set_focusable", G::None, false, 0},
    {"set_fullscreen", G::Common, false, 0},
    {"set_fullscreen_on_monitor", G::None, false, 0},
    {"set_icon", G::None, false, 0},
    {"set_ignore_cursor_events", G::None, false, 0},
    {"set_max_size", G::None, false, 0},
    {"set_maximizable", G::None, false, 0},
    {"set_min_size", G::None, false, 0},
    {"set_minimizable", G::None, false, 0},
    {"set_overlay_icon", G::None, false, 0},
    {"set_position", G::None, false, 0},
    {"set_progress_bar", G::None, false, 0},
    {"set_resizable", G::None, false, 0},
    {"set_shadow", G::None, false, 0},
    {"set_simple_fullscreen", G::None, false, 0},
    {"set_size", G::None, false, 0},
    {"set_size_constraints", G::None, false, 0},
    {"set_skip_taskbar", G::None, false, 0},
    {"set_theme", G::None, false, 0},
    {"set_title", G::None, false, 0},
    {"set_title_bar_style", G::None, false, 0},
    {"set_visible_on_all_workspaces", G::None, false, 0},
    {"show", G::None, false, 0},
    {"start_dragging", G::ShellOnly, false, 0},
    {"start_resize_dragging", G::None, false, 0},
    {"theme", G::Common, true, 0},
    {"title", G::Common, true, 0},
    {"toggle_maximize", G::ShellOnly, false, 0},
    {"unmaximize", G::None, false, 0},
    {"unminimize", G::None, false, 0},
}};
template <std::size_t N>
constexpr bool ascending(const std::array<FacilityOperation, N>& ops) {
  for (std::size_t i = 1; i < N; ++i)
    if (!(ops[i - 1].name < ops[i].name)) return false;
  return true;
}

template <std::size_t N>
constexpr std::size_t granted(const std::array<FacilityOperation, N>& ops) {
  std::size_t n = 0;
  for (const auto& op : ops) n += op.grant != G::None ? 1 : 0;
  return n;
}

static_assert(ascending(app_ops) && ascending(clipboard_ops) && ascending(dialog_ops) && ascending(event_ops) &&
              ascending(global_shortcut_ops) && ascending(http_ops) && ascending(image_ops) && ascending(menu_ops) &&
              ascending(notification_ops) && ascending(opener_ops) && ascending(path_ops) &&
              ascending(resource_ops) && ascending(tray_ops) && ascending(webview_ops) && ascending(window_ops));
static_assert(granted(app_ops) == 8 && granted(clipboard_ops) == 2 && granted(event_ops) == 4 &&
              granted(http_ops) == 5 && granted(image_ops) == 5 && granted(menu_ops) == 22 &&
              granted(opener_ops) == 2 && granted(path_ops) == 8 && granted(resource_ops) == 1 &&
              granted(tray_ops) == 12 && granted(webview_ops) == 4 && granted(window_ops) == 34 &&
              granted(dialog_ops) == 0 && granted(global_shortcut_ops) == 0 && granted(notification_ops) == 0);

// In the order of the operation keys ("app:" < "clipboard:" < ...).
constexpr std::array<Facility, 15> all_facilities{{
    {"app", "core:app", app_ops},
    {"clipboard", "clipboard", clipboard_ops},
    {"dialog", "dialog", dialog_ops},
    {"event", "core:event", event_ops},
    {"global-shortcut", "global-shortcut", global_shortcut_ops},
    {"http", "http", http_ops},
    {"image", "core:image", image_ops},
    {"menu", "core:menu", menu_ops},
    {"notification", "notification", notification_ops},
    {"opener", "opener", opener_ops},
    {"path", "core:path", path_ops},
    {"resource", "core:resource", resource_ops},
    {"tray", "core:tray", tray_ops},
    {"webview", "core:webview", webview_ops},
    {"window", "core:window", window_ops},
}};

}  // namespace

std::span<const Facility> facilities() { return all_facilities; }

std::string facility_key(std::string_view facility, std::string_view operation) {
  return fmt::format("{}:{}", facility, operation);
}

}  // namespace cvn::context
