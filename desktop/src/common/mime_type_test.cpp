#include "common/mime_type.hpp"

#include <gtest/gtest.h>

namespace cvn::common {
namespace {

TEST(GuessMimeType, ByTheLowerCasedExtension) {
  const struct {
    const char* path;
    const char* type;
  } cases[] = {
      {"/home/ann/notes.md", "text/markdown"},
      {"photo.JPG", "image/jpeg"},
      {"scan.Jpeg", "image/jpeg"},
      {"a/b/c.tiff", "image/tiff"},
      {"clip.mov", "video/quicktime"},
      {"song.mp3", "audio/mpeg"},
      {"report.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"sheet.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"deck.pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"data.tar.gz", "application/octet-stream"},  // only the last extension counts
      {"archive.zip", "application/zip"},
      {"Makefile", "application/octet-stream"},
      {".bashrc", "application/octet-stream"},  // a leading dot starts no extension
      {"trailing.", "application/octet-stream"},
      {"folder.png/file", "application/octet-stream"},
      {"bad.\xff\xfe", "application/octet-stream"},  // not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(guess_mime_type(c.path), c.type) << c.path;
}

}  // namespace
}  // namespace cvn::common
