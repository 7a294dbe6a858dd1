#pragma once
// Screen pictures: area-average resampling of blue-green-red-alpha pixels on
// a few worker threads, and encoding RGB pixels as JPEG (libjpeg-turbo) or
// PNG (libpng).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace cvn::os {

// Threads for preparing a frame: 1 below two processors, one fewer than the
// processors up to eight, else 8.
unsigned capture_worker_count();
unsigned capture_worker_count(unsigned processors);

// Area-average resample of BGRA pixels (rows top down, `stride` bytes a row)
// to the target size: single-precision factors, truncating averages, alpha
// 255. Output rows are cut into chunks, one thread a chunk. Empty when any
// size is 0.
std::vector<std::uint8_t> resample_screen_picture(const std::uint8_t* bgra, std::size_t stride, std::uint32_t width,
                                                  std::uint32_t height, std::uint32_t target_width,
                                                  std::uint32_t target_height, unsigned workers);
// The same over an unpadded buffer with capture_worker_count() threads.
std::vector<std::uint8_t> resample_screen_picture(const std::vector<std::uint8_t>& bgra, int width, int height,
                                                  int target_width, int target_height);

// Baseline JPEG of 8-bit RGB pixels (three bytes a pixel, rows top down) with
// the standard quality scaling; quality clamped to 1..100. Fails with the
// encoder's error text.
Result<std::string> encode_rgb_jpeg(const std::uint8_t* rgb, int width, int height, int quality);
Result<std::string> encode_rgb_jpeg(const std::vector<std::uint8_t>& rgb, int width, int height, int quality);

// An 8-bit RGB picture, three bytes a pixel, rows top down.
struct RgbPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};
// Any JPEG libjpeg-turbo reads, converted to RGB; fails with the decoder's
// error text.
Result<RgbPicture> decode_jpeg_rgb(std::string_view bytes);

// Resized to exactly the target size with a triangle (linear) filter whose
// support widens with the shrink factor, so a large shrink averages every
// source pixel it covers instead of sampling two. Empty for a 0 size.
RgbPicture resize_rgb_triangle(const RgbPicture& picture, std::uint32_t width, std::uint32_t height);

// PNG of 8-bit RGB pixels: default compression level, adaptive filtering.
Result<std::string> encode_rgb_png(const std::vector<std::uint8_t>& rgb, std::uint32_t width, std::uint32_t height);

// RGB from BGRA (alpha dropped), `count` pixels.
std::vector<std::uint8_t> bgra_to_rgb(const std::uint8_t* bgra, std::size_t count);

}  // namespace cvn::os
