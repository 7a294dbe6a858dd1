#include "common/tab_address.hpp"

#include "common/text.hpp"

namespace cvn::common {

std::string percent_decode_lossy(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  return common::utf8_lossy(bytes);
}

std::string display_url(std::string_view address) {
  const bool own = (address.size() > 4 && address.starts_with("pw://")) ||
                   address.find("pw.localhost") != std::string_view::npos;
  if (!own) return std::string(address);
  if (address.find("/newtab") == std::string_view::npos &&
      (address.find("/error") != std::string_view::npos || address.find("/crash") != std::string_view::npos)) {
    if (const std::size_t at = address.find("url="); at != std::string_view::npos) {
      std::string_view value = address.substr(at + 4);
      return percent_decode_lossy(value.substr(0, value.find('&')));
    }
  }
  return "about:blank";
}

}  // namespace cvn::common
