#include "context/embedded_frontend.hpp"

#include <array>

#include <brotli/decode.h>

namespace cvn::context {
namespace {

// dist-stub/index.html, Brotli quality 11: a 301-byte HTML5 document titled
// "Corvane" with an empty body.
constexpr std::array<std::uint8_t, 133> placeholder_page_br{{
    0x1b, 0x2c, 0x01, 0xc0, 0x8c, 0x93, 0x5c, 0xf5, 0xee, 0x34, 0x42, 0x92, 0x59, 0xdd, 0xe6, 0xf5,
    0xfa, 0xf5, 0xde, 0x8a, 0x0b, 0x04, 0xd3, 0x30, 0xc9, 0x52, 0x18, 0xd2, 0xb9, 0x85, 0xdc, 0xf9,
    0x18, 0x1b, 0x8c, 0x60, 0xb0, 0x38, 0x9d, 0x25, 0x5a, 0x15, 0x92, 0xcd, 0x98, 0x0d, 0x03, 0xe4,
    0xb6, 0x5e, 0x2f, 0x41, 0x4f, 0x92, 0x40, 0x16, 0x2b, 0x3f, 0x1d, 0xbb, 0x4e, 0x98, 0xc7, 0xd5,
    0x1f, 0x47, 0xa0, 0x0a, 0xa5, 0x5d, 0x19, 0x5e, 0x72, 0x39, 0x03, 0x5f, 0xe2, 0x4e, 0xaa, 0x02,
    0x97, 0x40, 0xcc, 0xb4, 0x83, 0x68, 0xbf, 0x43, 0xaf, 0x38, 0x56, 0x6b, 0x61, 0xe2, 0x68, 0x96,
    0xc8, 0x39, 0x10, 0xc7, 0x1a, 0xe5, 0xa5, 0xda, 0x22, 0xd3, 0x6c, 0xdd, 0x8a, 0xff, 0x10, 0x37,
    0x76, 0xf7, 0xc1, 0x70, 0x01, 0xf0, 0x22, 0x7a, 0x92, 0x92, 0x12, 0xcc, 0xeb, 0xac, 0xcf, 0x81,
    0x56, 0x04, 0x70, 0x42, 0x64
}};

}  // namespace

std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> data) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  std::array<std::uint8_t, 4096> chunk{};
  const std::uint8_t* next_in = data.data();
  std::size_t avail_in = data.size();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t* next_out = chunk.data();
    std::size_t avail_out = chunk.size();
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - avail_out);
  }
  bool complete = result == BROTLI_DECODER_RESULT_SUCCESS && avail_in == 0;
  BrotliDecoderDestroyInstance(state);
  if (!complete) return std::nullopt;
  return out;
}

std::optional<std::string> EmbeddedFrontend::read(std::string_view path) const {
  auto it = files.find(path);
  if (it == files.end()) return std::nullopt;
  return brotli_decompress(it->second);
}

std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> EmbeddedFrontend::list() const {
  std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> out;
  for (const auto& [path, bytes] : files) out.emplace_back(path, bytes);
  return out;
}

std::vector<PolicyHash> EmbeddedFrontend::policy_hashes(std::string_view path) const {
  std::vector<PolicyHash> out = shared_hashes;
  if (auto it = page_hashes.find(path); it != page_hashes.end())
    out.insert(out.end(), it->second.begin(), it->second.end());
  return out;
}

EmbeddedFrontend embedded_frontend() {
  EmbeddedFrontend f;
  f.files.emplace("/index.html", std::span<const std::uint8_t>(placeholder_page_br));
  f.page_hashes.emplace("/index.html", std::vector<PolicyHash>{});
  return f;
}

}  // namespace cvn::context
