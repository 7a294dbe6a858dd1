#pragma once
// The channel between the program and the scripts it places in tab pages.
// Program to page: a script evaluated in the tab's web view hands one message
// to the page's content handler (`send_to_tab`) or switches the page observer
// (`set_tabs_observer`). Page to program: the command `page_bridge` with the
// kinds "response", "report" and "observe".
//
// The page-side scripts run in the isolated script world of the page IPC,
// not in the page's own: they see the page's document but the page cannot
// see their globals (`__qovContentDeliver`, `__qovObserve`, the observer
// token, request ids), so it can neither read the token nor answer the
// agent's requests or forge observed steps in their place.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "common/result.hpp"
#include "ui/tab_access.hpp"

namespace cvn::shell {

class Browser;

using ui::kNotAnsweringError;
inline constexpr std::string_view kPageBridgeOnlyTabs = "page_bridge is only callable from tab webviews";

// The page's reply; the not-answering reply; or null when the tab is not
// open, its web view is missing or refused the script, or no reply came.
boost::asio::awaitable<boost::json::value> send_to_tab(Browser& b, std::uint64_t tab_id, boost::json::value message);
// Evaluates a script in the tab page's main world; its value, or why none came.
boost::asio::awaitable<Result<boost::json::value>> eval_in_tab_main(Browser& b, std::uint64_t tab_id,
                                                                    std::string script,
                                                                    std::chrono::milliseconds limit);
void deliver_page_reply(Browser& b, const std::string& request_id, boost::json::value reply);
void set_tabs_observer(Browser& b, bool on, std::optional<std::string> token);
// After a page in the slot loaded: keeps it observing while the observer is on.
void reobserve_slot(Browser& b, std::size_t slot);
// The body of `page_bridge`, called by the web view with that label.
Status page_bridge(Browser& b, std::string_view caller, std::string_view kind, const boost::json::value& payload);

// ---- pieces, exposed for tests
std::string make_page_request_id(Browser& b);
std::chrono::milliseconds page_message_timeout(const Browser& b, const boost::json::value& message);
std::string build_page_message_script(std::string_view request_id, const boost::json::value& message,
                                      std::int64_t start_by_ms);
std::string build_observer_script(bool on, std::string_view token);

// The tab pages' scripts for the isolated world, in order: the content shim
// (`__qovContentDeliver`, `chrome.runtime`), then the page reporter and observer.
std::vector<std::string> tab_page_isolated_scripts();

}  // namespace cvn::shell
