#include "platform/os/picture.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>

namespace cvn::os {

std::vector<std::uint8_t> resample_screen_picture(const std::vector<std::uint8_t>& bgra, int width, int height,
                                                  int target_width, int target_height) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(target_width) * target_height * 4, 0);
  if (width <= 0 || height <= 0 || target_width <= 0 || target_height <= 0) return out;
  const double sx = static_cast<double>(width) / target_width;
  const double sy = static_cast<double>(height) / target_height;
  for (int ty = 0; ty < target_height; ++ty) {
    const int y0 = static_cast<int>(ty * sy);
    const int y1 = std::max(y0 + 1, std::min(height, static_cast<int>((ty + 1) * sy)));
    for (int tx = 0; tx < target_width; ++tx) {
      const int x0 = static_cast<int>(tx * sx);
      const int x1 = std::max(x0 + 1, std::min(width, static_cast<int>((tx + 1) * sx)));
      std::uint64_t sum[4] = {0, 0, 0, 0};
      for (int y = y0; y < y1; ++y) {
        const std::uint8_t* p = bgra.data() + (static_cast<std::size_t>(y) * width + x0) * 4;
        for (int x = x0; x < x1; ++x, p += 4) {
          for (int k = 0; k < 4; ++k) sum[k] += p[k];
        }
      }
      const std::uint64_t n = static_cast<std::uint64_t>(y1 - y0) * (x1 - x0);
      std::uint8_t* o = out.data() + (static_cast<std::size_t>(ty) * target_width + tx) * 4;
      for (int k = 0; k < 4; ++k) o[k] = static_cast<std::uint8_t>((sum[k] + n / 2) / n);
    }
  }
  return out;
}

Result<std::string> encode_rgb_jpeg(const std::vector<std::uint8_t>& rgb, int width, int height, int quality) {
  if (width <= 0 || height <= 0 || rgb.size() < static_cast<std::size_t>(width) * height * 3)
    return fail("the picture is empty");
  quality = std::clamp(quality, 1, 100);
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, width, height, width * 3,
                                               nullptr, nullptr);
  if (!pixbuf) return fail("out of memory");
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  const std::string q = std::to_string(quality);
  const gboolean saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "jpeg", &error, "quality", q.c_str(), nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return fail(std::move(text));
  }
  std::string out(buffer, size);
  g_free(buffer);
  return out;
}

}  // namespace cvn::os
