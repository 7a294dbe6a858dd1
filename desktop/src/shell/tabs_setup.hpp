#pragma once
// The browser's set-up steps: the application-wide `Browser` and
// `Downloads`, each tab web view's navigation and download hooks, and the
// moment the eight tab web views exist.
#include <memory>

namespace cvn::ui {
struct TabAccess;
}

namespace cvn::shell {

struct ModuleSetup;
struct ShellTabOps;
class Browser;

// The tab operations the window commands and the tray reach the tabs by.
std::shared_ptr<ShellTabOps> make_shell_tab_ops(std::shared_ptr<Browser> b);
// The same for brain-side modules.
std::shared_ptr<ui::TabAccess> make_tab_access(std::shared_ptr<Browser> b);

// Fills register_states (one step), tab_navigation, tab_downloads and
// mark_tabs_ready (with the maker of the slots' web views). The tab pages' isolated scripts come from
// tab_page_isolated_scripts() (page_bridge.hpp).
void add_browser_setup(ModuleSetup& modules);

}  // namespace cvn::shell
