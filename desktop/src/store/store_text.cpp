#include "store/store_text.hpp"

#include <utf8proc.h>

#include "common/text.hpp"

namespace cvn::store {
namespace {

// Decodes one UTF-8 character at `i`; invalid bytes count as one character.
utf8proc_int32_t char_at(std::string_view s, std::size_t i, std::size_t& len) {
  utf8proc_int32_t c = -1;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                  static_cast<utf8proc_ssize_t>(s.size() - i), &c);
  len = n > 0 ? static_cast<std::size_t>(n) : 1;
  return n > 0 ? c : -1;
}

}  // namespace

std::string_view trim_unicode(std::string_view s) {
  std::size_t start = 0, len = 0;
  while (start < s.size()) {
    auto c = char_at(s, start, len);
    if (c < 0 || !common::is_unicode_whitespace(static_cast<char32_t>(c))) break;
    start += len;
  }
  std::size_t end = start, last_keep = start;
  while (end < s.size()) {
    auto c = char_at(s, end, len);
    end += len;
    if (c < 0 || !common::is_unicode_whitespace(static_cast<char32_t>(c))) last_keep = end;
  }
  return s.substr(start, last_keep - start);
}

std::string lower_unicode(std::string_view s) {
  std::string out;
  std::size_t i = 0, len = 0;
  while (i < s.size()) {
    const auto c = char_at(s, i, len);
    if (c < 0) {
      out.append(s.substr(i, len));
    } else {
      utf8proc_uint8_t buf[4];
      const auto n = utf8proc_encode_char(utf8proc_tolower(c), buf);
      out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
    }
    i += len;
  }
  return out;
}

}  // namespace cvn::store
