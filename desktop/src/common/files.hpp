#pragma once
// Whole-file reads and crash-safe writes for the program's documents.
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace cvn::common {

struct WriteOptions {
  bool keep_bak = false;  // keep the previous version as "<name>.bak"
  unsigned mode = 0600;   // exact permission bits; 0644 only for files that hold no secret
};

// Writes `bytes` as the whole new content of `path`: a temporary file in the
// same folder is written, flushed to disk and renamed over the target, then
// the folder is flushed. A crash or a failure at any point leaves either the
// old file or the new one, never a mix; on failure the old file is untouched.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                         const WriteOptions& options = {});

// Renames a file that cannot be read out of the way so that it is never
// overwritten. The new name is the old one followed by `suffix`, by default
// ".corrupt-" and the time in milliseconds; an existing file of that name is
// never replaced ("-1", "-2", ... are added instead). Returns the new path.
Result<std::filesystem::path> move_aside(const std::filesystem::path& path,
                                         std::string_view suffix = {});

// Writes all of `bytes` to an open descriptor, going on after interruptions
// and short writes. Zero, or the errno of the write that failed.
int write_all_fd(int fd, std::string_view bytes);

// The whole content of a file.
Result<std::string> read_file(const std::filesystem::path& path);

// Creates the folder and any missing parents with mode 0700, and narrows an
// existing folder that others can reach to 0700.
Status ensure_private_dir(const std::filesystem::path& path);

}  // namespace cvn::common
