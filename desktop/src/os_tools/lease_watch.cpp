#include "os_tools/lease_watch.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>

#include "brain/brain.hpp"
#include "brain/settings/permission_policy.hpp"
#include "brain/settings/settings_store.hpp"
#include "common/log.hpp"
#include "desk/desktop_control.hpp"
#include "desk/input_guard.hpp"
#include "os_tools/desktop_broker.hpp"
#include "os_tools/desktop_control.hpp"

namespace cvn::os_tools {

void check_desktop_lease(brain::Brain& brain) {
  const auto active = read_desktop_control_active();
  if (active) {
    const auto settings = brain::read_settings_document(brain.store());
    if (brain::read_os_automation_mode(settings) == "off") revoke_desktop_control(brain, false);
    if (read_desktop_control_active() && !desk::desktop_session_active()) revoke_desktop_control(brain, false);
  }
  if (desk::guard_stop_requested()) revoke_desktop_control(brain, false);
  if (expire_desktop_session()) {
    if (active) append_desktop_control_audit(brain, active->task, "desktop", "revoked", "lease expired");
    sync_desktop_control_window(brain);
  }
}

void watch_desktop_lease(host::AppStates& states, std::stop_token stop, LeaseWatchTimings timings) {
  std::mutex mutex;
  std::condition_variable_any wake;
  while (true) {
    {
      std::unique_lock lock(mutex);
      // Nothing but the stop request ends the wait early.
      wake.wait_for(lock, stop, timings.interval, [] { return false; });
      if (stop.stop_requested()) return;
    }
    auto brain = brain::require_brain(states);
    if (!brain) continue;
    try {
      check_desktop_lease(**brain);
    } catch (const std::exception& e) {
      log::write("desktop-control", "the lease watch failed a pass: {}", e.what());
    }
  }
}

}  // namespace cvn::os_tools
