#pragma once
// Starting a program or opening a document for an agent, under the task's
// program-launch lease. No shell is involved: an executable starts with the
// arguments as its argument vector, detached so it outlives this program;
// anything else opens with its default program through the desktop host.
#include <string>
#include <vector>

#include "common/result.hpp"
#include "os_tools/desktop_broker.hpp"

namespace cvn::host {
class Host;
}

namespace cvn::os_tools {

// Blocking. Nothing on success, else the failure text.
Status launch_program(const DesktopLease& lease, host::Host* host, const std::string& target,
                      const std::vector<std::string>& args);

}  // namespace cvn::os_tools
