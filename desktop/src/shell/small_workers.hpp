#pragma once
// Small pieces of work that run on a helper thread of their own: moving a
// file to the trash, reading a code host's device sign-in output, clearing
// old speech work folders at start and opening a file for the company
// workspace.
//
// A web view's picture is taken by the host (host::Host::capture_jpeg,
// used by capture_tab_webview). The speech engine's session-options tuning
// has no counterpart here: the program does not load ONNX Runtime.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "platform/host/host.hpp"

namespace cvn::shell {

// ---- the trash ----

// Shared by the trash thread and the caller waiting for it; filled once.
class RecycleSlot {
 public:
  void fill(Status outcome);
  // The outcome; none when it has not come within the limit.
  std::optional<Status> wait_for(std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable filled_;
  std::optional<Status> outcome_;
};

// Moves the file or folder to the trash on a thread of its own, then fills
// the slot. Fails only when the thread cannot start.
Status recycle_path_thread(std::filesystem::path path, std::shared_ptr<RecycleSlot> slot);

// ---- device sign-in of the code host's command-line tool ----

// Where the code host asks the person to type the one-time code.
inline constexpr std::string_view kDeviceSignInAddress = "https://github.com/login/device";
inline constexpr std::size_t kSignInLineLimit = 200;
inline constexpr std::size_t kSignInTranscriptLimit = 8192;

struct DeviceSignIn {
  std::mutex mutex;
  bool ended = false;
  std::optional<std::string> code;
  std::optional<std::string> address;
  std::string transcript;
};

// The code host's one-time code in one line of output, or none.
using SignInCodeFinder = std::function<std::optional<std::string>(std::string_view line)>;

// Reads the tool's output from the descriptor (left open) line by line, at
// most 200 lines, filling the record under its lock once per line: the
// code, the address when a line names it, and the transcript up to 8192
// bytes (plus the line that crosses it). Stops when the sign-in has ended
// or the output ends.
void watch_device_login_output(int fd, DeviceSignIn& record, const SignInCodeFinder& find_code);

// ---- speech work folders ----

// Removes every folder directly in `temp` named "cvn-tts-" and 32
// hexadecimal digits that was last changed at least an hour before `now`;
// files, links and other names stay. Errors are ignored.
void sweep_speech_temp_folders(const std::filesystem::path& temp, std::filesystem::file_time_type now);
// The same over the system's temporary folder, now. Blocking: run it off
// the main thread and the runtime's workers.
void sweep_speech_temp_on_start();

// ---- opening a workspace file ----

// Opens the file with its default program, or shows its folder when
// `reveal`, on a thread of its own; returns at once. A failure is written as
// "[tamsel] could not open a file: <error>".
void open_workspace_file_worker(host::Host& host, std::filesystem::path path, bool reveal);

}  // namespace cvn::shell
