#include "common/mime_type.hpp"

#include <string_view>
#include <utility>

#include "common/text.hpp"

namespace cvn::common {

namespace {

constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
    {"md", "text/markdown"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"bmp", "image/bmp"},
    {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"webp", "image/webp"},
    {"heic", "image/heic"},
    {"avif", "image/avif"},
    {"pdf", "application/pdf"},
    {"txt", "text/plain"},
    {"csv", "text/csv"},
    {"json", "application/json"},
    {"xml", "application/xml"},
    {"zip", "application/zip"},
    {"mp4", "video/mp4"},
    {"mov", "video/quicktime"},
    {"webm", "video/webm"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"ogg", "audio/ogg"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
};

}  // namespace

std::string guess_mime_type(const std::filesystem::path& path) {
  const std::string ext = path.extension().string();
  // An extension that is not valid UTF-8 counts as none.
  if (ext.size() > 1 && is_valid_utf8(ext)) {
    const std::string lowered = lower_unicode(std::string_view(ext).substr(1), InvalidBytes::keep);
    for (const auto& [e, type] : kTypes)
      if (e == lowered) return std::string(type);
  }
  return "application/octet-stream";
}

}  // namespace cvn::common
