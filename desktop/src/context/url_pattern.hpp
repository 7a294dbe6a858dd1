#pragma once
// The part of the URL Pattern standard that the grants and the HTTP scopes
// use: constructor strings "scheme://host[:port][/path][?search][#hash]"
// whose components are literal text and "*" wildcards. Named groups, regular
// expression groups and modifiers are refused when compiling.
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace cvn::context {

// A URL split into the components that patterns are matched against, in
// the URL standard's serialised forms: protocol without ':', host in lower
// case, port empty when it is the scheme's default, path "/" at least for
// http(s), search and hash without their leading '?' and '#'.
struct UrlComponents {
  std::string protocol;
  std::string username;
  std::string password;
  std::string hostname;
  std::string port;
  std::string pathname;
  std::string search;
  std::string hash;
};

// Fails for text that is not an absolute URL, and for an http, https, ws,
// wss or ftp URL without a host.
Result<UrlComponents> split_url(std::string_view url);

// '*' stands for any run of characters (also none); every other character
// for itself.
bool wildcard_match(std::string_view pattern, std::string_view text);

class UrlPattern {
 public:
  // A host without a port gets the empty port (the scheme's default only);
  // a missing or empty search or hash, and a path that is missing, empty or
  // "/", become "*". The user name and password match anything.
  static Result<UrlPattern> compile(std::string_view text);

  bool matches(const UrlComponents& url) const;
  bool matches(std::string_view url) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  UrlComponents parts_;
};

}  // namespace cvn::context
