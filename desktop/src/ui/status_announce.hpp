#pragma once
// Small reports of the shell to the pages: the desktop-control strip's
// status read, the announcement of storage changes made by the storage
// commands, and the progress of inspecting a plugin.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>

#include "desk/desktop_control.hpp"
#include "store/json_store.hpp"
#include "ui/command_table.hpp"
#include "ui/i18n.hpp"
#include "ui/ui_bus.hpp"

namespace cvn::ui {

struct DesktopControlSession {
  std::string task;  // the run that holds control
  std::string label;
  std::uint64_t generation = 0;
  std::optional<std::chrono::steady_clock::time_point> started;
};

// How the shell reads the desktop-control state, which desktop control owns
// and registers as an application state. A missing reader reads as nothing.
struct DesktopControlReaders {
  std::function<std::optional<DesktopControlSession>()> read_active;
  // (task, label) of each allowed entry.
  std::function<std::vector<std::pair<std::string, std::string>>()> list_allowed;
  std::function<std::vector<std::string>()> list_paused;
  // The strip's heartbeat, which keeps the desktop session counted as live.
  std::function<void()> touch_heartbeat;
};

// {active, allowed, paused, locale} in that order.
boost::json::object build_desktop_control_status(const std::optional<DesktopControlSession>& active,
                                                 const std::vector<std::pair<std::string, std::string>>& allowed,
                                                 const std::vector<std::string>& paused, UiLanguage language,
                                                 std::chrono::steady_clock::time_point now);

// The storage commands' changes to the pages: sign-in keys dropped while the
// plugin hub is on, nothing for an empty map, the theme and the tray menu
// following a change of the local `settings`, then "storage-changed".
void announce_storage_change(const store::JsonStore& store, std::string_view area, boost::json::object changes);

enum class InspectionPhase { parse, start, initialize };
std::string_view inspection_phase_name(InspectionPhase phase);
// "plugins-inspect" {inspectId, phase, download} to every window.
void report_plugin_inspection(UiBus& bus, std::string_view inspect_id, InspectionPhase phase, bool download);

// desktop_control_status.
void register_status_commands(CommandTable& table);

}  // namespace cvn::ui
