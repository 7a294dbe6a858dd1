#include "brain/tamsel/file_record.hpp"

#include <algorithm>
#include <array>
#include <set>

#include <fmt/format.h>
#include <utf8proc.h>

#include "common/digest.hpp"
#include "common/files.hpp"
#include "common/json.hpp"
#include "common/text.hpp"

namespace cvn::tamsel {
namespace {

constexpr std::uint64_t text_limit = 262144;
constexpr std::uint64_t binary_limit = 4194304;

struct KindRow {
  std::string_view extension;
  FileKind kind;
};

constexpr std::string_view plain = "text/plain; charset=utf-8";
constexpr KindRow kinds[] = {
    {"txt", {plain, text_limit, true}},
    {"log", {plain, text_limit, true}},
    {"md", {"text/markdown; charset=utf-8", text_limit, true}},
    {"markdown", {"text/markdown; charset=utf-8", text_limit, true}},
    {"csv", {"text/csv; charset=utf-8", text_limit, true}},
    {"htm", {"text/html; charset=utf-8", text_limit, true}},
    {"html", {"text/html; charset=utf-8", text_limit, true}},
    {"json", {"application/json", text_limit, true}},
    {"c", {plain, text_limit, true}},
    {"h", {plain, text_limit, true}},
    {"cpp", {plain, text_limit, true}},
    {"rs", {plain, text_limit, true}},
    {"go", {plain, text_limit, true}},
    {"kt", {plain, text_limit, true}},
    {"java", {plain, text_limit, true}},
    {"swift", {plain, text_limit, true}},
    {"tsx", {plain, text_limit, true}},
    {"jsx", {plain, text_limit, true}},
    {"sql", {plain, text_limit, true}},
    {"css", {plain, text_limit, true}},
    {"xml", {plain, text_limit, true}},
    {"yml", {plain, text_limit, true}},
    {"yaml", {plain, text_limit, true}},
    {"toml", {plain, text_limit, true}},
    {"pdf", {"application/pdf", binary_limit, false}},
    {"docx", {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", binary_limit, false}},
    {"xlsx", {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", binary_limit, false}},
    {"pptx", {"application/vnd.openxmlformats-officedocument.presentationml.presentation", binary_limit, false}},
    {"png", {"image/png", binary_limit, false}},
    {"jpg", {"image/jpeg", binary_limit, false}},
    {"jpeg", {"image/jpeg", binary_limit, false}},
    {"gif", {"image/gif", binary_limit, false}},
    {"webp", {"image/webp", binary_limit, false}},
};

constexpr std::array<std::string_view, 4> top_folders{"references", "templates", "assets", "tests"};

std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  while (true) {
    const auto slash = path.find('/', from);
    parts.push_back(path.substr(from, slash == std::string_view::npos ? std::string_view::npos : slash - from));
    if (slash == std::string_view::npos) break;
    from = slash + 1;
  }
  return parts;
}

bool is_device_name(std::string_view stem) {
  const std::string lower = common::ascii_lower(stem);
  if (lower == "con" || lower == "prn" || lower == "aux" || lower == "nul") return true;
  return lower.size() == 4 && (lower.starts_with("com") || lower.starts_with("lpt")) && lower[3] >= '0' &&
         lower[3] <= '9';
}

bool is_valid_file_name(std::string_view name) {
  const auto chars = common::decode_utf8(name).size();
  if (chars < 1 || chars > 120 || name.front() == '.') return false;
  if (name.find_first_of("*?|") != std::string_view::npos) return false;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const auto ext = common::decode_utf8(name.substr(dot + 1)).size();
  if (ext < 1 || ext > 10) return false;
  return !is_device_name(name.substr(0, name.find('.')));
}

std::string upper_unicode(std::string_view text) {
  std::u32string chars = common::decode_utf8(text);
  for (auto& c : chars) c = static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c)));
  return common::encode_utf8(chars);
}

std::string not_the_file(std::string_view path) {
  return fmt::format("{} is not the file that came with the skill: import the skill again.", path);
}

}  // namespace

std::optional<FileKind> file_kind_for(std::string_view path) {
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string ext = common::ascii_lower(path.substr(dot + 1));
  for (const auto& row : kinds)
    if (row.extension == ext) return row.kind;
  return std::nullopt;
}

bool is_valid_skill_file_path(std::string_view path) {
  if (!common::is_valid_utf8(path) || path.starts_with('/')) return false;
  for (const char32_t c : common::decode_utf8(path))
    if (c == U'\\' || c == U':' || c == U'"' || c == U'<' || c == U'>' || c < 0x20 || (c >= 0x7F && c <= 0x9F))
      return false;
  const auto parts = split_path(path);
  if (parts.size() < 2 || parts.size() > 6) return false;
  if (std::ranges::find(top_folders, parts.front()) == top_folders.end()) return false;
  for (const auto part : parts) {
    if (part.empty() || part == "." || part.find("..") != std::string_view::npos) return false;
    if (common::ascii_lower(part) == ".git") return false;
    if (common::decode_utf8(part).size() > 100) return false;
    if (part.back() == ' ' || part.back() == '.') return false;
  }
  return is_valid_file_name(parts.back());
}

Status check_file_record(const FileRecord& record) {
  if (!is_valid_skill_file_path(record.path)) return fail(fmt::format("{} is not a usable file path.", record.path));
  const auto kind = file_kind_for(record.path);
  if (!kind) return fail(fmt::format("{} is not a kind of file a skill can bring.", record.path));
  if (record.content_type != kind->content_type)
    return fail(fmt::format("{} is not recorded as {}.", record.path, kind->content_type));
  if (record.byte_len < 1 || record.byte_len > kind->max_bytes)
    return fail(fmt::format("{} is empty or larger than {} bytes.", record.path, kind->max_bytes));
  const bool digest_ok = record.sha256.size() == 64 && std::ranges::all_of(record.sha256, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
  if (!digest_ok) return fail(fmt::format("{} has no usable digest.", record.path));
  return {};
}

Status check_file_records(std::span<const FileRecord> records) {
  if (records.size() > max_skill_files) return fail(fmt::format("A skill brings at most {} files.", max_skill_files));
  std::uint64_t total = 0;
  std::set<std::string> lower;
  std::set<std::string> upper;
  for (const auto& r : records) {
    if (auto st = check_file_record(r); !st) return st;
    total += r.byte_len;
    if (!lower.insert(common::lower_unicode(r.path, common::InvalidBytes::keep)).second ||
        !upper.insert(upper_unicode(r.path)).second)
      return fail(fmt::format("{} is there twice.", r.path));
  }
  if (total > max_skill_file_bytes)
    return fail(fmt::format("A skill's files hold at most {} bytes.", max_skill_file_bytes));
  return {};
}

boost::json::value file_record_to_value(const FileRecord& record) { return write_record(record); }

void write_file_record_json(const FileRecord& record, std::string& out) { out += json::dump(write_record(record)); }

Result<FileRecord> read_file_record(const boost::json::value& v) { return read_record<FileRecord>(v); }

Result<std::vector<std::string>> read_skill_package_files(const std::filesystem::path& skill_folder,
                                                          std::span<const FileRecord> records) {
  std::vector<std::string> files;
  files.reserve(records.size());
  for (const auto& r : records) {
    // A stored path that breaks the rules could point outside the folder.
    if (!is_valid_skill_file_path(r.path)) return fail(not_the_file(r.path));
    auto bytes = common::read_file(skill_folder / std::filesystem::path(r.path));
    if (!bytes || common::sha256_hex(*bytes) != r.sha256) return fail(not_the_file(r.path));
    files.push_back(std::move(*bytes));
  }
  return files;
}

}  // namespace cvn::tamsel
