#pragma once
// Loose readers of settings values. Agent profiles, agent definitions,
// permission rules and model choices are written by hand or by the web UI, so
// a number may come as text, a switch as a number, one entry where a list was
// meant; these fix one conversion rule each. None of them fails.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/fwd.hpp>

namespace cvn::brain {

// null 0; switch 1/0; a number itself; a text trimmed ("" gives 0, otherwise
// parsed as a decimal floating-point number, none when that fails); a list of
// no element 0, of one element that element's number, of more none; an
// object none.
std::optional<double> json_number_value(const boost::json::value& v);

// null "null"; switch "true"/"false"; a number as the JSON writer prints it; a
// text unchanged; a list its elements by this same rule joined with ","; an
// object "[object Object]".
std::string json_string_value(const boost::json::value& v);

// JavaScript truth: null, false, 0 and "" are false; everything else true.
bool json_truthy(const boost::json::value& v);

// (key, value) pairs: an object's entries in stored order, a list's elements
// keyed "0", "1", ...; nothing for any other kind. The values point into `v`.
using JsonEntry = std::pair<std::string, const boost::json::value*>;
std::vector<JsonEntry> json_entries(const boost::json::value& v);

// Every run of Unicode white space becomes one blank; none at either end.
std::string normalize_whitespace(std::string_view text);

// "claude" -> "anthropic", "gemini" -> "google"; any other text unchanged.
std::string provider_vendor_name(std::string_view provider);

// Order of agent names: by their Unicode lower-case forms byte by byte, then
// (for names equal but for case) by the names as given, so capitals first.
std::strong_ordering compare_names_ignoring_case(std::string_view a, std::string_view b);

// Sum of the byte lengths of the `text` texts of the message's `files`.
std::uint64_t message_files_text_size(const boost::json::value& message);

// ---- text rules the settings readers share (UTF-8 in and out; invalid
// bytes read as U+FFFD)

// Trimmed, cut to `limit` characters, then every white-space and control
// character removed: the one rule for avatars.
std::string clean_avatar(std::string_view text, std::size_t limit = 16);

}  // namespace cvn::brain
