#include "brain/workflow/value_texts.hpp"

#include <string_view>

#include "brain/workflow/unicode_text.hpp"
#include "common/json.hpp"
#include "common/json_convert.hpp"

namespace cvn::workflow {
namespace bj = boost::json;

bool is_falsy_json(const bj::value& v) {
  switch (v.kind()) {
    case bj::kind::null: return true;
    case bj::kind::bool_: return !v.get_bool();
    case bj::kind::int64: return v.get_int64() == 0;
    case bj::kind::uint64: return v.get_uint64() == 0;
    case bj::kind::double_: return v.get_double() == 0;
    case bj::kind::string: return v.get_string().empty();
    case bj::kind::array:
    case bj::kind::object: return false;
  }
  return false;
}

std::string json_text_or_undefined(const bj::value& v) {
  if (v.is_null()) return "undefined";
  return json_value_to_js_string(v);
}

namespace {
std::string value_text(const bj::value& v) {
  if (const auto* s = v.if_string()) return std::string(*s);
  return json::dump(v);
}
}  // namespace

ClippedJson clip_json_text(const bj::value& v, std::size_t limit) {
  const std::string text = value_text(v);
  // A text of at most `limit` bytes cannot hold more characters than that.
  if (text.size() <= limit || count_scalars(text) <= limit) return {v, false};
  std::string cut = text.substr(0, prefix_bytes(text, limit));
  cut.append(kTruncatedMark);
  return {bj::value(bj::string(cut)), true};
}

bj::object clip_json_object_values(const bj::object& o, std::size_t limit) {
  bj::object out;
  out.reserve(o.size());
  for (const auto& [k, v] : o) out.emplace(k, clip_json_text(v, limit).value);
  return out;
}

std::string preview_json_text(const bj::value& v) {
  std::string text = value_text(v);
  if (text.size() <= kPreviewChars || count_scalars(text) <= kPreviewChars) return text;
  text.resize(prefix_bytes(text, kPreviewChars));
  text.append("…");
  return text;
}

std::string edge_from_port(const bj::value& edge) {
  static const bj::value kNull;
  const auto* o = edge.if_object();
  const auto* port = o ? o->if_contains("fromPort") : nullptr;
  const bj::value& p = port ? *port : kNull;
  if (is_falsy_json(p)) return "out";
  return json_text_or_undefined(p);
}

}  // namespace cvn::workflow
