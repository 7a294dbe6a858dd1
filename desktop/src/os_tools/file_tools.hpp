#pragma once
// The agent's file tools as sentences: reading a text file whole or a page
// of its lines, writing or appending, listing a folder and the drives.
// Synchronous; the tool bodies run them on the blocking pool. A read never
// takes in more of the file than the answer can show.
#include <cstdint>
#include <optional>
#include <string>

namespace cvn::os_tools {

// More than this is never read in one call, whatever maxBytes says.
inline constexpr std::uint64_t kReadCapBytes = 16ull * 1024 * 1024;
inline constexpr std::size_t kPageCharBudget = 10000;
inline constexpr std::size_t kListedEntries = 500;

struct ReadFileRequest {
  std::string path;
  std::uint64_t max_bytes = 200000;
  std::optional<std::uint64_t> offset;
  std::optional<std::uint64_t> max_lines;
};
std::string read_disk_file_text(const ReadFileRequest& request);

std::string write_disk_file_text(const std::string& path, const std::string& content, bool append);

// No path: the person's home folder.
std::string list_directory_text(const std::optional<std::string>& path);

// {"drives":[…]} in compact form.
std::string list_drives_text();

}  // namespace cvn::os_tools
