#pragma once
// The desktop's pointer settings that gestures respect: the double-click
// time and distance and the drag threshold, read from the toolkit on the
// main thread. Without a desktop host, the toolkit's defaults.
namespace cvn::host {
class Host;
}

namespace cvn::os_tools {

struct PointerSystemValues {
  int double_click_ms = 400;
  int double_click_distance = 5;  // px on either axis
  int drag_threshold = 8;         // px
};

// Reads through this host from now on (the program's set-up); null goes
// back to the defaults.
void use_host_pointer_settings(host::Host* host);
PointerSystemValues pointer_system_values();

// The distance a press must move before the desktop counts a drag.
int system_drag_distance();

}  // namespace cvn::os_tools
