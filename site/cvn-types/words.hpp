// Character and word helpers shared by the company rules: UTF-8 walking,
// Unicode lower-casing that keeps track of positions, and whole-word search
// over the English, German and Arabic word lists.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cvn::types {

// One Unicode scalar decoded at a byte offset. A byte that does not start a
// valid UTF-8 sequence decodes as U+FFFD of length 1, so no input stops a walk.
struct Decoded {
    char32_t cp;
    std::size_t len;
};
Decoded decode_at(std::string_view s, std::size_t pos);
// The start of the character that ends just before `pos` (pos > 0).
std::size_t prev_char_start(std::string_view s, std::size_t pos);
void append_utf8(std::string& out, char32_t cp);

// Unicode letters and digits of any script (general categories L* and N*).
bool is_alnum(char32_t cp);
bool is_digit(char32_t cp);  // general category N*
// U+0000 to U+001F and U+007F to U+009F.
bool is_control(char32_t cp);
bool has_control_char(std::string_view s);
bool has_arabic(std::string_view s);  // any character from U+0600 to U+06FF

std::size_t char_count(std::string_view s);
// The longest prefix of at most `limit` bytes that ends on a character boundary.
std::string_view cut_bytes(std::string_view s, std::size_t limit);
std::string_view trim_white_space(std::string_view s);

// Lower-cased text with, for every byte offset of the lower-cased text that
// starts a character (and for its end), the byte offset of the same character
// in the original. Lower-casing can change a character's byte length, so
// positions found in the lower-cased text are mapped back through `source`.
struct Lowered {
    std::string text;
    std::vector<std::size_t> source;  // size text.size() + 1
};
Lowered lower_mapped(std::string_view s);
std::string to_lower(std::string_view s);

// A word with its byte offset in the text it was cut from.
struct WordAt {
    std::size_t offset;
    std::string_view word;
};
// The pieces between runs of white space.
std::vector<WordAt> split_white_space(std::string_view s);

// True when `word` occurs in `text` with no letter or digit directly before or
// after it. A word with Arabic letters matches as a plain substring.
// Both texts are compared as given: callers lower-case first.
bool contains_word(std::string_view text, std::string_view word);
bool contains_any_word(std::string_view text, std::span<const std::string_view> words);
// Whether the characters directly around [begin, end) of `text` are not
// letters or digits.
bool stands_alone(std::string_view text, std::size_t begin, std::size_t end);

}  // namespace cvn::types
