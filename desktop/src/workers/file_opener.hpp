#pragma once
// Opening a workspace file with its default program, off the caller's thread.
#include <filesystem>

#include "platform/host/host.hpp"

namespace cvn::workers {

// Opens the file with its default program, or shows its folder when
// `reveal`, on a thread of its own; returns at once. A failure is written as
// "[tamsel] could not open a file: <error>".
void open_workspace_file_worker(host::Host& host, std::filesystem::path path, bool reveal);

}  // namespace cvn::workers
