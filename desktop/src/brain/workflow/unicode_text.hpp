#pragma once
// Character-level helpers for the workflow's value texts: counts and cuts in
// Unicode scalar values, trimming, order and lower-casing. Invalid UTF-8
// never fails: each stray byte counts as one character.
#include <cstddef>
#include <string>
#include <string_view>

namespace cvn::workflow {

// Unicode White_Space, and U+FEFF when `with_bom`.
std::string_view trim_unicode_space(std::string_view text, bool with_bom = false);
bool is_template_space(char32_t c);

std::size_t count_scalars(std::string_view text);
// Byte length of the first n characters (the whole text when shorter).
std::size_t prefix_bytes(std::string_view text, std::size_t n);
// The character at position n (counted in scalars) as its own bytes, or
// nothing past the end.
bool scalar_at(std::string_view text, std::size_t n, std::string& out);
std::size_t count_utf16_units(std::string_view text);

// Negative, zero or positive as a is before, equal to or after b, comparing
// Unicode scalar values; a prefix comes first.
int compare_scalars(std::string_view a, std::string_view b);

// Full Unicode lower-casing.
std::string unicode_lower(std::string_view text);

}  // namespace cvn::workflow
