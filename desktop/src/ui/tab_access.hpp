#pragma once
// What brain-side modules (browser automation, tools) reach of the browser
// tabs, which the shell owns: messages to a tab's page, pictures of a web
// view, the tab pages' isolated scripts, the stream of tab updates and the
// teach-mode recorder. The shell registers it as an application-wide state
// when it sets the tabs up; without it there are no tabs to reach.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "common/result.hpp"
#include "rt/channel.hpp"

namespace cvn::ui {

// The reply of a page that stopped answering, whichever route reached it.
inline constexpr std::string_view kNotAnsweringError =
    "The page stopped answering. A dialog box (alert, confirm or prompt) may be open on it, waiting for an answer, "
    "or a script on it may be busy. If it stays this way, ask the person to answer the dialog with "
    "ask_person_to_take_over, or navigate away, which closes any dialog (anything unsaved on the page is lost).";

// What browser automation hears from tab pages while the brain is there
// (teach mode); empty until it registers.
struct TeachRecorder {
  std::function<void(const boost::json::value&)> report;
  std::function<void(const boost::json::value&)> observation;
};

struct TabAccess {
  // The page's reply; the not-answering reply; or null when the tab is not
  // open, its web view is missing or refused the script, or no reply came.
  std::function<boost::asio::awaitable<boost::json::value>(std::uint64_t tab_id, boost::json::value message)>
      send_to_tab;
  // Evaluates a script in the page's own (main) world of the tab and gives
  // its value; an error when the tab or its web view is missing, the script
  // threw, or no value came within the limit.
  std::function<boost::asio::awaitable<Result<boost::json::value>>(std::uint64_t tab_id, std::string script,
                                                                   std::chrono::milliseconds limit)>
      eval_in_tab_main;
  // The web view's visible area as a "data:image/jpeg;base64," address.
  std::function<boost::asio::awaitable<Result<std::string>>(std::string label, std::chrono::milliseconds limit)>
      capture_webview;
  // The web view label of the tab the strip marks active; none without tabs.
  std::function<std::optional<std::string>()> active_tab_label;
  // The tab pages' scripts for the isolated world, in order.
  std::function<std::vector<std::string>()> isolated_scripts;
  // Every `tab-updated` payload from now on.
  std::function<rt::BroadcastReceiver<boost::json::value>()> subscribe_tab_updates;
  // The tab operations agents use (the tab strip's own): records as the
  // tabs commands give them, null for a tab that is not open.
  std::function<boost::json::array(const boost::json::value& query)> query_tabs;
  std::function<boost::json::value(std::uint64_t tab_id)> get_tab;
  std::function<boost::json::value(std::optional<std::string> address, bool active)> create_tab;
  std::function<void(std::uint64_t tab_id)> switch_tab;
  std::function<void(std::uint64_t tab_id)> remove_tab;
  std::function<void(std::uint64_t tab_id, std::string address)> navigate_tab;
  std::function<void(std::uint64_t tab_id)> go_back;
  // Replaces the teach-mode recorder.
  std::function<void(TeachRecorder)> set_teach_recorder;
};

}  // namespace cvn::ui
