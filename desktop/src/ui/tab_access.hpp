#pragma once
// What brain-side modules (browser automation, tools) reach of the browser
// tabs, which the shell owns: messages to a tab's page, pictures of a web
// view, the tab pages' isolated scripts, the stream of tab updates and the
// teach-mode recorder. The shell registers it as an application-wide state
// when it sets the tabs up; without it there are no tabs to reach.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "common/result.hpp"
#include "rt/channel.hpp"

namespace cvn::ui {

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
  // The web view's visible area as a "data:image/jpeg;base64," address.
  std::function<boost::asio::awaitable<Result<std::string>>(std::string label, std::chrono::milliseconds limit)>
      capture_webview;
  // The tab pages' scripts for the isolated world, in order.
  std::function<std::vector<std::string>()> isolated_scripts;
  // Every `tab-updated` payload from now on.
  std::function<rt::BroadcastReceiver<boost::json::value>()> subscribe_tab_updates;
  // Replaces the teach-mode recorder.
  std::function<void(TeachRecorder)> set_teach_recorder;
};

}  // namespace cvn::ui
