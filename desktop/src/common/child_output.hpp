#pragma once
// Collecting a child process's output as text.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace cvn::common {

// Reads a child's pipe to its end as UTF-8 text through a 64 KiB buffer; a
// read error or invalid UTF-8 ends the text before the bad part. With
// `drain_rest`, whatever is still in the pipe is read and dropped so the
// child never blocks on a full pipe. The descriptor is closed in every case.
std::string collect_child_output(int fd, bool drain_rest = false);

}  // namespace cvn::common
