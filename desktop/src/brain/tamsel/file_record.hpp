#pragma once
// The record of one file a skill package brought (references, templates,
// assets, tests), the rules its path, kind and size obey, and the read-back
// that proves a stored file is still the one that came with the skill.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "common/record.hpp"
#include "common/result.hpp"

namespace cvn::tamsel {

struct FileRecord {
  std::string path;          // inside the skill's folder, parts joined by "/"
  std::string content_type;  // given by the kind of the extension
  std::uint64_t byte_len = 0;
  std::string sha256;        // 64 lower-case hex digits of the bytes
  static constexpr auto record() {
    return cvn::record<FileRecord>("FileRecord", field("path", &FileRecord::path, required),
                                   field("contentType", &FileRecord::content_type, required),
                                   field("byteLen", &FileRecord::byte_len, required),
                                   field("sha256", &FileRecord::sha256, required));
  }
  friend bool operator==(const FileRecord&, const FileRecord&) = default;
};

inline constexpr std::size_t max_skill_files = 49;
inline constexpr std::uint64_t max_skill_file_bytes = 8388608;

struct FileKind {
  std::string_view content_type;
  std::uint64_t max_bytes = 0;
  bool text = false;  // must be valid UTF-8
};

// The kind an extension gives (any letter case), or none for a file that
// gets no record.
std::optional<FileKind> file_kind_for(std::string_view path);

// The path rules: 2 to 6 parts under references, templates, assets or tests;
// no empty, dot, "..", ".git", over-long or dot- or space-ended part; no
// backslash, ":", quote, angle bracket or control character; a file name of
// 1 to 120 characters with an extension and no device name.
bool is_valid_skill_file_path(std::string_view path);

// One record against the rules of its kind, and a skill's list as a whole.
Status check_file_record(const FileRecord& record);
Status check_file_records(std::span<const FileRecord> records);

boost::json::value file_record_to_value(const FileRecord& record);
// Appends the compact JSON text of the record.
void write_file_record_json(const FileRecord& record, std::string& out);
Result<FileRecord> read_file_record(const boost::json::value& v);

// Reads every record's file under `skill_folder`, in list order, and proves
// it by its digest; the first that differs ends the read with
// "{path} is not the file that came with the skill: import the skill again."
Result<std::vector<std::string>> read_skill_package_files(const std::filesystem::path& skill_folder,
                                                          std::span<const FileRecord> records);

}  // namespace cvn::tamsel
