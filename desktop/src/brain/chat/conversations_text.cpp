#include "brain/chat/conversations_text.hpp"

#include <utf8proc.h>

#include "common/text.hpp"

namespace cvn::chat {

std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    utf8proc_int32_t c = 0;
    const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                                    static_cast<utf8proc_ssize_t>(text.size() - at), &c);
    if (n <= 0) {
      out.push_back(U'\uFFFD');
      ++at;
    } else {
      out.push_back(static_cast<char32_t>(c));
      at += static_cast<std::size_t>(n);
    }
  }
  return out;
}

std::string encode_utf8(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) {
    utf8proc_uint8_t buf[4];
    const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
  }
  return out;
}

std::size_t count_chars(std::string_view text) { return decode_utf8(text).size(); }

std::u32string_view trim_chars(std::u32string_view text) {
  while (!text.empty() && common::is_unicode_whitespace(text.front())) text.remove_prefix(1);
  while (!text.empty() && common::is_unicode_whitespace(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace cvn::chat
