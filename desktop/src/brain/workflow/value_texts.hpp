#pragma once
// How workflow nodes read and show JSON values: JavaScript's falsy test, the
// template text of a value, clipping for step records and previews for the
// pages. Character counts are in Unicode scalar values.
#include <cstddef>
#include <string>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace cvn::workflow {

inline constexpr std::string_view kTruncatedMark = "… [truncated]";
inline constexpr std::size_t kPreviewChars = 600;

// null (and absent), false, a number equal to 0 and "": arrays and objects
// are never falsy.
bool is_falsy_json(const boost::json::value& v);
// "undefined" for null, else the text JavaScript's String() gives.
std::string json_text_or_undefined(const boost::json::value& v);

struct ClippedJson {
  boost::json::value value;
  bool truncated = false;
};
// The value itself when its text (the string, or the compact JSON of
// anything else) has at most `limit` characters; else a string of its first
// `limit` characters followed by kTruncatedMark.
ClippedJson clip_json_text(const boost::json::value& v, std::size_t limit);
// Same keys in the same order, each value clipped.
boost::json::object clip_json_object_values(const boost::json::object& o, std::size_t limit);
// The text of a value cut to kPreviewChars characters with "…" after a cut.
std::string preview_json_text(const boost::json::value& v);
// The edge's `fromPort` text when it is not falsy, else "out".
std::string edge_from_port(const boost::json::value& edge);

}  // namespace cvn::workflow
