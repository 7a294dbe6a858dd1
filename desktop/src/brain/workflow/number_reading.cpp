#include "brain/workflow/number_reading.hpp"

#include <cmath>
#include <limits>
#include <string_view>

#include "brain/workflow/unicode_text.hpp"
#include "common/json.hpp"
#include "common/json_convert.hpp"

namespace cvn::workflow {
namespace bj = boost::json;
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

double read_hex(std::string_view digits) {
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return kNaN;
  unsigned __int128 value = 0;
  constexpr unsigned __int128 kTop = ~static_cast<unsigned __int128>(0) >> 4;
  for (char c : digits) {
    const int d = hex_digit(c);
    if (d < 0 || value > kTop) return kNaN;
    value = (value << 4) | static_cast<unsigned>(d);
  }
  return static_cast<double>(value);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

double string_to_number(std::string_view raw) {
  const std::string_view text = trim_unicode_space(raw, true);
  if (text.empty()) return 0;
  if (text == "Infinity" || text == "+Infinity") return kInf;
  if (text == "-Infinity") return -kInf;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) return read_hex(text.substr(2));
  for (char c : text)
    if (!is_digit(c) && c != '+' && c != '-' && c != '.' && c != 'e' && c != 'E') return kNaN;
  // The characters above exclude the inf and nan words the shared reader
  // would otherwise take.
  return parse_decimal_number(text);
}

double to_number(const bj::value& v) {
  const bj::value* cur = &v;
  while (const auto* a = cur->if_array()) {
    if (a->empty()) return 0;
    if (a->size() > 1) return kNaN;
    cur = &a->front();
  }
  switch (cur->kind()) {
    case bj::kind::null: return 0;
    case bj::kind::bool_: return cur->get_bool() ? 1 : 0;
    case bj::kind::int64: return static_cast<double>(cur->get_int64());
    case bj::kind::uint64: return static_cast<double>(cur->get_uint64());
    case bj::kind::double_: return cur->get_double();
    case bj::kind::string: return string_to_number(cur->get_string());
    case bj::kind::object:
    case bj::kind::array: return kNaN;
  }
  return kNaN;
}

}  // namespace

JsNumber json_to_js_number(const bj::value& v) {
  const double d = to_number(v);
  return {d, !std::isnan(d)};
}

std::string json_value_form_text(const bj::value& v) {
  if (v.is_null()) return {};
  if (const auto* s = v.if_string()) return std::string(*s);
  return json::dump(v);
}

int compare_json_values(const bj::value& a, const bj::value& b) {
  const auto x = json_to_js_number(a);
  const auto y = json_to_js_number(b);
  if (x.is_number && y.is_number) return x.value < y.value ? -1 : (x.value > y.value ? 1 : 0);
  return compare_scalars(json_value_form_text(a), json_value_form_text(b));
}

}  // namespace cvn::workflow
