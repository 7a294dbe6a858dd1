#pragma once
// Clearing the speech engine's old work folders.
#include <filesystem>

namespace cvn::workers {

// Removes every folder directly in `temp` named "cvn-tts-" and 32
// hexadecimal digits that was last changed at least an hour before `now`;
// files, links and other names stay. Errors are ignored.
void sweep_speech_temp_folders(const std::filesystem::path& temp, std::filesystem::file_time_type now);
// The same over the system's temporary folder, now. Blocking: run it off
// the main thread and the runtime's workers.
void sweep_speech_temp_on_start();

}  // namespace cvn::workers
