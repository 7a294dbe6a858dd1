#pragma once
// Character-level helpers of the conversation texts (titles, previews, file
// names): texts are UTF-8 and every count is in Unicode scalar values. A byte
// that does not start a well-formed sequence counts as one character and
// decodes to U+FFFD.
#include <cstddef>
#include <string>
#include <string_view>

#include "common/text.hpp"

namespace cvn::chat {

using common::decode_utf8;
using common::encode_utf8;
std::size_t count_chars(std::string_view text);

// Trims Unicode white space at both ends.
std::u32string_view trim_chars(std::u32string_view text);

}  // namespace cvn::chat
