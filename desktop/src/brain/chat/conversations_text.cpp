#include "brain/chat/conversations_text.hpp"

#include "common/text.hpp"

namespace cvn::chat {

std::size_t count_chars(std::string_view text) { return decode_utf8(text).size(); }

std::u32string_view trim_chars(std::u32string_view text) {
  while (!text.empty() && common::is_unicode_whitespace(text.front())) text.remove_prefix(1);
  while (!text.empty() && common::is_unicode_whitespace(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace cvn::chat
