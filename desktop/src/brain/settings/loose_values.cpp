#include "brain/settings/loose_values.hpp"

#include <cmath>
#include <string>

#include <boost/json/value.hpp>

#include "common/json.hpp"
#include "common/json_convert.hpp"
#include "common/text.hpp"

namespace cvn::brain {
namespace {

namespace bj = boost::json;

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::optional<double> json_number_value(const bj::value& v) {
  switch (v.kind()) {
    case bj::kind::null: return 0.0;
    case bj::kind::bool_: return v.get_bool() ? 1.0 : 0.0;
    case bj::kind::int64: return static_cast<double>(v.get_int64());
    case bj::kind::uint64: return static_cast<double>(v.get_uint64());
    case bj::kind::double_: return v.get_double();
    case bj::kind::string: {
      // Trimming and decimal parsing follow the program's one text-to-number
      // rule; a text that does not parse is no number here.
      const double d = json_value_to_f64(v);
      if (std::isnan(d)) return std::nullopt;
      return d;
    }
    case bj::kind::array: {
      const auto& a = v.get_array();
      if (a.empty()) return 0.0;
      if (a.size() == 1) return json_number_value(a[0]);
      return std::nullopt;
    }
    case bj::kind::object: return std::nullopt;
  }
  return std::nullopt;
}

std::string json_string_value(const bj::value& v) {
  switch (v.kind()) {
    case bj::kind::null: return "null";
    case bj::kind::bool_: return v.get_bool() ? "true" : "false";
    case bj::kind::int64:
    case bj::kind::uint64:
    case bj::kind::double_: return json::dump(v);
    case bj::kind::string: return std::string(v.get_string());
    case bj::kind::array: {
      std::string out;
      bool first = true;
      for (const auto& e : v.get_array()) {
        if (!first) out += ',';
        first = false;
        out += json_string_value(e);
      }
      return out;
    }
    case bj::kind::object: return "[object Object]";
  }
  return {};
}

bool json_truthy(const bj::value& v) { return json_value_is_truthy(v); }

std::vector<JsonEntry> json_entries(const bj::value& v) {
  std::vector<JsonEntry> out;
  if (const auto* o = v.if_object()) {
    out.reserve(o->size());
    for (const auto& kv : *o) out.emplace_back(std::string(kv.key()), &kv.value());
  } else if (const auto* a = v.if_array()) {
    out.reserve(a->size());
    for (std::size_t i = 0; i < a->size(); ++i) out.emplace_back(std::to_string(i), &(*a)[i]);
  }
  return out;
}

std::string normalize_whitespace(std::string_view text) { return common::collapse_whitespace(text); }

std::string provider_vendor_name(std::string_view provider) {
  if (provider == "claude") return "anthropic";
  if (provider == "gemini") return "google";
  return std::string(provider);
}

std::strong_ordering compare_names_ignoring_case(std::string_view a, std::string_view b) {
  // std::string compares bytes as unsigned char, which is the byte order wanted.
  const std::string la = common::lower_unicode(a, common::InvalidBytes::replace);
  const std::string lb = common::lower_unicode(b, common::InvalidBytes::replace);
  if (const int c = la.compare(lb); c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
  const int c = std::string_view(a).compare(b);
  if (c == 0) return std::strong_ordering::equal;
  return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
}

std::uint64_t message_files_text_size(const bj::value& message) {
  const auto* m = message.if_object();
  if (!m) return 0;
  const auto* files = json::read_array(*m, "files");
  if (!files) return 0;
  std::uint64_t total = 0;
  for (const auto& f : *files) {
    const auto* fo = f.if_object();
    if (!fo) continue;
    const auto it = fo->find("text");
    if (it != fo->end() && it->value().is_string()) total += it->value().get_string().size();
  }
  return total;
}

std::string clean_avatar(std::string_view text, std::size_t limit) {
  const std::string cut = common::take_chars(common::trim_unicode(text, common::InvalidBytes::replace), limit);
  std::u32string kept;
  for (char32_t c : common::decode_utf8(cut))
    if (!common::is_unicode_whitespace(c) && !is_control(c)) kept.push_back(c);
  return common::encode_utf8(kept);
}

}  // namespace cvn::brain
