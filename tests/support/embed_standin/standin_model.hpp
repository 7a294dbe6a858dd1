#pragma once
// The stand-in runtime's "model" file: a short parameter header that the
// stand-in reads, then deterministic filler up to the requested size, so the
// file has the size and the digest behaviour of a real model.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace cvn::test {

inline constexpr std::uint64_t kStandinModelSize = 164'626'432;

// `mode` is "ok", "null-settings" or "null-engine". False when the file
// could not be written.
inline bool write_standin_model(const std::string& path, std::uint64_t size = kStandinModelSize,
                                std::string_view mode = "ok") {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::string head = "CVN-EMBED-STANDIN\ndims=768\nngram=3\nseed=20240917\nmode=";
  head.append(mode);
  head += "\n";
  if (head.size() > size) head.resize(size);
  bool ok = std::fwrite(head.data(), 1, head.size(), f) == head.size();
  std::uint64_t x = 0x9e3779b97f4a7c15ull;
  std::string block(1 << 16, '\0');
  for (std::uint64_t left = size - head.size(); ok && left > 0;) {
    const std::size_t n = left < block.size() ? static_cast<std::size_t>(left) : block.size();
    for (std::size_t i = 0; i < n; ++i) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      block[i] = static_cast<char>(x);
    }
    ok = std::fwrite(block.data(), 1, n, f) == n;
    left -= n;
  }
  return std::fclose(f) == 0 && ok;
}

}  // namespace cvn::test
