#pragma once
// Finding a program the way a shell would: a name with a folder part is
// taken as a path, a bare name is looked up on the search path.
#include <filesystem>
#include <optional>
#include <string_view>

namespace cvn::os {

// A regular file this user may execute.
bool is_executable_file(const std::filesystem::path& path);

// `search_path` is a PATH value: split at ":", and only absolute folders
// are searched (an empty or relative entry would mean the current folder).
std::optional<std::filesystem::path> find_executable_on_path(std::string_view name, std::string_view search_path);
// With the environment's PATH (none when unset).
std::optional<std::filesystem::path> find_executable_on_path(std::string_view name);

}  // namespace cvn::os
