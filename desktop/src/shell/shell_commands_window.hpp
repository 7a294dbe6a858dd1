#pragma once
// The main window's own commands: pinning the chat as a small window on
// top, bringing the main window forward, the side panel and the options
// window, the platform's name, and the shell's named commands (tab
// navigation, zoom, settings). What the native side cannot do itself goes
// to the pages as the event "app-command".
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host/host.hpp"
#include "ui/command_table.hpp"

namespace cvn::shell {

inline constexpr std::string_view kOptionsLabel = "options";
inline constexpr std::string_view kOptionsUrl = "pw://localhost/app/options.html";
inline constexpr std::string_view kAppCommandEvent = "app-command";

// The tab operations these commands use, registered as an application state
// by set-up from the tab module. Each acts on the active tab where it names
// none; a missing operation does nothing.
struct ShellTabOps {
  std::function<void(bool back)> step_history;
  std::function<void()> reload;
  // A new active tab at the address, or on the new-tab page for none.
  std::function<void(std::optional<std::string> url)> create;
  std::function<std::optional<std::uint64_t>()> active_tab_id;
  std::function<void(std::uint64_t tab_id)> remove;
  // +1, -1, or 0 to reset: the program's one zoom level, applied to the active tab.
  std::function<void(int step)> step_zoom;
};

// "app-command" with the text to one window, through the UI bus.
void send_app_command(host::Host& host, std::string_view label, std::string_view text);

// Raises the options window (switching it to the page), or builds it on a
// thread of its own at the page.
void show_options_window(host::Host& host, std::optional<std::string> page);
void register_window_commands(ui::CommandTable& table);

}  // namespace cvn::shell
