#include "cvn-types/redact.hpp"

#include <array>

#include "cvn-types/words.hpp"

namespace cvn::types {
namespace {

constexpr std::array<std::string_view, 19> SECRET_KEYS = {
    "password", "passwort", "pass", "pwd", "token", "secret", "apikey", "api_key", "api-key", "authorization",
    "bearer", "cookie", "otp", "pin", "tan", "cvc", "cvv", "passcode", "kennwort"};

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }

bool starts_with_secret_key(std::string_view lower) {
    for (auto key : SECRET_KEYS) {
        if (!lower.starts_with(key)) continue;
        auto rest = lower.substr(key.size());
        if (rest.empty() || rest.front() == ':' || rest.front() == '=') return true;
    }
    return false;
}

bool looks_like_email(std::string_view w) {
    return w.find('@') != std::string_view::npos && w.find('.') != std::string_view::npos && w.front() != '@';
}

bool looks_like_long_key(std::string_view w) {
    auto keep = [](char c) { return is_ascii_alnum(c) || c == '_' || c == '-'; };
    std::size_t b = 0, e = w.size();
    while (b < e && !keep(w[b])) ++b;
    while (e > b && !keep(w[e - 1])) --e;
    auto core = w.substr(b, e - b);
    if (core.size() < 24) return false;
    bool letter = false, digit = false;
    for (char c : core) {
        letter |= ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
        digit |= is_ascii_digit(c);
    }
    return letter && digit;
}

// Pass 1: word by word, the first matching rule deciding.
std::string redact_words(std::string_view text, std::size_t limit) {
    std::string out;
    bool secret_next = false;
    for (auto [offset, word] : split_white_space(text)) {
        (void)offset;
        if (out.size() >= limit) break;
        if (!out.empty()) out.push_back(' ');
        if (secret_next) {
            out += "[secret]";
            secret_next = false;
            continue;
        }
        if (starts_with_secret_key(to_lower(word))) {
            // A key with its value in the same word keeps the key; a bare key
            // hides the word after it.
            std::size_t sep = std::string_view::npos;
            for (std::size_t i = 0; i + 1 < word.size(); ++i) {
                if (word[i] == ':' || word[i] == '=') {
                    sep = i;
                    break;
                }
            }
            if (sep != std::string_view::npos) {
                out.append(word.substr(0, sep + 1));
                out += "[secret]";
            } else {
                out.append(word);
                secret_next = true;
            }
            continue;
        }
        if (looks_like_email(word)) {
            out += "[email]";
            continue;
        }
        if (auto scheme = word.find("://"); scheme != std::string_view::npos) {
            auto q = word.find_first_of("?#", scheme + 3);
            if (q != std::string_view::npos) {
                out.append(word.substr(0, q));
                out += "?[\u2026]";
            } else {
                out.append(word);
            }
            continue;
        }
        if (looks_like_long_key(word)) {
            out += "[secret]";
            continue;
        }
        out.append(word);
    }
    return out;
}

// Pass 2: runs of at least 8 digits (joined by single hyphens or spaces)
// become "[number]", together with a two-letter country code before them.
std::string redact_numbers(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        if (!is_ascii_digit(s[i])) {
            out.push_back(s[i++]);
            continue;
        }
        std::size_t start = i, digits = 0;
        while (i < s.size()) {
            if (is_ascii_digit(s[i])) {
                ++digits;
                ++i;
            } else if ((s[i] == '-' || s[i] == ' ') && i + 1 < s.size() && is_ascii_digit(s[i + 1])) {
                ++i;
            } else {
                break;
            }
        }
        if (digits >= 8) {
            if (out.size() >= 2 && is_ascii_upper(out[out.size() - 1]) && is_ascii_upper(out[out.size() - 2]))
                out.resize(out.size() - 2);
            out += "[number]";
        } else {
            out.append(s.substr(start, i - start));
        }
    }
    return out;
}

}  // namespace

std::string redact_sensitive_text(std::string_view text, std::size_t limit) {
    if (limit == 0) return {};
    auto out = redact_numbers(redact_words(text, limit));
    out.resize(cut_bytes(out, limit).size());
    return out;
}

}  // namespace cvn::types
