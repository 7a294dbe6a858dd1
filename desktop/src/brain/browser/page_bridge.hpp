#pragma once
// The road between a browser tool and the page script inside a page: which
// browser the run drives, putting the scripts into the page when they are not
// there yet, delivering one action message and taking back one reply object
// with the JavaScript dialogs the page raised on the way.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "brain/chrome/dialog_records.hpp"

namespace cvn::brain {
class Brain;
}
namespace cvn::ui {
struct TabAccess;
}

namespace cvn::browser {

// What the bridge keeps for one DevTools page target for the process's life.
struct PageBridgeRecord {
  std::vector<chrome::DialogNote> notes;  // answered over DevTools, not yet delivered
  bool stalled = false;                   // the last Page.enable ran out of time
};

struct PageBridgeSettings {
  std::chrono::milliseconds enable_limit{5'000};
  std::chrono::milliseconds stalled_enable_limit{1'000};
  // The embedded route's main-world watcher calls; a page held by a dialog
  // must not hold the action longer than this per call.
  std::chrono::milliseconds watcher_limit{2'000};
};
void set_page_bridge_settings(PageBridgeSettings settings);

// A copy of the target's record; none before its first action.
std::optional<PageBridgeRecord> page_bridge_record(const std::string& target_id);
// After a navigation of the target, which closes any dialog.
void clear_page_stall(const std::string& target_id);

// "cvn-content-" and "__cvnDialogs", each followed by 32 hex digits, made once
// per process.
const std::string& page_world_name();
const std::string& dialog_watcher_name();

// Main-world expressions that arm, answer and take the dialog watcher.
std::string watcher_arm_script(const chrome::DialogArm& arm);
std::string watcher_answered_script();
std::string watcher_take_script();

// The reply object; every failure is {ok: false, error}.
boost::asio::awaitable<boost::json::value> call_page_in_chrome(boost::json::object message, std::uint64_t tab,
                                                               std::uint16_t port);
// The embedded tab's reply object, or null when none came.
boost::asio::awaitable<boost::json::value> call_page_in_tab(const ui::TabAccess& access, boost::json::object message,
                                                            std::uint64_t tab);
// The current run's browser decides the route.
boost::asio::awaitable<boost::json::value> call_page_action(brain::Brain& brain, std::uint64_t tab,
                                                            boost::json::object message);

}  // namespace cvn::browser
