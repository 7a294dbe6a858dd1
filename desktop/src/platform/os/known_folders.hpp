#pragma once
// The per-user folders of the XDG base-directory and user-dirs conventions.
#include <filesystem>
#include <string>

#include "common/result.hpp"

namespace cvn::os {

// $XDG_DATA_HOME/<app_id>, else ~/.local/share/<app_id>.
Result<std::filesystem::path> data_folder(const std::string& app_id);
// $XDG_STATE_HOME/<app_id>/logs, else ~/.local/state/<app_id>/logs.
Result<std::filesystem::path> log_folder(const std::string& app_id);
// $XDG_CACHE_HOME/<app_id>, else ~/.cache/<app_id>.
Result<std::filesystem::path> cache_folder(const std::string& app_id);
// $TMPDIR, else /tmp.
std::filesystem::path temp_folder();
// XDG_DOWNLOAD_DIR of $XDG_CONFIG_HOME/user-dirs.dirs, else ~/Downloads.
Result<std::filesystem::path> downloads_folder();
// The folder the running executable lies in (its resources sit beside it).
Result<std::filesystem::path> resource_folder();
// The running executable's own path, or the system's text.
Result<std::filesystem::path> running_executable();
Result<std::filesystem::path> home_folder();

// Creates the folder (and missing parents) with mode 0700 for the folder
// itself; an existing folder is left as it is.
Status create_private_folder(const std::filesystem::path& folder);

}  // namespace cvn::os
