#pragma once
// The browser tabs of the main window. Tabs are not web views of their own:
// there are eight slots, each with its web view ("tab-0" to "tab-7"); a tab
// occupies a slot while it is open, and only the active tab's web view is on
// screen. A slot's web view is made the first time a tab occupies the slot
// and kept for later tabs there: on this engine every web view holds a web
// process of its own, so idle slots would cost memory for nothing. Back and
// forward are the program's own lists.
//
// `Browser` is the application-wide state of the tabs and the page bridge;
// every operation locks one of its members only for its own reads and
// writes, never while it calls a web view, emits an event or writes the store.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "common/tab_address.hpp"
#include "platform/host/host.hpp"
#include "rt/channel.hpp"
#include "ui/app_state.hpp"
#include "ui/tab_access.hpp"

namespace cvn::shell {

inline constexpr std::size_t kTabCount = 8;
inline constexpr std::size_t kTabUpdateCapacity = 64;
inline constexpr std::string_view kSessionKey = "__session";
inline constexpr double kParked = -32000;

struct TabBounds {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  bool operator==(const TabBounds&) const = default;
};

struct Tab {
  std::string url;
  std::string title;
  std::string favicon;
  std::vector<std::string> back;     // most recent last
  std::vector<std::string> forward;  // most recent last
  std::uint64_t id = 0;
  std::size_t slot = 0;
  bool loading = false;
};

struct TabsState {
  std::optional<std::uint64_t> active;
  std::optional<TabBounds> bounds;
  std::vector<Tab> tabs;  // in the order they were opened
  std::array<std::optional<std::string>, kTabCount> pending{};
  std::array<bool, kTabCount> slot_used{};
  std::array<bool, kTabCount> not_answering{};
  std::uint64_t next_id = 1;
  bool ready = false;
};

// Time limits of messages to tab pages; tests shorten them.
// Makes the web view of a slot, with the slot's hooks and scripts, opening
// the address (as the engine takes it).
using SlotViewMaker = std::function<Status(std::size_t slot, const std::string& address)>;

struct PageBridgeSettings {
  std::chrono::milliseconds human_timeout{45'000};
  std::chrono::milliseconds quick_timeout{3'000};  // "waitFor" and "settle"
  std::chrono::milliseconds timeout{20'000};
  std::chrono::milliseconds start_window{5'000};
  std::chrono::milliseconds start_window_after_silence{1'000};
  std::chrono::milliseconds probe_interval{500};
};

using ui::TeachRecorder;

class Browser {
 public:
  Browser(host::Host& host, std::shared_ptr<ui::AppState> app) : host_(&host), app_(std::move(app)) {}
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  host::Host& host() const { return *host_; }
  ui::AppState& app() const { return *app_; }

  std::mutex tabs_mutex;
  TabsState tabs;
  // Every `tab-updated` payload; browser automation waits on it for "complete".
  rt::Broadcast<boost::json::value> tab_updates{kTabUpdateCapacity};

  // Page bridge.
  std::mutex requests_mutex;
  std::unordered_map<std::string, rt::OneshotSender<boost::json::value>> pending_requests;
  std::atomic<std::uint64_t> request_counter{1};
  std::atomic<bool> observer_on{false};
  std::mutex observer_mutex;
  std::optional<std::string> observer_token;
  PageBridgeSettings bridge;
  std::mutex teach_mutex;
  TeachRecorder teach;

  // The one zoom level of the program; the factor is 1.2 to its power.
  std::atomic<std::int32_t> zoom_level{0};
  // Pushes the current theme to the windows when the shell page is ready.
  std::function<void()> push_theme;
  // Set when tabs become ready; empty where the views are made by others.
  SlotViewMaker make_slot_view;

 private:
  host::Host* host_;
  std::shared_ptr<ui::AppState> app_;
};

// ---- pure helpers
using common::display_url;
// "New Tab", "Can't load page", "Tab crashed", "about:blank" or none.
std::optional<std::string> internal_page_title(std::string_view address);
boost::json::value tab_json(const Tab& tab, bool active);
std::string tab_label(std::size_t slot);

// ---- operations
boost::json::value create_tab(Browser& b, std::optional<std::string> address, bool make_active);
void navigate_tab(Browser& b, std::optional<std::uint64_t> id, std::string address);
void step_tab_history(Browser& b, std::optional<std::uint64_t> id, bool back);
void reload_tab(Browser& b, std::optional<std::uint64_t> id);
void switch_tab(Browser& b, std::uint64_t id);
void remove_tab(Browser& b, std::uint64_t id);
boost::json::value get_tab(Browser& b, std::uint64_t id);
boost::json::array query_tabs(Browser& b, const boost::json::value& info);
std::optional<std::string> active_tab_label(Browser& b);
std::optional<std::size_t> tab_slot(Browser& b, std::uint64_t id);
// The label of the slot's web view when it exists.
std::optional<std::string> webview_for_slot(Browser& b, std::size_t slot);
// Opens the address in the slot, making the slot's web view first when it
// has none yet (a blank page needs no view).
void navigate_slot(Browser& b, std::size_t slot, const std::string& address);
// From now on tabs open at once; what was asked before opens now.
void mark_tabs_ready(Browser& b, SlotViewMaker make_view = {});
void restore_tab_session(Browser& b);
void save_and_announce_tabs(Browser& b);
void layout_tabs(Browser& b);
void set_tab_bounds(Browser& b, TabBounds bounds);
// The body of `shell_ready`.
void shell_ready(Browser& b);
// +1, -1, or 0 to reset; applied to the active tab.
void step_zoom(Browser& b, int step);

// ---- what the tab web views report
void on_tab_navigation(Browser& b, std::size_t slot, const std::string& address);
void on_tab_report(Browser& b, std::string_view label, const boost::json::value& payload);

// The navigation hook of a tab web view: every navigation proceeds.
host::NavigationFilter tab_navigation_hook(std::weak_ptr<Browser> browser, std::size_t slot);

// Registers the application-wide `Browser` over the application's state.
std::shared_ptr<Browser> register_browser(host::Host& host, std::shared_ptr<ui::AppState> app);

}  // namespace cvn::shell
