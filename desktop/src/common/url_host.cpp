#include "common/url_host.hpp"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include <boost/url/ipv6_address.hpp>
#include <boost/url/pct_string_view.hpp>
#include <fmt/format.h>
#include <idn2.h>

namespace cvn::common {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// Code points a host may never contain, before and after decoding.
bool is_forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_char(unsigned char c) {
  return is_forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Leading and trailing C0 controls and spaces go; tabs and line breaks
// anywhere are dropped.
std::string preprocess(std::string_view in) {
  std::size_t begin = 0, end = in.size();
  while (begin < end && static_cast<unsigned char>(in[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(in[end - 1]) <= 0x20) --end;
  std::string out;
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i)
    if (in[i] != '\t' && in[i] != '\n' && in[i] != '\r') out.push_back(in[i]);
  return out;
}

std::optional<std::string> serialize_ipv6(std::string_view inside_brackets) {
  const auto parsed = boost::urls::parse_ipv6_address(inside_brackets);
  if (!parsed) return std::nullopt;
  const auto bytes = parsed->to_bytes();
  std::array<unsigned, 8> piece{};
  for (std::size_t i = 0; i < 8; ++i) piece[i] = (unsigned{bytes[2 * i]} << 8) | bytes[2 * i + 1];
  // The first longest run of two or more zero pieces becomes "::".
  std::size_t best_at = 8, best_len = 1;
  for (std::size_t i = 0; i < 8;) {
    if (piece[i] != 0) { ++i; continue; }
    std::size_t j = i;
    while (j < 8 && piece[j] == 0) ++j;
    if (j - i > best_len) { best_at = i; best_len = j - i; }
    i = j;
  }
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best_at) {
      out += (i == 0) ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    out += fmt::format("{:x}", piece[i]);
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// One part of a numeric IPv4 host: decimal, 0x hex or 0-led octal.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : s) {
    int digit = -1;
    if (is_digit(c)) digit = c - '0';
    else if (radix == 16 && to_lower(c) >= 'a' && to_lower(c) <= 'f') digit = to_lower(c) - 'a' + 10;
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    if (value > 0xFFFF'FFFFULL) value = 0x1'0000'0000ULL;  // too big either way; no overflow
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (std::size_t at = 0;;) {
    const std::size_t dot = s.find('.', at);
    parts.push_back(s.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at));
    if (dot == std::string_view::npos) return parts;
    at = dot + 1;
  }
}

// A domain whose last label is a number is read as an IPv4 address.
bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  bool all_digits = !last.empty();
  for (char c : last) all_digits = all_digits && is_digit(c);
  return all_digits || parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = parse_ipv4_number(p);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  const std::size_t rest_bytes = 5 - numbers.size();
  if (numbers.back() >= (std::uint64_t{1} << (8 * rest_bytes))) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", (address >> 24) & 255, (address >> 16) & 255,
                     (address >> 8) & 255, address & 255);
}

// Lower-case ASCII for plain labels; UTS #46 through libidn2 for the others.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
  std::string out;
  out.reserve(domain.size());
  for (std::size_t at = 0; at <= domain.size();) {
    std::size_t dot = domain.find('.', at);
    if (dot == std::string_view::npos) dot = domain.size();
    const std::string label(domain.substr(at, dot - at));
    bool ascii = true;
    for (char c : label) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
      for (char c : label) out.push_back(to_lower(c));
    } else {
      char* mapped = nullptr;
      const int rc = idn2_to_ascii_8z(label.c_str(), &mapped, IDN2_NONTRANSITIONAL);
      if (rc != IDN2_OK) {
        std::free(mapped);
        return std::nullopt;
      }
      out.append(mapped);
      std::free(mapped);
    }
    if (dot < domain.size()) out.push_back('.');
    at = dot + 1;
  }
  return out;
}

// Host of a special-scheme URL: IPv6, IPv4 in any numeric form, or a domain.
std::string parse_special_host(std::string_view raw) {
  if (raw.empty()) return {};
  if (raw.front() == '[') {
    if (raw.back() != ']') return {};
    return serialize_ipv6(raw.substr(1, raw.size() - 2)).value_or("");
  }
  const auto escaped = boost::urls::make_pct_string_view(raw);
  if (!escaped) return {};  // a stray "%" is forbidden in a domain anyway
  const std::string decoded = escaped->decode();
  const auto ascii = domain_to_ascii(decoded);
  if (!ascii || ascii->empty()) return {};
  for (char c : *ascii)
    if (is_forbidden_domain_char(static_cast<unsigned char>(c))) return {};
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii).value_or("");
  return *ascii;
}

// Host of any other scheme: kept as written, controls and non-ASCII
// bytes percent-encoded.
std::string parse_opaque_host(std::string_view raw) {
  if (!raw.empty() && raw.front() == '[') {
    if (raw.back() != ']') return {};
    return serialize_ipv6(raw.substr(1, raw.size() - 2)).value_or("");
  }
  std::string out;
  out.reserve(raw.size());
  for (char ch : raw) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_forbidden_host_char(c)) return {};
    if (c <= 0x1F || c >= 0x7F)
      out += fmt::format("%{:02X}", c);
    else
      out.push_back(ch);
  }
  return out;
}

bool valid_port(std::string_view port) {
  std::uint32_t value = 0;
  for (char c : port) {
    if (!is_digit(c)) return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return false;
  }
  return true;
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

}  // namespace

std::string extract_url_host(std::string_view text) {
  std::string input = preprocess(text);
  std::string_view s = input;

  // Scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
  if (s.empty() || !is_alpha(s[0])) return {};
  std::size_t colon = 1;
  while (colon < s.size() && (is_alpha(s[colon]) || is_digit(s[colon]) || s[colon] == '+' ||
                              s[colon] == '-' || s[colon] == '.'))
    ++colon;
  if (colon >= s.size() || s[colon] != ':') return {};
  std::string scheme;
  for (char c : s.substr(0, colon)) scheme.push_back(to_lower(c));
  const bool special = is_special_scheme(scheme);
  std::string_view rest = s.substr(colon + 1);

  // Special schemes read "\" as "/" up to the query or fragment.
  if (special) {
    const std::size_t stop = rest.find_first_of("?#");
    for (std::size_t i = 0, n = std::min(stop, rest.size()); i < n; ++i)
      if (input[colon + 1 + i] == '\\') input[colon + 1 + i] = '/';
    rest = std::string_view(input).substr(colon + 1);
  }

  if (scheme == "file") {
    if (!rest.starts_with("//")) return {};
    rest.remove_prefix(2);
    const std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
    if (host.empty() || is_windows_drive_letter(host)) return {};
    std::string parsed = parse_special_host(host);
    return parsed == "localhost" ? std::string{} : parsed;
  }

  if (special) {
    // Any number of slashes may stand between the scheme and the authority.
    const std::size_t start = rest.find_first_not_of('/');
    rest.remove_prefix(start == std::string_view::npos ? rest.size() : start);
  } else {
    if (!rest.starts_with("//")) return {};  // mailto:, data:, urn: ... have no host
    rest.remove_prefix(2);
  }

  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return {};
    host = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':') return {};
    if (!after.empty()) port = after.substr(1);
  } else if (const std::size_t c = authority.find(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    port = authority.substr(c + 1);
  }
  if (!valid_port(port)) return {};
  return special ? parse_special_host(host) : parse_opaque_host(host);
}

}  // namespace cvn::common
