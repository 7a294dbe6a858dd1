#pragma once
// The name the system gives this computer (the kernel's node name).
#include <string>

namespace cvn::os {

// Empty when the system has none.
std::string system_host_name();

}  // namespace cvn::os
