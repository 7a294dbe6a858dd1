#pragma once
// The fixed refusals of Orrin's errand file steps and uploads: a one-byte
// code, its name for the log and its sentence for the model and the person.
#include <cstdint>
#include <string_view>

namespace cvn::tools {

enum class FileRefusal : std::uint8_t {
  odd_path = 0,
  outside = 1,
  system = 2,
  app_data = 3,
  hidden = 4,
  secret = 5,
  kept_out = 6,
  system_off = 7,
  missing = 8,
  exists = 9,
  not_writable = 10,
  no_replace = 11,
  too_big = 12,
  not_file = 13,
  not_folder = 14,
  root = 15,
  no_bin = 16,
  not_windows = 17,
  timeout = 18,
  upload_source = 19,
  failed = 20,
  errand_full = 21,
};
inline constexpr std::uint8_t kFileRefusalCount = 22;

std::string_view file_refusal_name(FileRefusal code);
std::string_view file_refusal_text(FileRefusal code);

// The refusal's sentence, also written to the log with its name.
std::string_view report_file_refusal(FileRefusal code);

}  // namespace cvn::tools
