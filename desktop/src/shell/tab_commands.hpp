#pragma once
// The UI commands of the browser tabs, the shell layout and the page bridge:
// tabs_create, tabs_query, tabs_get, tabs_update, tabs_remove, tabs_switch,
// tabs_navigate, tabs_back, tabs_forward, tabs_reload, tabs_find,
// tabs_find_stop, tabs_send_message, tabs_capture_active, shell_ready,
// shell_viewport and page_bridge. They reach the tabs through the
// application-wide `Browser` state.
#include <chrono>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "platform/host/host.hpp"

namespace cvn::ui {
class CommandTable;
}

namespace cvn::shell {

// Pages may not run script in a tab by naming a javascript: address.
inline constexpr std::string_view kScriptAddressRefused = "A tab cannot open a javascript: address.";
bool is_script_address(std::string_view address);

// The web view's visible area as a "data:image/jpeg;base64," address.
boost::asio::awaitable<Result<std::string>> capture_tab_webview(host::Host& host, std::string label,
                                                                std::chrono::milliseconds limit);

void register_tab_commands(ui::CommandTable& table);

}  // namespace cvn::shell
