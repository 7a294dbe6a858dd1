#pragma once
// Reading workflow params as numbers the way JavaScript's Number() does, and
// the value order of the sort transform and the ordering conditions.
#include <string>

#include <boost/json/value.hpp>

namespace cvn::workflow {

struct JsNumber {
  double value = 0;
  bool is_number = true;  // false exactly when value is NaN
};

// Number(v): one-element arrays unwrap, [] is 0, longer arrays and objects
// NaN; null 0, booleans 1/0; strings trimmed, "" 0, the three Infinity
// spellings, 0x hex up to 128 bits, plain decimals (including -0).
JsNumber json_to_js_number(const boost::json::value& v);

// null "", a string itself, anything else its compact JSON text.
std::string json_value_form_text(const boost::json::value& v);

// Numeric order when both read as numbers, else the order of their form
// texts by Unicode scalar value. Negative, zero or positive.
int compare_json_values(const boost::json::value& a, const boost::json::value& b);

}  // namespace cvn::workflow
