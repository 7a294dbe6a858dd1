#pragma once
// Small pure helpers of the browser part of the shell: what a person typed
// turned into an address, kinds of input, the host shown on tiles, and HTML
// and percent escaping for the pages the program builds. None fails.
#include <optional>
#include <string>
#include <string_view>

#include "common/tab_address.hpp"

namespace cvn::shell {

// Web search for typed text that is no address; the query goes in `q`.
inline constexpr std::string_view kWebSearchUrl = "https://duckduckgo.com/?q=";

// The address to load for what the person typed.
std::string normalize_address(std::string_view input);

// Four dot-separated groups of 1 to 3 ASCII digits before any "/" or ":".
bool looks_like_ipv4_host(std::string_view text);
// "C:\", "C:/" or a network path "\\server".
bool looks_like_windows_path(std::string_view text);
// "/..." : an absolute path of this system.
bool looks_like_local_path(std::string_view text);
// The file: address of an absolute Windows or local path; none otherwise.
std::optional<std::string> file_path_to_url(std::string_view text);
// A dot after the first character with two non-blank characters after it.
bool looks_like_domain(std::string_view text);

// The host of a URL without any leading "www."; the text unchanged when it
// is no URL; empty for a URL without a host (about:blank).
std::string host_of(std::string_view address);

std::string html_escape(std::string_view text);

// Every byte other than an ASCII letter or digit as "%" and two upper-case
// hexadecimal digits.
std::string percent_encode_all(std::string_view text);
using common::percent_decode_lossy;

// The search address for the text.
std::string web_search_address(std::string_view text);

}  // namespace cvn::shell
