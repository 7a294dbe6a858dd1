#include "store/plugin_files.hpp"

#include <chrono>
#include <string>
#include <system_error>

#include "common/json.hpp"
#include "common/log.hpp"
#include "store/json_store.hpp"

namespace cvn::store {
namespace fs = std::filesystem;

bool write_plugin_file(const fs::path& folder, std::string_view file_name, std::string_view backup_name,
                       const boost::json::value& value) {
  // The layer's writer cannot fail on a value it holds; "could not serialize"
  // has no cause left to report.
  const std::string text = cvn::json::dump(value);
  std::error_code ec;
  fs::create_directories(folder, ec);
  const fs::path target = folder / file_name;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  const fs::path temp = folder / (std::string(file_name) + ".tmp." + std::to_string(ns < 0 ? 0 : ns));
  if (auto err = write_private_file(temp, text); !err.empty()) {
    fs::remove(temp, ec);
    log::write("plugins", "write of {} failed: {}", temp.string(), err);
    return false;
  }
  // The backup is a copy: the current file stays in place until the rename
  // replaces it, so a failure below leaves it untouched.
  if (fs::exists(fs::symlink_status(target, ec))) {
    fs::copy_file(target, folder / backup_name, fs::copy_options::overwrite_existing, ec);
    if (ec) log::write("plugins", "could not keep the backup of {}: {}", target.string(), ec.message());
  }
  std::error_code rename_error;
  fs::rename(temp, target, rename_error);
  if (!rename_error) return true;
  fs::copy_file(temp, target, fs::copy_options::overwrite_existing, ec);
  std::error_code ignored;
  fs::remove(temp, ignored);
  if (!ec) return true;
  log::write("plugins", "rename of {} failed: {}", temp.string(), rename_error.message());
  return false;
}

}  // namespace cvn::store
