#include "common/json_convert.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

#include <boost/json/value.hpp>
#include <utf8proc.h>

#include "common/json.hpp"

namespace cvn {
namespace {

namespace bj = boost::json;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Unicode White_Space: the space separators, line and paragraph separators,
// and the controls TAB..CR and NEL.
bool is_white_space(utf8proc_int32_t c) {
  if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
  const auto cat = utf8proc_category(c);
  return cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL ||
         cat == UTF8PROC_CATEGORY_ZP;
}

std::string_view trim_white_space(std::string_view s) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  std::size_t first = std::string_view::npos;
  std::size_t last_end = 0;
  std::size_t pos = 0;
  while (pos < s.size()) {
    utf8proc_int32_t c = -1;
    auto n = utf8proc_iterate(bytes + pos, static_cast<utf8proc_ssize_t>(s.size() - pos), &c);
    if (n <= 0) n = 1;  // a stray byte is text, not space
    if (c < 0 || !is_white_space(c)) {
      if (first == std::string_view::npos) first = pos;
      last_end = pos + static_cast<std::size_t>(n);
    }
    pos += static_cast<std::size_t>(n);
  }
  if (first == std::string_view::npos) return {};
  return s.substr(first, last_end - first);
}

bool equals_ignoring_case(std::string_view text, std::string_view lower_word) {
  if (text.size() != lower_word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_word[i]) return false;
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

void append_js_string(std::string& out, const bj::value& v) {
  switch (v.kind()) {
    case bj::kind::null: return;
    case bj::kind::bool_: out.append(v.get_bool() ? "true" : "false"); return;
    case bj::kind::int64:
    case bj::kind::uint64: {
      char buf[24];
      auto r = v.is_int64() ? std::to_chars(buf, buf + sizeof buf, v.get_int64())
                            : std::to_chars(buf, buf + sizeof buf, v.get_uint64());
      out.append(buf, r.ptr);
      return;
    }
    case bj::kind::double_: {
      const double d = v.get_double();
      if (std::isnan(d)) {
        out.append("NaN");
      } else if (std::isinf(d)) {
        out.append(d < 0 ? "-Infinity" : "Infinity");
      } else if (std::trunc(d) == d && std::fabs(d) < 1e15) {
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, static_cast<std::int64_t>(d));
        out.append(buf, r.ptr);
      } else {
        json::append_plain_decimal(out, d);
      }
      return;
    }
    case bj::kind::string: out.append(v.get_string()); return;
    case bj::kind::array: {
      bool first = true;
      for (const auto& e : v.get_array()) {
        if (!first) out.push_back(',');
        first = false;
        append_js_string(out, e);
      }
      return;
    }
    case bj::kind::object: out.append("[object Object]"); return;
  }
}

}  // namespace

// Optional sign, then digits with an optional fraction (at least one digit)
// and an optional exponent, or inf / infinity / nan in any case. Anything
// else is NaN.
double parse_decimal_number(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (equals_ignoring_case(text, "inf") || equals_ignoring_case(text, "infinity"))
    return negative ? -kInf : kInf;
  if (equals_ignoring_case(text, "nan")) return kNaN;

  std::size_t i = 0;
  std::size_t int_digits = 0;
  std::size_t frac_digits = 0;
  std::size_t first_nonzero = std::string_view::npos;  // digit index, fraction after
  auto digits = [&](std::size_t& count) {
    for (; i < text.size() && is_digit(text[i]); ++i, ++count)
      if (text[i] != '0' && first_nonzero == std::string_view::npos)
        first_nonzero = int_digits + frac_digits + count;
  };
  digits(int_digits);
  if (i < text.size() && text[i] == '.') {
    ++i;
    digits(frac_digits);
  }
  if (int_digits + frac_digits == 0) return kNaN;
  long long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) exp_negative = text[i++] == '-';
    const std::size_t start = i;
    for (; i < text.size() && is_digit(text[i]); ++i)
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[i] - '0');
    if (i == start) return kNaN;
    if (exp_negative) exponent = -exponent;
  }
  if (i != text.size()) return kNaN;

  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Out of range means far beyond either end: the decimal magnitude of the
    // first significant digit decides between infinity and zero.
    const long long magnitude =
        exponent + static_cast<long long>(int_digits) - static_cast<long long>(first_nonzero);
    value = magnitude > 0 ? kInf : 0.0;
  } else if (ec != std::errc() || end != text.data() + text.size()) {
    return kNaN;
  }
  return negative ? -value : value;
}

bool json_value_is_truthy(const bj::value& v) {
  switch (v.kind()) {
    case bj::kind::null: return false;
    case bj::kind::bool_: return v.get_bool();
    case bj::kind::int64: return v.get_int64() != 0;
    case bj::kind::uint64: return v.get_uint64() != 0;
    case bj::kind::double_: {
      const double d = v.get_double();
      return d != 0 && !std::isnan(d);
    }
    case bj::kind::string: return !v.get_string().empty();
    case bj::kind::array:
    case bj::kind::object: return true;
  }
  return false;
}

double json_value_to_f64(const bj::value& v) {
  switch (v.kind()) {
    case bj::kind::null: return 0;
    case bj::kind::bool_: return v.get_bool() ? 1 : 0;
    case bj::kind::int64: return static_cast<double>(v.get_int64());
    case bj::kind::uint64: return static_cast<double>(v.get_uint64());
    case bj::kind::double_: return v.get_double();
    case bj::kind::string: {
      const auto& s = v.get_string();
      const std::string_view trimmed = trim_white_space({s.data(), s.size()});
      return trimmed.empty() ? 0 : parse_decimal_number(trimmed);
    }
    case bj::kind::array:
    case bj::kind::object: return kNaN;
  }
  return kNaN;
}

std::string json_value_to_js_string(const bj::value& v) {
  std::string out;
  append_js_string(out, v);
  return out;
}

std::string json_value_to_js_string_or_empty(const bj::value& v) {
  return json_value_is_truthy(v) ? json_value_to_js_string(v) : std::string();
}

std::string json_value_as_string(const bj::value& v) {
  if (const auto* s = v.if_string()) return std::string(*s);
  return {};
}

}  // namespace cvn
