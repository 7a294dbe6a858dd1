#pragma once
// The least of the media studio that the retrieval service needs until the
// studio itself is built: its media library folder (registered at set-up as
// the `StudioMedia` state), the own-window check of studio commands, the
// library's asset paths and the duration probe (ffprobe, when installed).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace cvn::studio {

inline constexpr std::string_view kOwnWindowsOnly = "Studio media is only available from the app's own windows.";
inline constexpr std::string_view kDurationUnknown = "The media duration could not be read.";

struct StudioMedia {
  std::filesystem::path library_folder;  // `studio-assets` in the data folder
};

// The library of a data folder (the temporary folder's when it has none).
StudioMedia make_studio_media(const std::filesystem::path& data_folder);

// `main`, `sidebar` or `options`.
Status require_own_window(std::string_view label);

// Exactly 16 characters of 0-9 and a-f.
bool is_asset_id(std::string_view id);

// The file "<id>.<ext>" of the library when the id is an asset id, the
// extension a media type the studio knows and the file exists.
std::optional<std::filesystem::path> library_asset_path(const std::filesystem::path& library,
                                                        std::string_view asset_id, std::string_view ext);

// The media's duration in seconds (blocking: runs ffprobe).
Result<double> probe_media_duration(const std::filesystem::path& file);

}  // namespace cvn::studio
