#include "workers/speech_temp_sweep.hpp"

#include <chrono>
#include <string>
#include <string_view>
#include <system_error>

namespace cvn::workers {

namespace fs = std::filesystem;

namespace {

bool is_speech_temp_name(const std::string& name) {
  constexpr std::string_view prefix = "cvn-tts-";
  if (name.size() != prefix.size() + 32 || name.rfind(prefix, 0) != 0) return false;
  for (std::size_t i = prefix.size(); i < name.size(); ++i) {
    const char c = name[i];
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

}  // namespace

void sweep_speech_temp_folders(const fs::path& temp, fs::file_time_type now) {
  std::error_code ec;
  fs::directory_iterator it(temp, ec);
  if (ec) return;
  for (const auto& entry : it) {
    if (!is_speech_temp_name(entry.path().filename().string())) continue;
    std::error_code e;
    if (!entry.is_directory(e) || entry.is_symlink(e)) continue;
    const auto changed = fs::last_write_time(entry.path(), e);
    if (e || now - changed < std::chrono::seconds(3600)) continue;
    fs::remove_all(entry.path(), e);
  }
}

void sweep_speech_temp_on_start() {
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  if (ec) return;
  sweep_speech_temp_folders(temp, fs::file_time_type::clock::now());
}

}  // namespace cvn::workers
