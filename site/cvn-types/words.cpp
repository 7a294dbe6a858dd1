#include "cvn-types/words.hpp"

#include <utf8proc.h>

#include "common/text.hpp"

namespace cvn::types {

using common::is_unicode_whitespace;

Decoded decode_at(std::string_view s, std::size_t pos) {
    const auto d = common::utf8_char_at(s, pos);
    return {d.c, d.size};
}

std::size_t prev_char_start(std::string_view s, std::size_t pos) {
    std::size_t start = pos - 1;
    // Step back over at most three continuation bytes; a stray continuation
    // byte counts as a character of its own (as decode_at treats it).
    for (int i = 0; i < 3 && start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80; ++i) --start;
    if (decode_at(s, start).len != pos - start) return pos - 1;
    return start;
}

void append_utf8(std::string& out, char32_t cp) { common::append_utf8(out, cp); }

bool is_alnum(char32_t cp) { return common::is_letter_or_digit(cp); }

bool is_digit(char32_t cp) {
    if (cp < 0x80) return cp >= '0' && cp <= '9';
    auto c = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
    return c == UTF8PROC_CATEGORY_ND || c == UTF8PROC_CATEGORY_NL || c == UTF8PROC_CATEGORY_NO;
}

bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

bool has_control_char(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        auto d = decode_at(s, i);
        if (is_control(d.cp)) return true;
        i += d.len;
    }
    return false;
}

bool has_arabic(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        auto d = decode_at(s, i);
        if (d.cp >= 0x0600 && d.cp <= 0x06FF) return true;
        i += d.len;
    }
    return false;
}

std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); i += decode_at(s, i).len) ++n;
    return n;
}

std::string_view cut_bytes(std::string_view s, std::size_t limit) {
    if (s.size() <= limit) return s;
    std::size_t end = 0;
    while (end < s.size()) {
        auto len = decode_at(s, end).len;
        if (end + len > limit) break;
        end += len;
    }
    return s.substr(0, end);
}

std::string_view trim_white_space(std::string_view s) {
    std::size_t b = 0;
    while (b < s.size()) {
        auto d = decode_at(s, b);
        if (!is_unicode_whitespace(d.cp)) break;
        b += d.len;
    }
    std::size_t e = s.size();
    while (e > b) {
        auto p = prev_char_start(s, e);
        if (!is_unicode_whitespace(decode_at(s, p).cp)) break;
        e = p;
    }
    return s.substr(b, e - b);
}

Lowered lower_mapped(std::string_view s) {
    Lowered out;
    out.text.reserve(s.size());
    out.source.reserve(s.size() + 1);
    for (std::size_t i = 0; i < s.size();) {
        auto d = decode_at(s, i);
        auto before = out.text.size();
        if (d.cp < 0x80) {
            out.text.push_back(static_cast<char>(d.cp >= 'A' && d.cp <= 'Z' ? d.cp + 32 : d.cp));
        } else if (d.cp == U'\uFFFD' && d.len == 1) {
            out.text.push_back(s[i]);  // keep a stray byte as it was
        } else {
            append_utf8(out.text, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(d.cp))));
        }
        out.source.insert(out.source.end(), out.text.size() - before, i);
        i += d.len;
    }
    out.source.push_back(s.size());
    return out;
}

std::string to_lower(std::string_view s) { return lower_mapped(s).text; }

std::vector<WordAt> split_white_space(std::string_view s) {
    std::vector<WordAt> words;
    std::size_t start = std::string_view::npos;
    for (std::size_t i = 0; i < s.size();) {
        auto d = decode_at(s, i);
        if (is_unicode_whitespace(d.cp)) {
            if (start != std::string_view::npos) words.push_back({start, s.substr(start, i - start)});
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = i;
        }
        i += d.len;
    }
    if (start != std::string_view::npos) words.push_back({start, s.substr(start)});
    return words;
}

bool stands_alone(std::string_view text, std::size_t begin, std::size_t end) {
    if (begin > 0 && is_alnum(decode_at(text, prev_char_start(text, begin)).cp)) return false;
    if (end < text.size() && is_alnum(decode_at(text, end).cp)) return false;
    return true;
}

bool contains_word(std::string_view text, std::string_view word) {
    if (word.empty()) return false;
    if (has_arabic(word)) return text.find(word) != std::string_view::npos;
    for (auto at = text.find(word); at != std::string_view::npos; at = text.find(word, at + word.size())) {
        if (stands_alone(text, at, at + word.size())) return true;
    }
    return false;
}

bool contains_any_word(std::string_view text, std::span<const std::string_view> words) {
    for (auto w : words)
        if (contains_word(text, w)) return true;
    return false;
}

}  // namespace cvn::types
