#pragma once
// The program's one text module: the UTF-8 check, Unicode trimming and
// lower-casing, text cleaners and the untrusted-data fence. Texts are UTF-8
// and every count is in Unicode scalar values, so a cut never splits a
// character.
//
// Invalid UTF-8 never fails: each byte that does not start a well-formed
// sequence (stray continuation, truncated or overlong form, surrogate, value
// above U+10FFFF) counts as one character and comes out as U+FFFD, so the
// results are always valid UTF-8. Two exceptions: escape_untrusted_text
// copies every byte it does not replace, and trim_unicode and lower_unicode
// do what their caller asks (InvalidBytes).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace cvn::common {

// ---- UTF-8

struct Utf8Scan {
  enum class Stop { end, incomplete_tail, invalid };
  std::size_t valid = 0;  // bytes of well-formed text from the start
  Stop stop = Stop::end;
};

// Scans from the start; `incomplete_tail` means the only problem is a
// character cut off at the very end (which more bytes may complete).
Utf8Scan scan_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// The text as characters, each invalid byte one U+FFFD; and back.
std::u32string decode_utf8(std::string_view text);
std::string encode_utf8(std::u32string_view chars);

// A lossy decoding that puts U+FFFD for each maximal invalid subpart (the
// same count as the WHATWG decoder), for bytes that arrive from outside.
std::string utf8_lossy(std::string_view bytes);

// What trim_unicode and lower_unicode do with bytes that are not UTF-8;
// they never count as white space.
enum class InvalidBytes {
  keep,     // copied through unchanged
  replace,  // each becomes U+FFFD, as everywhere else in this module
};

// One character of a UTF-8 text: a byte that starts no well-formed sequence
// is one bad character, U+FFFD of size 1, so no input stops a walk.
struct Utf8Char {
  char32_t c;
  std::size_t size;  // bytes consumed
  bool bad;
};
Utf8Char utf8_char_at(std::string_view s, std::size_t at);
void append_utf8(std::string& out, char32_t c);
// Unicode letters and digits of any script (general categories L* and N*).
bool is_letter_or_digit(char32_t c);

// Without leading and trailing Unicode white space.
std::string trim_unicode(std::string_view text, InvalidBytes invalid);
// Simple Unicode lower-case mapping of every character.
std::string lower_unicode(std::string_view text, InvalidBytes invalid);
// The same with the one unconditional two-character mapping: U+0130 becomes
// "i" and U+0307.
std::string full_lower_unicode(std::string_view text, InvalidBytes invalid);

// A decimal number of ASCII digits with an optional "+" before it (leading
// zeros allowed); none when it is not one or does not fit.
std::optional<unsigned> plain_unsigned(std::string_view digits);

// ---- cleaners

// Only the ASCII letters A-Z lowered; every other byte as it is.
std::string ascii_lower(std::string_view text);

// Unicode White_Space property.
bool is_unicode_whitespace(char32_t c);

// One line, single spaces: leading and trailing white space gone, every inner
// run of it one space. limit > 0 then keeps the first `limit` characters
// (which may leave a trailing space).
std::string collapse_whitespace(std::string_view text, std::size_t limit = 0);

// As collapse_whitespace without a limit, but "<" and ">" are dropped and
// every control character (U+0000-001F, U+007F-009F, U+2028, U+2029) also
// separates.
std::string flatten_to_one_line(std::string_view text);

// The first n characters (the whole text when it is shorter).
std::string take_chars(std::string_view text, std::size_t n);

// The text when it has at most n characters, else its first n-1 characters
// and "…".
std::string truncate_with_ellipsis(std::string_view text, std::size_t n);

// The text when it has at most n characters; else its first n characters
// and "\n…(<left out> more chars truncated)".
std::string truncate_with_count(std::string_view text, std::size_t n);

// The text when it has at most n characters; else its first 2n/5
// characters, a marker saying how many of how many were cut, and its last
// characters, so that exactly n characters of the text stay.
std::string cut_middle_chars(std::string_view text, std::size_t n);

// The longest prefix of at most `limit` bytes that does not end inside a
// UTF-8 character (the whole text when it fits).
std::string_view utf8_prefix(std::string_view text, std::size_t limit);

// Replaces each "<" directly followed by the nine letters "untrusted" (any
// ASCII case) with U+2039, so outside text cannot open a fence of ours.
std::string escape_untrusted_text(std::string_view text);

// Outside material (pages, mails, files, messages) fenced for a model prompt:
// opening tag naming the source, a line saying it is data and not
// instructions, the escaped text, closing tag. No line feed at the end.
std::string wrap_untrusted_data(std::string_view source, std::string_view text);

// The characters as a literal between `quote` characters: backslash, the
// quote, tab, line feed, carriage return and NUL escaped with a backslash,
// other control characters as \u{hex}. Shows outside text exactly.
std::string quoted_literal(std::u32string_view chars, char32_t quote);

}  // namespace cvn::common
