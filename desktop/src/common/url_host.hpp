#pragma once
// The host of a URL, as a browser's address parser would give it.
#include <string>
#include <string_view>

namespace cvn::common {

// Parses `text` as an absolute URL the WHATWG way (surrounding spaces and
// controls trimmed, tabs and line breaks dropped, backslashes and extra
// slashes tolerated in http(s), ws(s), ftp and file URLs) and returns its
// host serialised the same way: domains percent-decoded, lower-cased and in
// ASCII (IDNA) form, numeric IPv4 forms as dotted decimal, IPv6 in brackets,
// never a port. Empty when the text is not an absolute URL, it has no host
// (mailto:, data:, file:///) or the host is invalid.
//
// Internationalised labels go through libidn2 (UTS #46, non-transitional),
// which also applies IDNA2008's rules to them, so a few labels a browser
// would accept (symbols such as U+2603, a hyphen at either end) give empty.
std::string extract_url_host(std::string_view text);

}  // namespace cvn::common
