#pragma once
// The program's life around the main window: a second launch and the
// bring-back shortcut show it again; closing it hides it while the tray
// exists (with a one-time notice), else the program quits.
#include <atomic>
#include <string_view>

#include "platform/host/host.hpp"

namespace cvn::store {
class JsonStore;
}

namespace cvn::shell {

inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kBringBackShortcut = "CmdOrCtrl+Shift+Space";

// Set by set-up once the tray exists; decides what closing the main window does.
std::atomic<bool>& tray_available();

struct NoticeText {
  std::string_view title;
  std::string_view body;
};
// 0 English, 1 German, anything else Arabic.
NoticeText still_running_notice_text(int language);

// Out of the minimised state, shown, focused; each step's failure ignored.
void bring_main_window_back(host::Host& host);

// The main window's close request: with a tray, hidden (and the notice
// shown the first time); without, the close goes ahead and the program quits.
host::CloseAction on_main_window_close(host::Host& host, const store::JsonStore* store);

// The desktop notification "still running", at most once per process.
void show_still_running_notice(host::Host& host, const store::JsonStore* store);

}  // namespace cvn::shell
