#include "common/child_output.hpp"

#include <unistd.h>

#include <cerrno>

namespace cvn::common {

std::size_t valid_utf8_prefix(std::string_view bytes) { return utf8_prefix_and_cut(bytes).first; }

std::pair<std::size_t, bool> utf8_prefix_and_cut(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return {i, false};
    }
    for (std::size_t k = 1; k < len; ++k) {
      if (i + k >= n) return {i, true};
      const auto b = static_cast<unsigned char>(bytes[i + k]);
      if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return {i, false};
    }
    i += len;
  }
  return {n, false};
}

std::string collect_child_output(int fd, bool drain_rest) {
  std::string text;
  std::size_t checked = 0;  // text[0, checked) is valid UTF-8
  char buffer[64 * 1024];
  bool stopped = false;  // a read error or a bad sequence
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      stopped = got < 0;
      break;
    }
    text.append(buffer, static_cast<std::size_t>(got));
    // A character cut by the buffer's end may continue in the next read.
    const auto [valid, cut] = utf8_prefix_and_cut(std::string_view(text).substr(checked));
    checked += valid;
    if (checked < text.size() && !cut) {
      stopped = true;
      break;
    }
  }
  text.resize(checked);
  if (stopped && drain_rest) {
    while (true) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
    }
  }
  ::close(fd);
  return text;
}

}  // namespace cvn::common
