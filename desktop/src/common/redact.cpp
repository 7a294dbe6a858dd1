#include "common/redact.hpp"

#include <array>

#include "common/text.hpp"

namespace cvn::common {

namespace {

constexpr std::array<std::string_view, 12> kSecretWords = {
    "password", "passwd", "passphrase", "secret", "token", "api_key",
    "api-key",  "apikey", "authorization", "bearer", "cookie", "private_key"};

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool ends_value(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\'' || c == ',' || c == ';' ||
         c == '&' || c == '}';
}

// The end of a secret word starting at `i` ("access_token" matches at
// "token"); 0 when none does.
std::size_t secret_word_end(std::string_view lower, std::size_t i) {
  if (i > 0 && is_alnum(lower[i - 1])) return 0;
  for (const auto w : kSecretWords) {
    const std::size_t e = i + w.size();
    if (lower.substr(i).starts_with(w) && (e == lower.size() || !is_alnum(lower[e]))) return e;
  }
  return 0;
}

}  // namespace

std::string redact_sensitive_text(std::string_view text, std::size_t limit) {
  const std::string lower = ascii_lower(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t word_end = secret_word_end(lower, i);
    if (word_end == 0) {
      out += text[i++];
      continue;
    }
    std::size_t j = word_end;
    while (j < text.size() && (text[j] == '"' || text[j] == '\'' || text[j] == ':' || text[j] == '=' ||
                               text[j] == ' ' || text[j] == '\t'))
      ++j;
    std::size_t v = j;
    while (v < text.size() && !ends_value(text[v])) ++v;
    // "Authorization: Bearer <token>": the scheme stays, the token goes.
    const std::string_view scheme = std::string_view(lower).substr(j, v - j);
    if ((scheme == "bearer" || scheme == "basic") && v < text.size() && text[v] == ' ') {
      while (v < text.size() && text[v] == ' ') ++v;
      j = v;
      while (v < text.size() && !ends_value(text[v])) ++v;
    }
    out.append(text.substr(i, j - i));
    if (j > word_end && v > j) out += kRedacted;
    i = (j > word_end && v > j) ? v : j;
  }
  return take_chars(out, limit);
}

}  // namespace cvn::common
