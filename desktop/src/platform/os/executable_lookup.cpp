#include "platform/os/executable_lookup.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

#include "common/text.hpp"

namespace cvn::os {

namespace fs = std::filesystem;

bool is_executable_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<fs::path> find_executable_on_path(std::string_view name, std::string_view search_path) {
  const std::string trimmed = common::trim_unicode(name, common::InvalidBytes::replace);
  if (trimmed.empty()) return std::nullopt;
  if (trimmed.find('/') != std::string::npos) {
    if (is_executable_file(trimmed)) return fs::path(trimmed);
    return std::nullopt;
  }
  while (true) {
    const auto colon = search_path.find(':');
    const fs::path folder(std::string(search_path.substr(0, colon)));
    if (folder.is_absolute()) {
      auto candidate = folder / trimmed;
      if (is_executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    search_path.remove_prefix(colon + 1);
  }
}

std::optional<fs::path> find_executable_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  return find_executable_on_path(name, path);
}

}  // namespace cvn::os
