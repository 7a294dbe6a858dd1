#pragma once
// The brain's side of desktop control: the audit list, the strip that
// shows while a task holds or may hold the desktop, and taking the desktop
// back from every agent.
#include <optional>
#include <string>
#include <string_view>

#include "common/not_built.hpp"
#include "os_tools/desktop_broker.hpp"

namespace cvn::brain {
class Brain;
}
namespace cvn::host {
class AppStates;
}

namespace cvn::os_tools {

// The neighbours desktop control calls.
struct DesktopControlNeighbours {
  // Ends a screen share that is running.
  std::function<void(brain::Brain&, const std::string& reason)> stop_screen_share =
      common::not_built("stop_screen_share", "Screen sharing");
};

// {type "desktop_control", task, scope, event, reason, at} appended to the
// audit list and posted to the pages.
void append_desktop_control_audit(brain::Brain& brain, std::string_view task, std::string_view scope,
                                  std::string_view event, std::string_view reason);

// Shows the strip while a session is active, an approval is pending or a
// task is allowed or paused; hides it otherwise.
void sync_desktop_control_window(brain::Brain& brain);

// Takes the desktop back: every task is paused (with `stop`, the active
// session's runs are stopped instead of its task paused), each allowed task
// and the active one get a "revoked" record, the screen share stops.
void revoke_desktop_control(brain::Brain& brain, bool stop);

// The strip's readers of the broker, registered as an application state.
void register_desktop_control_readers(host::AppStates& states);

}  // namespace cvn::os_tools
