#pragma once
// The tabs of the browser the current run drives (the app's own tabs, the
// person's Chrome or Orrin's browser), which one is active, the five tab
// tools, and the wait for one of the app's tabs to finish loading.
#include <boost/asio/awaitable.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cvn::brain {
class Brain;
}
namespace cvn::ui {
struct TabAccess;
}

namespace cvn::browser {

// The app's tab operations, none in a program without tabs.
std::shared_ptr<ui::TabAccess> app_tab_access(brain::Brain& brain);

// The record's `id` when it is a non-negative whole number.
std::optional<std::uint64_t> tab_number(const boost::json::value& record);

// The tab record of a DevTools tab number while the browser still lists it.
boost::asio::awaitable<std::optional<boost::json::value>> devtools_tab_record(std::uint64_t tab, std::uint16_t port);

// Never fails; an unavailable browser gives an empty list.
boost::asio::awaitable<std::vector<boost::json::value>> list_browser_tabs(brain::Brain& brain,
                                                                          boost::json::value query);
boost::asio::awaitable<std::optional<boost::json::value>> get_active_tab(brain::Brain& brain);
// One "[id] (active) title — url" line per record.
std::vector<std::string> format_tab_lines(const std::vector<boost::json::value>& records);

// The trimmed site path resolved against an http(s) address on the same
// origin; none when the join fails.
std::optional<std::string> join_site_path(const boost::json::value& tab_url, std::string_view path);
std::string site_path_refusal(std::string_view url);

boost::asio::awaitable<std::string> list_tabs_tool(brain::Brain& brain);
boost::asio::awaitable<std::string> get_current_url_tool(brain::Brain& brain);
boost::asio::awaitable<std::string> open_tab_tool(brain::Brain& brain, std::optional<std::string> url, bool active);
boost::asio::awaitable<std::string> switch_tab_tool(brain::Brain& brain, boost::json::value id);
boost::asio::awaitable<std::string> close_tab_tool(brain::Brain& brain, boost::json::value id);

struct TabWaitSettings {
  std::chrono::milliseconds stop_tick{60};
  std::chrono::milliseconds after_complete{500};
};
void set_tab_wait_settings(TabWaitSettings settings);
TabWaitSettings tab_wait_settings();

// Returns when the app tab reports "complete", the limit passes or the run
// is asked to stop; never fails. `begin` (the step that loads the tab) runs
// once the wait listens, so a quick page's "complete" cannot pass unheard.
boost::asio::awaitable<void> wait_for_tab_complete(brain::Brain& brain, std::uint64_t tab,
                                                   std::chrono::milliseconds limit,
                                                   std::function<void()> begin = {});

}  // namespace cvn::browser
