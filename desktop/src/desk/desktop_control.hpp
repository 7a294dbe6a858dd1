#pragma once
// The desktop-control bar, the emergency shortcut and the watchdog thread:
// desktop control counts as active only while the bar polls and the
// shortcut is registered.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "common/not_built.hpp"
#include "common/result.hpp"
#include "platform/host/host.hpp"

namespace cvn::desk {

inline constexpr std::string_view kDesktopControlLabel = "desktop-control";
inline constexpr std::string_view kDesktopControlUrl = "pw://localhost/app/desktop-control.html";
inline constexpr std::string_view kEmergencyShortcut = "CmdOrCtrl+Alt+Shift+F12";

// Both come with desktop control; until then they say once in the log that
// it is not built.
struct DesktopControlHooks {
  // Takes control back from the agents without stopping their tasks.
  std::function<void()> take_back = common::not_built("take_back", "Desktop control");
  // The watchdog's body; runs for the life of the process on its own thread.
  std::function<void()> watchdog = common::not_built("watchdog", "Desktop control");
};

// Builds the hidden bar, refuses its close requests (taking control back
// instead), registers the emergency shortcut and starts the watchdog thread
// "desktop-control-watchdog".
Status create_desktop_control_window(host::Host& host, DesktopControlHooks hooks);

// The bar's status poll.
void touch_desktop_control_heartbeat();
// True only with the shortcut registered and a heartbeat under 4 s old.
bool desktop_session_active();
bool emergency_shortcut_ready();

// For tests: the clock the heartbeat is read with, and a reset.
void set_desktop_control_clock(std::function<std::chrono::steady_clock::time_point()> now);
void reset_desktop_control_state();

// Starts the thread "running-light" with the main window's handle (none
// when it is missing).
Status start_running_light(host::Host& host, std::function<void(std::optional<std::uint64_t>)> run_light);

}  // namespace cvn::desk
