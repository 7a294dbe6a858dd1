#pragma once
// Screen pictures: resampling blue-green-red-alpha pixels and encoding RGB
// pixels as JPEG.
#include <cstdint>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace cvn::os {

// Area-averaging resample of BGRA pixels (rows top down, no padding) to the
// target size; both sizes at least 1.
std::vector<std::uint8_t> resample_screen_picture(const std::vector<std::uint8_t>& bgra, int width, int height,
                                                  int target_width, int target_height);

// JPEG bytes of 8-bit RGB pixels (three bytes a pixel, rows top down). The
// quality is clamped to 1..100. Fails with the encoder's error text.
Result<std::string> encode_rgb_jpeg(const std::vector<std::uint8_t>& rgb, int width, int height, int quality);

}  // namespace cvn::os
