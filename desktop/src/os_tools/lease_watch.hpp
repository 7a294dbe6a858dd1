#pragma once
// The desktop-control watchdog: a thread of its own that takes the desktop
// back when system control is switched off, when the emergency controls
// stop working or when the person's hand stopped a gesture, and that lets
// the broker end what has expired.
#include <chrono>
#include <stop_token>

namespace cvn::brain {
class Brain;
}
namespace cvn::host {
class AppStates;
}

namespace cvn::os_tools {

struct LeaseWatchTimings {
  std::chrono::milliseconds interval{100};
};

// One pass of the watch.
void check_desktop_lease(brain::Brain& brain);

// A pass every interval (waiting first) until `stop` is requested; passes
// are skipped while the brain is not built yet.
void watch_desktop_lease(host::AppStates& states, std::stop_token stop = {}, LeaseWatchTimings timings = {});

}  // namespace cvn::os_tools
