#pragma once
// Reading the output of the code host's command-line tool while it signs in
// with a one-time code.
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace cvn::workers {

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

}  // namespace cvn::workers
