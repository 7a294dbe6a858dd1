#include "brain/workflow/unicode_text.hpp"

#include "common/text.hpp"

namespace cvn::workflow {
namespace {

using common::append_utf8;

// A byte that starts no well-formed sequence stands for itself, as U+FFFD.
common::Utf8Char decode_at(std::string_view s, std::size_t at) { return common::utf8_char_at(s, at); }

}  // namespace

bool is_template_space(char32_t c) { return c == 0xFEFF || common::is_unicode_whitespace(c); }

std::string_view trim_unicode_space(std::string_view text, bool with_bom) {
  std::size_t first = std::string_view::npos;
  std::size_t last_end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto d = decode_at(text, pos);
    const bool space = with_bom ? is_template_space(d.c) : common::is_unicode_whitespace(d.c);
    if (!space) {
      if (first == std::string_view::npos) first = pos;
      last_end = pos + d.size;
    }
    pos += d.size;
  }
  if (first == std::string_view::npos) return {};
  return text.substr(first, last_end - first);
}

std::size_t count_scalars(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size(); ++n) pos += decode_at(text, pos).size;
  return n;
}

std::size_t prefix_bytes(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n && pos < text.size(); ++i) pos += decode_at(text, pos).size;
  return pos;
}

bool scalar_at(std::string_view text, std::size_t n, std::string& out) {
  const std::size_t pos = prefix_bytes(text, n);
  if (pos >= text.size()) return false;
  const auto d = decode_at(text, pos);
  out.clear();
  append_utf8(out, d.c);
  return true;
}

std::size_t count_utf16_units(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto d = decode_at(text, pos);
    n += d.c > 0xFFFF ? 2 : 1;
    pos += d.size;
  }
  return n;
}

int compare_scalars(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const auto x = decode_at(a, i);
    const auto y = decode_at(b, j);
    if (x.c != y.c) return x.c < y.c ? -1 : 1;
    i += x.size;
    j += y.size;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

std::string unicode_lower(std::string_view text) {
  return common::full_lower_unicode(text, common::InvalidBytes::replace);
}

}  // namespace cvn::workflow
