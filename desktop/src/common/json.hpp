#pragma once
// The program's JSON layer over Boost.JSON: parsing with a depth limit and
// optional duplicate-key refusal, the writer whose output is the program's
// file and wire form, deep equality, removal helpers and lenient readers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "common/result.hpp"

namespace cvn::json {

struct ParseOptions {
  bool refuse_duplicate_keys = false;
  std::size_t max_depth = 128;
};

// Strict JSON (no comments, no trailing commas, valid UTF-8). Duplicate keys
// keep the first key's place and the last value unless refused; a refusal
// fails with "duplicate field `<key>`" naming the first repeat in the text.
Result<boost::json::value> parse(std::string_view text, const ParseOptions& opts = {});

// Compact form, the program's wire and file form.
std::string dump(const boost::json::value& v);
// Two-space indentation, `"key": value`; no trailing newline.
std::string dump_pretty(const boost::json::value& v);

// Appends the shortest digits that read back to `d` in plain decimal
// notation (never an exponent, no ".0" on whole values). `d` must be finite.
void append_plain_decimal(std::string& out, double d);

// Kinds must match, except that int64 and uint64 compare by value; an
// integer never equals a double; object key order does not count.
bool deep_equal(const boost::json::value& a, const boost::json::value& b);

// Removes `key`, keeping the order of the other entries; true if removed.
bool stable_erase(boost::json::object& o, std::string_view key);
// Removes `key` by moving the last entry into its place; true if removed.
bool swap_erase(boost::json::object& o, std::string_view key);

// The member `key`, or a null value when it is absent or `v` holds no object.
const boost::json::value& member(const boost::json::value& v, std::string_view key);
const boost::json::value& member(const boost::json::object& o, std::string_view key);

// Lenient readers of an object's members: never fail, and give the default
// when the key is absent or holds another kind.
std::string read_string(const boost::json::object& o, std::string_view key,
                        std::string_view fallback = {});
bool read_bool(const boost::json::object& o, std::string_view key, bool fallback = false);
// Integers only (int64, or uint64 that fits); doubles give the default.
std::int64_t read_int(const boost::json::object& o, std::string_view key,
                      std::int64_t fallback = 0);
// Any number kind, converted to double.
double read_double(const boost::json::object& o, std::string_view key, double fallback = 0.0);
// nullptr when absent or of another kind.
const boost::json::object* read_object(const boost::json::object& o, std::string_view key);
const boost::json::array* read_array(const boost::json::object& o, std::string_view key);

}  // namespace cvn::json
