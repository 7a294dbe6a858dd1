#include "studio/studio_media.hpp"

#include <cmath>
#include <cstdlib>
#include <system_error>

#include "platform/os/known_folders.hpp"
#include "platform/os/process.hpp"

namespace cvn::studio {

namespace fs = std::filesystem;

StudioMedia make_studio_media(const fs::path& data_folder) {
  const fs::path base = data_folder.empty() ? os::temp_folder() : data_folder;
  return StudioMedia{base / "studio-assets"};
}

Status require_own_window(std::string_view label) {
  if (label == "main" || label == "sidebar" || label == "options") return ok();
  return fail(std::string(kOwnWindowsOnly));
}

bool is_asset_id(std::string_view id) {
  if (id.size() != 16) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::optional<fs::path> library_asset_path(const fs::path& library, std::string_view asset_id, std::string_view ext) {
  static constexpr std::string_view known[] = {"mp4", "mov", "webm", "mkv", "mp3",  "m4a",
                                                "wav", "ogg", "png",  "jpg", "jpeg", "webp"};
  if (!is_asset_id(asset_id)) return std::nullopt;
  bool ext_known = false;
  for (auto k : known) ext_known = ext_known || k == ext;
  if (!ext_known) return std::nullopt;
  fs::path file = library / (std::string(asset_id) + "." + std::string(ext));
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  return file;
}

Result<double> probe_media_duration(const fs::path& file) {
  os::ProcessOptions o;
  o.argv = {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "default=noprint_wrappers=1:nokey=1",
            file.string()};
  o.err = os::Stdio::null;
  auto child = os::spawn(o);
  if (!child) return fail(std::string(kDurationUnknown));
  auto out = child->communicate();
  if (!out || !out->status.success()) return fail(std::string(kDurationUnknown));
  char* end = nullptr;
  const double seconds = std::strtod(out->out.c_str(), &end);
  if (end == out->out.c_str() || !std::isfinite(seconds) || seconds < 0) return fail(std::string(kDurationUnknown));
  return seconds;
}

}  // namespace cvn::studio
