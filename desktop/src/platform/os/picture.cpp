#include "platform/os/picture.hpp"

#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <thread>

namespace cvn::os {
namespace {

// Float to integer as the resampler needs it: toward zero, saturating.
std::uint32_t to_u32(float v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

void resample_rows(const std::uint8_t* src, std::size_t stride, std::uint32_t sw, std::uint32_t sh, std::uint32_t tw,
                   float fx, float fy, std::uint32_t row_begin, std::uint32_t row_end, std::uint8_t* out) {
  for (std::uint32_t r = row_begin; r < row_end; ++r) {
    const std::uint32_t y0 = to_u32(static_cast<float>(r) * fy);
    const std::uint32_t y1 = std::clamp(to_u32(static_cast<float>(r + 1) * fy), y0 + 1, std::max(sh, y0 + 1));
    for (std::uint32_t c = 0; c < tw; ++c) {
      const std::uint32_t x0 = to_u32(static_cast<float>(c) * fx);
      const std::uint32_t x1 = std::clamp(to_u32(static_cast<float>(c + 1) * fx), x0 + 1, std::max(sw, x0 + 1));
      std::uint64_t b = 0, g = 0, red = 0;
      for (std::uint32_t y = y0; y < y1 && y < sh; ++y) {
        const std::uint8_t* p = src + y * stride + static_cast<std::size_t>(x0) * 4;
        for (std::uint32_t x = x0; x < x1 && x < sw; ++x, p += 4) b += p[0], g += p[1], red += p[2];
      }
      const std::uint64_t n = static_cast<std::uint64_t>(y1 - y0) * (x1 - x0);
      std::uint8_t* o = out + (static_cast<std::size_t>(r) * tw + c) * 4;
      o[0] = static_cast<std::uint8_t>(b / n);
      o[1] = static_cast<std::uint8_t>(g / n);
      o[2] = static_cast<std::uint8_t>(red / n);
      o[3] = 255;
    }
  }
}

struct JpegError {
  jpeg_error_mgr mgr{};
  std::jmp_buf jump{};
  char text[JMSG_LENGTH_MAX] = {};
};

void on_jpeg_error(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->text);
  std::longjmp(err->jump, 1);
}

}  // namespace

unsigned capture_worker_count(unsigned processors) {
  if (processors < 2) return 1;
  if (processors <= 8) return processors - 1;
  return 8;
}

unsigned capture_worker_count() { return capture_worker_count(std::thread::hardware_concurrency()); }

std::vector<std::uint8_t> resample_screen_picture(const std::uint8_t* bgra, std::size_t stride, std::uint32_t width,
                                                  std::uint32_t height, std::uint32_t target_width,
                                                  std::uint32_t target_height, unsigned workers) {
  std::vector<std::uint8_t> out;
  if (width == 0 || height == 0 || target_width == 0 || target_height == 0) return out;
  out.resize(static_cast<std::size_t>(target_width) * target_height * 4);
  const float fx = static_cast<float>(width) / static_cast<float>(target_width);
  const float fy = static_cast<float>(height) / static_cast<float>(target_height);
  workers = std::max(1u, workers);
  const std::uint32_t chunk = (target_height + workers - 1) / workers;
  if (workers == 1 || chunk >= target_height) {
    resample_rows(bgra, stride, width, height, target_width, fx, fy, 0, target_height, out.data());
    return out;
  }
  std::vector<std::jthread> threads;
  for (std::uint32_t begin = 0; begin < target_height; begin += chunk) {
    const std::uint32_t end = std::min(target_height, begin + chunk);
    threads.emplace_back(
        [=, &out] { resample_rows(bgra, stride, width, height, target_width, fx, fy, begin, end, out.data()); });
  }
  return out;
}

std::vector<std::uint8_t> resample_screen_picture(const std::vector<std::uint8_t>& bgra, int width, int height,
                                                  int target_width, int target_height) {
  if (width <= 0 || height <= 0 || target_width <= 0 || target_height <= 0 ||
      bgra.size() < static_cast<std::size_t>(width) * height * 4)
    return {};
  return resample_screen_picture(bgra.data(), static_cast<std::size_t>(width) * 4, static_cast<std::uint32_t>(width),
                                 static_cast<std::uint32_t>(height), static_cast<std::uint32_t>(target_width),
                                 static_cast<std::uint32_t>(target_height), capture_worker_count());
}

std::vector<std::uint8_t> bgra_to_rgb(const std::uint8_t* bgra, std::size_t count) {
  std::vector<std::uint8_t> rgb(count * 3);
  for (std::size_t i = 0; i < count; ++i) {
    rgb[i * 3] = bgra[i * 4 + 2];
    rgb[i * 3 + 1] = bgra[i * 4 + 1];
    rgb[i * 3 + 2] = bgra[i * 4];
  }
  return rgb;
}

Result<std::string> encode_rgb_jpeg(const std::uint8_t* rgb, int width, int height, int requested_quality) {
  if (width <= 0 || height <= 0 || rgb == nullptr) return fail("the picture is empty");
  const int quality = std::clamp(requested_quality, 1, 100);
  jpeg_compress_struct cinfo{};
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = on_jpeg_error;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return fail(std::string(err.text));
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb + static_cast<std::size_t>(cinfo.next_scanline) * width * 3);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return out;
}

Result<std::string> encode_rgb_jpeg(const std::vector<std::uint8_t>& rgb, int width, int height, int quality) {
  if (width <= 0 || height <= 0 || rgb.size() < static_cast<std::size_t>(width) * height * 3)
    return fail("the picture is empty");
  return encode_rgb_jpeg(rgb.data(), width, height, quality);
}

namespace {

// The setjmp frame holds no object with a destructor: the picture lives in
// the caller, so a decoder error leaves nothing behind.
bool decode_jpeg_into(std::string_view bytes, JpegError& err, RgbPicture& picture) {
  jpeg_decompress_struct cinfo{};
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = on_jpeg_error;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  picture.width = cinfo.output_width;
  picture.height = cinfo.output_height;
  picture.pixels.resize(static_cast<std::size_t>(picture.width) * picture.height * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = picture.pixels.data() + static_cast<std::size_t>(cinfo.output_scanline) * picture.width * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

}  // namespace

Result<RgbPicture> decode_jpeg_rgb(std::string_view bytes) {
  if (bytes.empty()) return fail("the picture is empty");
  JpegError err;
  RgbPicture picture;
  if (!decode_jpeg_into(bytes, err, picture)) return fail(std::string(err.text));
  return picture;
}

namespace {

// For each target position along one axis: the first source index and the
// normalised weights of the source pixels it takes.
struct Taps {
  std::vector<std::size_t> first;
  std::vector<std::vector<float>> weights;
};

Taps triangle_taps(std::uint32_t from, std::uint32_t to) {
  Taps taps;
  const float ratio = static_cast<float>(from) / static_cast<float>(to);
  const float scale = std::max(ratio, 1.0f);
  const float support = scale;  // the triangle's support is 1
  for (std::uint32_t out = 0; out < to; ++out) {
    const float centre = (static_cast<float>(out) + 0.5f) * ratio;
    const auto left = static_cast<std::int64_t>(
        std::clamp(std::floor(centre - support), 0.0f, static_cast<float>(from - 1)));
    const auto right = static_cast<std::int64_t>(
        std::clamp(std::ceil(centre + support), static_cast<float>(left + 1), static_cast<float>(from)));
    std::vector<float> w;
    float sum = 0;
    for (std::int64_t i = left; i < right; ++i) {
      const float x = (static_cast<float>(i) + 0.5f - centre) / scale;
      const float v = std::max(0.0f, 1.0f - std::fabs(x));
      w.push_back(v);
      sum += v;
    }
    if (sum > 0)
      for (auto& v : w) v /= sum;
    taps.first.push_back(static_cast<std::size_t>(left));
    taps.weights.push_back(std::move(w));
  }
  return taps;
}

std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f)); }

}  // namespace

RgbPicture resize_rgb_triangle(const RgbPicture& picture, std::uint32_t width, std::uint32_t height) {
  RgbPicture out;
  if (width == 0 || height == 0 || picture.width == 0 || picture.height == 0 ||
      picture.pixels.size() < static_cast<std::size_t>(picture.width) * picture.height * 3)
    return out;
  // Across first, into floats, then down.
  const Taps across = triangle_taps(picture.width, width);
  std::vector<float> middle(static_cast<std::size_t>(width) * picture.height * 3);
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    const std::uint8_t* row = picture.pixels.data() + static_cast<std::size_t>(y) * picture.width * 3;
    float* dst = middle.data() + static_cast<std::size_t>(y) * width * 3;
    for (std::uint32_t x = 0; x < width; ++x) {
      float r = 0, g = 0, b = 0;
      const std::uint8_t* src = row + across.first[x] * 3;
      for (float w : across.weights[x]) {
        r += w * src[0];
        g += w * src[1];
        b += w * src[2];
        src += 3;
      }
      dst[x * 3] = r;
      dst[x * 3 + 1] = g;
      dst[x * 3 + 2] = b;
    }
  }
  const Taps down = triangle_taps(picture.height, height);
  out.width = width;
  out.height = height;
  out.pixels.resize(static_cast<std::size_t>(width) * height * 3);
  const std::size_t stride = static_cast<std::size_t>(width) * 3;
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* dst = out.pixels.data() + y * stride;
    for (std::size_t c = 0; c < stride; ++c) {
      float v = 0;
      const float* src = middle.data() + down.first[y] * stride + c;
      for (float w : down.weights[y]) {
        v += w * *src;
        src += stride;
      }
      dst[c] = to_byte(v);
    }
  }
  return out;
}

Result<std::string> encode_rgb_png(const std::vector<std::uint8_t>& rgb, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || rgb.size() < static_cast<std::size_t>(width) * height * 3)
    return fail("the picture is empty");
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  // The simplified writer uses the default level and adaptive filtering.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr))
    return fail(std::string(image.message));
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgb.data(), 0, nullptr))
    return fail(std::string(image.message));
  out.resize(size);
  return out;
}

}  // namespace cvn::os
