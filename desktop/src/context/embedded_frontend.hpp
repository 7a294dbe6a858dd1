#pragma once
// The frontend location's files compiled into the program. The one file is a
// placeholder that no window shows; the location only has to exist. Files
// stay Brotli-compressed and are decompressed on each read.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cvn::context {

// A content security policy hash source that applies to a page.
using PolicyHash = std::string;

struct EmbeddedFrontend {
  // Page path (beginning with "/") to its stored, compressed bytes.
  std::map<std::string, std::span<const std::uint8_t>, std::less<>> files;
  std::vector<PolicyHash> shared_hashes;
  std::map<std::string, std::vector<PolicyHash>, std::less<>> page_hashes;

  // Nothing to set up: the files are already in memory.
  void prepare() const {}
  // The file's bytes decompressed; nothing for an unknown path or for
  // stored bytes that do not decompress.
  std::optional<std::string> read(std::string_view path) const;
  // Every page path with its stored bytes.
  std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> list() const;
  std::vector<PolicyHash> policy_hashes(std::string_view path) const;
};

// The program's frontend location "dist-stub": "/index.html" only.
EmbeddedFrontend embedded_frontend();

// Decompresses a whole Brotli stream; nothing when it is not one.
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> data);

}  // namespace cvn::context
