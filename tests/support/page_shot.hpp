#pragma once
// Screenshots of web views for a person to look at: the engine's JPEG of a
// view decoded to RGB pixels, views laid into one picture as the window
// shows them, and the result written as PNG.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace cvn::test {

struct RgbPicture {
  std::vector<std::uint8_t> pixels;  // three bytes a pixel, rows top down
  int width = 0;
  int height = 0;
};

Result<RgbPicture> decode_jpeg(const std::string& jpeg);
// Copies `part` into `into` with its top-left corner at (x, y), clipped.
void paste_picture(RgbPicture& into, const RgbPicture& part, int x, int y);
Status write_png(const RgbPicture& picture, const std::filesystem::path& file);

}  // namespace cvn::test
