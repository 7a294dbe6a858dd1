#include "context/url_pattern.hpp"

#include <cctype>
#include <charconv>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <fmt/format.h>

#include "common/text.hpp"

namespace cvn::context {
namespace {

std::string_view default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "ftp") return "21";
  return {};
}

bool is_special(std::string_view scheme) { return !default_port(scheme).empty(); }

// Syntax of the standard that this subset does not implement.
Status check_plain(std::string_view component, std::string_view text) {
  for (std::size_t i = 0; i < component.size(); ++i) {
    char c = component[i];
    bool group_name = c == ':' && i + 1 < component.size() &&
                      (std::isalpha(static_cast<unsigned char>(component[i + 1])) || component[i + 1] == '_' ||
                       component[i + 1] == '$');
    if (c == '(' || c == ')' || c == '{' || c == '}' || c == '\\' || c == '+' || group_name)
      return fail(fmt::format("unsupported syntax in URL pattern \"{}\"", text));
  }
  return ok();
}

}  // namespace

bool wildcard_match(std::string_view pattern, std::string_view text) {
  // Greedy match with one back-tracking point: the last '*' seen.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

Result<UrlComponents> split_url(std::string_view text) {
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return fail(fmt::format("not an absolute URL: {}", text));
  boost::urls::url u(*parsed);
  u.normalize_scheme();
  UrlComponents c;
  c.protocol = std::string(u.scheme());
  if (u.has_authority()) {
    c.hostname = common::ascii_lower(u.encoded_host());
    if (u.host_type() == boost::urls::host_type::ipv6 || u.host_type() == boost::urls::host_type::ipvfuture)
      c.hostname = "[" + c.hostname + "]";
    c.username = std::string(u.encoded_user());
    c.password = std::string(u.encoded_password());
    if (u.has_port() && !u.port().empty()) {
      auto p = u.port();
      unsigned value = 0;
      auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), value);
      if (ec != std::errc() || end != p.data() + p.size() || value > 65535)
        return fail(fmt::format("invalid port in URL: {}", text));
      c.port = std::to_string(value);
      if (c.port == default_port(c.protocol)) c.port.clear();
    }
  }
  if (is_special(c.protocol) && c.hostname.empty()) return fail(fmt::format("URL has no host: {}", text));
  u.normalize_path();
  c.pathname = std::string(u.encoded_path());
  if (c.pathname.empty() && is_special(c.protocol)) c.pathname = "/";
  if (u.has_query()) c.search = std::string(u.encoded_query());
  if (u.has_fragment()) c.hash = std::string(u.encoded_fragment());
  return c;
}

Result<UrlPattern> UrlPattern::compile(std::string_view text) {
  auto sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0)
    return fail(fmt::format("URL pattern needs a scheme and a host: \"{}\"", text));
  UrlPattern pattern;
  pattern.text_ = std::string(text);
  UrlComponents& c = pattern.parts_;
  c.protocol = common::ascii_lower(text.substr(0, sep));
  auto rest = text.substr(sep + 3);

  auto authority_end = rest.find_first_of("/?#");
  auto authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
  if (authority.empty() || authority.find_first_of("@[") != std::string_view::npos)
    return fail(fmt::format("unsupported host in URL pattern \"{}\"", text));
  auto colon = authority.find(':');
  c.hostname = common::ascii_lower(authority.substr(0, colon));
  if (colon != std::string_view::npos) {
    c.port = std::string(authority.substr(colon + 1));
    bool digits = !c.port.empty() && c.port.find_first_not_of("0123456789") == std::string::npos;
    if (c.port != "*" && !digits) return fail(fmt::format("invalid port in URL pattern \"{}\"", text));
  }

  auto hash_at = rest.find('#');
  if (hash_at != std::string_view::npos) {
    c.hash = std::string(rest.substr(hash_at + 1));
    rest = rest.substr(0, hash_at);
  }
  auto search_at = rest.find('?');
  if (search_at != std::string_view::npos) {
    c.search = std::string(rest.substr(search_at + 1));
    rest = rest.substr(0, search_at);
  }
  c.pathname = std::string(rest);
  if (c.pathname.empty() || c.pathname == "/") c.pathname = "*";
  if (c.search.empty()) c.search = "*";
  if (c.hash.empty()) c.hash = "*";
  c.username = "*";
  c.password = "*";

  for (std::string_view part : {std::string_view(c.protocol), std::string_view(c.hostname),
                                std::string_view(c.pathname), std::string_view(c.search), std::string_view(c.hash)}) {
    if (auto s = check_plain(part, text); !s) return std::unexpected(s.error());
  }
  return pattern;
}

bool UrlPattern::matches(const UrlComponents& u) const {
  const UrlComponents& p = parts_;
  return wildcard_match(p.protocol, u.protocol) && wildcard_match(p.username, u.username) &&
         wildcard_match(p.password, u.password) && wildcard_match(p.hostname, u.hostname) &&
         wildcard_match(p.port, u.port) && wildcard_match(p.pathname, u.pathname) &&
         wildcard_match(p.search, u.search) && wildcard_match(p.hash, u.hash);
}

bool UrlPattern::matches(std::string_view url) const {
  auto parts = split_url(url);
  return parts && matches(*parts);
}

}  // namespace cvn::context
