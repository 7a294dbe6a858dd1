#pragma once
// JSON literals in tests: J(R"({"a":1})") is the parsed value; a literal
// that is not JSON throws, so a typo in a test fails loudly.
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

namespace cvn::test {

inline boost::json::value J(std::string_view text) { return boost::json::parse(text); }
inline boost::json::object O(std::string_view text) { return boost::json::parse(text).as_object(); }

}  // namespace cvn::test
