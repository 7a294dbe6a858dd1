#pragma once
// Lenient conversions of loosely typed JSON values, following JavaScript's
// rules for truth, numbers and text, so that a setting is read the way the web
// UI that wrote it reads it. None of them fails or changes its argument.
#include <string>
#include <string_view>

#include <boost/json/fwd.hpp>

namespace cvn {

// null, false, 0 (either sign), NaN and "" are false; arrays and objects,
// even empty, are true.
bool json_value_is_truthy(const boost::json::value& v);
// null 0, booleans 1/0, numbers as doubles, strings parsed after trimming
// Unicode white space ("" gives 0, anything malformed NaN); arrays and
// objects NaN.
double json_value_to_f64(const boost::json::value& v);
// JavaScript's String(v): null gives "", numbers never use an exponent,
// arrays join their elements with ",", objects give "[object Object]".
std::string json_value_to_js_string(const boost::json::value& v);
// "" for any value that is not truthy, otherwise json_value_to_js_string.
std::string json_value_to_js_string_or_empty(const boost::json::value& v);
// The string itself, or "" for every other kind.
std::string json_value_as_string(const boost::json::value& v);
// An optional sign, then digits with an optional fraction (at least one
// digit) and an optional exponent, or inf / infinity / nan in any case;
// anything else is NaN. Out of range gives infinity or zero by magnitude.
double parse_decimal_number(std::string_view text);

}  // namespace cvn
