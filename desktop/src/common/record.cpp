#include "common/record.hpp"

#include <array>
#include <cmath>
#include <memory>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "common/json.hpp"

namespace cvn {
namespace {

// Shortest round-trip form with a decimal point on whole values ("3.0") and a
// bare exponent ("1e20", "1.5e-7").
std::string float_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  std::string s = fmt::format("{}", d);
  const auto e = s.find('e');
  if (e == std::string::npos) {
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
  }
  std::string mantissa = s.substr(0, e);
  std::string exponent = s.substr(e + 1);
  std::string sign;
  if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
    if (exponent[0] == '-') sign = "-";
    exponent.erase(0, 1);
  }
  const auto nz = exponent.find_first_not_of('0');
  exponent = nz == std::string::npos ? "0" : exponent.substr(nz);
  return mantissa + "e" + sign + exponent;
}

// A text as a quoted literal with its quotes, backslashes and control
// characters escaped, so that the error shows exactly what was received.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
        else
          out += c;
    }
  }
  out += '"';
  return out;
}

std::string describe(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: return "null";
    case boost::json::kind::bool_: return fmt::format("boolean `{}`", v.get_bool());
    case boost::json::kind::int64: return fmt::format("integer `{}`", v.get_int64());
    case boost::json::kind::uint64: return fmt::format("integer `{}`", v.get_uint64());
    case boost::json::kind::double_: return fmt::format("floating point `{}`", float_text(v.get_double()));
    case boost::json::kind::string: {
      const auto& s = v.get_string();
      return "string " + quoted(std::string_view(s.data(), s.size()));
    }
    case boost::json::kind::array: return "sequence";
    case boost::json::kind::object: return "map";
  }
  return "value";
}

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names) {
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

}  // namespace

namespace record_error {

std::string invalid_type(const boost::json::value& got, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(got), expected);
}

std::string invalid_value(const boost::json::value& got, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe(got), expected);
}

std::string invalid_length(std::size_t n, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", n, expected);
}

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }

std::string unknown_field(std::string_view key, std::span<const std::string_view> keys) {
  if (keys.empty()) return fmt::format("unknown field `{}`, there are no fields", key);
  return fmt::format("unknown field `{}`, expected {}", key, one_of(keys));
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  if (names.empty()) return fmt::format("unknown variant `{}`, there are no variants", name);
  return fmt::format("unknown variant `{}`, expected {}", name, one_of(names));
}

std::string struct_expected(std::string_view name) { return fmt::format("struct {}", name); }

std::string struct_with_elements(std::string_view name, std::size_t n) {
  return fmt::format("struct {} with {} element{}", name, n, n == 1 ? "" : "s");
}

}  // namespace record_error

Result<std::string> RecordValue<std::string>::read(const boost::json::value& v) {
  if (const auto* s = v.if_string()) return std::string(s->data(), s->size());
  return fail(record_error::invalid_type(v, "a string"));
}
boost::json::value RecordValue<std::string>::write(const std::string& s) { return boost::json::value(s); }

Result<bool> RecordValue<bool>::read(const boost::json::value& v) {
  if (const auto* b = v.if_bool()) return *b;
  return fail(record_error::invalid_type(v, "a boolean"));
}
boost::json::value RecordValue<bool>::write(bool b) { return boost::json::value(b); }

Result<double> RecordValue<double>::read(const boost::json::value& v) {
  if (const auto* d = v.if_double()) return *d;
  if (const auto* i = v.if_int64()) return static_cast<double>(*i);
  if (const auto* u = v.if_uint64()) return static_cast<double>(*u);
  return fail(record_error::invalid_type(v, "f64"));
}
boost::json::value RecordValue<double>::write(double d) { return boost::json::value(d); }

Result<boost::json::value> RecordValue<boost::json::value>::read(const boost::json::value& v) { return v; }
boost::json::value RecordValue<boost::json::value>::write(const boost::json::value& v) { return v; }

namespace detail {
namespace {

Status read_object_shape(const RecordOps& ops, const boost::json::object& obj, void* out) {
  const std::size_t n = ops.fields.size();
  // Which fields came; on the stack for all but very wide records.
  std::array<bool, 64> small{};
  std::unique_ptr<bool[]> large;
  bool* seen = small.data();
  if (n > small.size()) {
    large = std::make_unique<bool[]>(n);
    seen = large.get();
  }

  for (const auto& kv : obj) {
    const std::string_view key = kv.key();
    std::size_t i = 0;
    while (i < n && ops.fields[i].key != key) ++i;
    if (i == n) {
      if (!ops.refuses_unknown) continue;  // its value is not examined
      std::vector<std::string_view> keys;
      keys.reserve(n);
      for (const auto& f : ops.fields) keys.push_back(f.key);
      return fail(record_error::unknown_field(key, keys));
    }
    // A key cannot come twice here: a Boost.JSON object keeps one entry per
    // key, and documents are parsed with duplicate refusal.
    seen[i] = true;
    const auto& f = ops.fields[i];
    if (auto st = f.read(kv.value(), f.member(out)); !st) return st;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const auto& f = ops.fields[i];
    if (!f.required || seen[i]) continue;
    if (!f.set_none) return fail(record_error::missing_field(f.key));
    f.set_none(f.member(out));
  }
  return {};
}

Status read_array_shape(const RecordOps& ops, const boost::json::array& arr, void* out) {
  const std::size_t n = ops.fields.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto& f = ops.fields[i];
    if (i < arr.size()) {
      if (auto st = f.read(arr[i], f.member(out)); !st) return st;
    } else if (f.required) {
      // The length named is the element's position: the fields before it
      // were taken from the array or from their defaults.
      return fail(record_error::invalid_length(i, record_error::struct_with_elements(ops.name, n)));
    }
  }
  if (arr.size() > n) return fail(record_error::invalid_length(arr.size(), "fewer elements in array"));
  return {};
}

}  // namespace

Status read_fields(const RecordOps& ops, const boost::json::value& v, void* out) {
  if (const auto* o = v.if_object()) return read_object_shape(ops, *o, out);
  if (const auto* a = v.if_array()) return read_array_shape(ops, *a, out);
  return fail(record_error::invalid_type(v, record_error::struct_expected(ops.name)));
}

boost::json::value write_fields(const RecordOps& ops, const void* in) {
  boost::json::object o;
  o.reserve(ops.fields.size());
  // The accessor only computes an address; nothing is written through it.
  void* record = const_cast<void*>(in);
  for (const auto& f : ops.fields) {
    const void* m = f.member(record);
    if (f.omit && f.omit(m)) continue;
    o.emplace(f.key, f.write(m));
  }
  return o;
}

Result<boost::json::value> parse_record_text(std::string_view text) {
  return json::parse(text, {.refuse_duplicate_keys = true});
}

}  // namespace detail
}  // namespace cvn
