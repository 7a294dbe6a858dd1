#include "shell/address.hpp"

#include <boost/url/parse.hpp>

#include "common/text.hpp"
#include "common/url_host.hpp"

namespace cvn::shell {

namespace {

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The code point at the start of `s` and its length; a malformed byte counts
// as one non-space character.
std::pair<char32_t, std::size_t> next_char(std::string_view s) {
  const auto b = static_cast<unsigned char>(s[0]);
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || n > s.size()) return {0xFFFD, 1};
  char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t i = 1; i < n; ++i) {
    const auto cb = static_cast<unsigned char>(s[i]);
    if ((cb >> 6) != 0x2) return {0xFFFD, 1};
    c = (c << 6) | (cb & 0x3F);
  }
  return {c, n};
}

bool contains_whitespace(std::string_view s) {
  while (!s.empty()) {
    auto [c, n] = next_char(s);
    if (common::is_unicode_whitespace(c)) return true;
    s.remove_prefix(n);
  }
  return false;
}

bool starts_with_scheme_and_slashes(std::string_view s) {
  if (s.empty() || !ascii_alpha(s[0])) return false;
  std::size_t i = 1;
  while (i < s.size() && (ascii_alpha(s[i]) || ascii_digit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.')) ++i;
  return s.substr(i).starts_with("://");
}

// What may stand in a URL path segment as it is; the rest is escaped.
bool path_byte_ok(unsigned char c) {
  if (c <= 0x20 || c >= 0x7F) return false;
  switch (c) {
    case '"': case '#': case '%': case '<': case '>': case '?': case '`': case '{': case '}':
      return false;
    default:
      return true;
  }
}

// Every byte that `keep` refuses as "%" and two upper-case hexadecimal digits.
template <class Keep>
std::string percent_encode_unless(std::string_view text, Keep keep) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (keep(c)) {
      out += ch;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

std::string encode_path(std::string_view path) {
  return percent_encode_unless(path, [](unsigned char c) { return c == '/' || path_byte_ok(c); });
}

}  // namespace

std::string normalize_address(std::string_view input) {
  const std::string trimmed_input = common::trim_unicode(input, common::InvalidBytes::keep);
  const std::string_view trimmed = trimmed_input;
  if (trimmed.empty()) return "about:blank";
  const std::string lower = common::lower_unicode(trimmed, common::InvalidBytes::keep);
  for (std::string_view p : {"about:", "data:", "blob:", "javascript:"})
    if (lower.starts_with(p)) return std::string(trimmed);
  if (starts_with_scheme_and_slashes(trimmed)) return std::string(trimmed);
  if (lower.starts_with("localhost")) {
    std::string_view rest = std::string_view(lower).substr(9);
    if (rest.starts_with(':')) {
      rest.remove_prefix(1);
      while (!rest.empty() && ascii_digit(rest.front())) rest.remove_prefix(1);
    }
    if (rest.empty() || rest.front() == '/') return "http://" + std::string(trimmed);
  }
  if (looks_like_ipv4_host(trimmed)) return "http://" + std::string(trimmed);
  if (looks_like_windows_path(trimmed) || looks_like_local_path(trimmed)) {
    if (auto url = file_path_to_url(trimmed)) return *url;
  }
  if (contains_whitespace(trimmed)) return web_search_address(trimmed);
  if (looks_like_domain(trimmed)) return "https://" + std::string(trimmed);
  return web_search_address(trimmed);
}

bool looks_like_ipv4_host(std::string_view text) {
  const std::string_view host = text.substr(0, text.find_first_of("/:"));
  int parts = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = host.find('.', start);
    const std::string_view part = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty() || part.size() > 3) return false;
    for (char c : part)
      if (!ascii_digit(c)) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

bool looks_like_windows_path(std::string_view text) {
  if (text.size() >= 3 && ascii_alpha(text[0]) && text[1] == ':' && (text[2] == '\\' || text[2] == '/')) return true;
  return text.starts_with("\\\\");
}

bool looks_like_local_path(std::string_view text) { return text.starts_with('/') && !text.starts_with("//"); }

std::optional<std::string> file_path_to_url(std::string_view text) {
  if (looks_like_local_path(text)) return "file://" + encode_path(text);
  if (!looks_like_windows_path(text)) return std::nullopt;
  std::string path(text);
  for (auto& c : path)
    if (c == '\\') c = '/';
  if (path.starts_with("//")) {
    // A network path: the server is the host.
    const std::string_view rest = std::string_view(path).substr(2);
    const std::size_t slash = rest.find('/');
    const std::string_view server = rest.substr(0, slash);
    if (server.empty()) return std::nullopt;
    for (char c : server)
      if (!path_byte_ok(static_cast<unsigned char>(c))) return std::nullopt;
    const std::string_view tail = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
    return "file://" + common::ascii_lower(server) + encode_path(tail);
  }
  return "file:///" + encode_path(path);
}

bool looks_like_domain(std::string_view text) {
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view after = text.substr(dot + 1);
  if (after.size() < 2) return false;
  for (int i = 0; i < 2 && !after.empty(); ++i) {
    auto [c, n] = next_char(after);
    if (common::is_unicode_whitespace(c)) return false;
    after.remove_prefix(n);
  }
  return true;
}

std::string host_of(std::string_view address) {
  auto parsed = boost::urls::parse_uri(address);
  if (!parsed) return std::string(address);
  std::string host = common::extract_url_host(address);
  if (host.empty() && parsed->has_authority()) host = common::ascii_lower(parsed->encoded_host());
  std::string_view h = host;
  while (h.starts_with("www.")) h.remove_prefix(4);
  return std::string(h);
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string percent_encode_all(std::string_view text) {
  return percent_encode_unless(text, [](unsigned char c) { return ascii_alpha(static_cast<char>(c)) || ascii_digit(static_cast<char>(c)); });
}

std::string web_search_address(std::string_view text) {
  return std::string(kWebSearchUrl) + percent_encode_all(text);
}

}  // namespace cvn::shell
