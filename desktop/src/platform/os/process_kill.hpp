#pragma once
// Ending another process by its id. The id is pinned with a pidfd before the
// signal goes out, so a pid reused meanwhile is never hit, and ids that
// name a process group or every process are refused.
#include <cstdint>

#include "common/result.hpp"

namespace cvn::os {

// SIGKILL to that one process. "no such process" for 0, a negative id, one
// beyond the system's range or a process that is gone.
Status kill_process_by_pid(std::int64_t pid);

}  // namespace cvn::os
