#pragma once
// The tray icon and its five-entry menu: the person's way back to the main
// window, to the cloud connection page, to the settings and out of the
// program. The entries' texts follow the UI language and are re-made when
// it changes.
#include <array>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "platform/host/host.hpp"
#include "ui/i18n.hpp"

namespace cvn::shell {

inline constexpr std::string_view kTrayId = "main-tray";
inline constexpr std::string_view kTrayTooltip = "Corvane";

struct TrayEntry {
  std::string_view id;
  std::size_t row;  // row of the UI text table
};
inline constexpr std::array<TrayEntry, 5> kTrayEntries = {
    {{"show", 0}, {"connect", 1}, {"settings", 2}, {"report", 3}, {"quit", 4}}};

// Registered by create_tray; the language the entries' texts were last made in.
struct TrayMenuState {
  std::mutex mutex;
  ui::UiLanguage language = ui::UiLanguage::english;
};

// Makes the icon with the menu in the stored UI language. Called once by set-up.
Status create_tray(host::Host& host);
// Re-labels the five entries when the UI language differs from the one
// they were made in; nothing before create_tray.
void relabel_tray(host::Host& host);
// Out of the minimised state, shown, focused; a missing window does nothing.
void show_main_window(host::Host& host);
// The connect page of the cloud site (the built-in address until the brain
// is loaded), in a new active tab, with the main window brought back.
void open_cloud_connect(host::Host& host);
void handle_tray_menu_event(host::Host& host, std::string_view id);

}  // namespace cvn::shell
