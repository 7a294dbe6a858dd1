#pragma once
// The plugins' document writer (plugins.json, plugin-catalog.json and their
// kin): a temporary file beside the target, the previous version kept under
// a backup name, then the rename. Failures are one "[plugins]" line each.
#include <filesystem>
#include <string_view>

#include <boost/json/value.hpp>

namespace cvn::store {

// Whether the file now holds the value. A failure to keep the backup is
// reported and the write goes on; any other failure leaves the previous file
// and backup as they were.
bool write_plugin_file(const std::filesystem::path& folder, std::string_view file_name,
                       std::string_view backup_name, const boost::json::value& value);

}  // namespace cvn::store
