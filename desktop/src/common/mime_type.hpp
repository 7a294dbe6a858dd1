#pragma once
// The media type of a file, guessed from its name's extension.
#include <filesystem>
#include <string>

namespace cvn::common {

// Lower-cased extension looked up in a fixed table;
// "application/octet-stream" for anything else or no extension.
std::string guess_mime_type(const std::filesystem::path& path);

}  // namespace cvn::common
