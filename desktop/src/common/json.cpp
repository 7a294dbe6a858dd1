#include "common/json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value_stack.hpp>
#include <fmt/format.h>

namespace cvn::json {
namespace {

namespace bj = boost::json;

// Boost.JSON 1.81 rounds some decimal numbers to a neighbouring double (about
// one in ten ordinary values), so a document written in shortest round-trip
// form would not read back the same. The number's text is read again here
// with the correctly rounded std::from_chars.
double exact_double(double approx, std::string_view text) {
  double exact = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), exact);
  if (ec != std::errc() || end != text.data() + text.size()) return approx;
  return exact;
}

// Builds the value like Boost's own parser does, counting object entries so
// that a merged duplicate key can be noticed afterwards.
class Builder {
 public:
  static constexpr std::size_t max_object_size = bj::object::max_size();
  static constexpr std::size_t max_array_size = bj::array::max_size();
  static constexpr std::size_t max_key_size = bj::string::max_size();
  static constexpr std::size_t max_string_size = bj::string::max_size();

  Builder(unsigned char* temp, std::size_t size) : st(bj::storage_ptr(), temp, size) {}

  bj::value_stack st;
  std::size_t entries = 0;  // object entries as written in the text

  bool on_document_begin(bj::error_code&) { return true; }
  bool on_document_end(bj::error_code&) { return true; }
  bool on_object_begin(bj::error_code&) { return true; }
  bool on_object_end(std::size_t n, bj::error_code&) {
    entries += n;
    st.push_object(n);
    return true;
  }
  bool on_array_begin(bj::error_code&) { return true; }
  bool on_array_end(std::size_t n, bj::error_code&) {
    st.push_array(n);
    return true;
  }
  bool on_key_part(bj::string_view s, std::size_t, bj::error_code&) {
    st.push_chars(s);
    return true;
  }
  bool on_key(bj::string_view s, std::size_t, bj::error_code&) {
    st.push_key(s);
    return true;
  }
  bool on_string_part(bj::string_view s, std::size_t, bj::error_code&) {
    st.push_chars(s);
    return true;
  }
  bool on_string(bj::string_view s, std::size_t, bj::error_code&) {
    st.push_string(s);
    return true;
  }
  bool on_number_part(bj::string_view s, bj::error_code&) {
    number_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t i, bj::string_view, bj::error_code&) {
    number_.clear();
    st.push_int64(i);
    return true;
  }
  bool on_uint64(std::uint64_t u, bj::string_view, bj::error_code&) {
    number_.clear();
    st.push_uint64(u);
    return true;
  }
  bool on_double(double d, bj::string_view s, bj::error_code&) {
    if (number_.empty()) {
      st.push_double(exact_double(d, {s.data(), s.size()}));
    } else {
      number_.append(s.data(), s.size());
      st.push_double(exact_double(d, number_));
      number_.clear();
    }
    return true;
  }
  bool on_bool(bool b, bj::error_code&) {
    st.push_bool(b);
    return true;
  }
  bool on_null(bj::error_code&) {
    st.push_null();
    return true;
  }
  bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
  bool on_comment(bj::string_view, bj::error_code&) { return true; }

 private:
  std::string number_;  // a number split across input chunks
};

// Slow path, run only once a duplicate is known to exist: finds the first key
// that repeats within its object, in the order of the text.
class DuplicateFinder {
 public:
  static constexpr std::size_t max_object_size = bj::object::max_size();
  static constexpr std::size_t max_array_size = bj::array::max_size();
  static constexpr std::size_t max_key_size = bj::string::max_size();
  static constexpr std::size_t max_string_size = bj::string::max_size();

  std::string duplicate;

  bool on_document_begin(bj::error_code&) { return true; }
  bool on_document_end(bj::error_code&) { return true; }
  bool on_object_begin(bj::error_code&) {
    open_.emplace_back();
    return true;
  }
  bool on_object_end(std::size_t, bj::error_code&) {
    open_.pop_back();
    return true;
  }
  bool on_array_begin(bj::error_code&) { return true; }
  bool on_array_end(std::size_t, bj::error_code&) { return true; }
  bool on_key_part(bj::string_view s, std::size_t, bj::error_code&) {
    key_.append(s.data(), s.size());
    return true;
  }
  bool on_key(bj::string_view s, std::size_t, bj::error_code& ec) {
    key_.append(s.data(), s.size());
    if (!open_.back().insert(key_).second) {
      duplicate = key_;
      ec = bj::error::exception;
      return false;
    }
    key_.clear();
    return true;
  }
  bool on_string_part(bj::string_view, std::size_t, bj::error_code&) { return true; }
  bool on_string(bj::string_view, std::size_t, bj::error_code&) { return true; }
  bool on_number_part(bj::string_view, bj::error_code&) { return true; }
  bool on_int64(std::int64_t, bj::string_view, bj::error_code&) { return true; }
  bool on_uint64(std::uint64_t, bj::string_view, bj::error_code&) { return true; }
  bool on_double(double, bj::string_view, bj::error_code&) { return true; }
  bool on_bool(bool, bj::error_code&) { return true; }
  bool on_null(bj::error_code&) { return true; }
  bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
  bool on_comment(bj::string_view, bj::error_code&) { return true; }

 private:
  std::vector<std::unordered_set<std::string>> open_;
  std::string key_;
};

std::size_t count_entries(const bj::value& root) {
  std::size_t total = 0;
  std::vector<const bj::value*> todo{&root};
  while (!todo.empty()) {
    const bj::value* v = todo.back();
    todo.pop_back();
    if (const auto* o = v->if_object()) {
      total += o->size();
      for (const auto& kv : *o)
        if (kv.value().is_structured()) todo.push_back(&kv.value());
    } else if (const auto* a = v->if_array()) {
      for (const auto& e : *a)
        if (e.is_structured()) todo.push_back(&e);
    }
  }
  return total;
}

std::string find_duplicate(std::string_view text, const bj::parse_options& po) {
  bj::basic_parser<DuplicateFinder> p(po);
  bj::error_code ec;
  p.write_some(false, text.data(), text.size(), ec);
  return p.handler().duplicate;
}

// ---- writer ----

// Per byte: 0 = as is, 'u' = \u00XX, otherwise the letter of a short escape.
constexpr std::array<char, 256> kEscape = [] {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['\b'] = 'b';
  t['\f'] = 'f';
  t['\n'] = 'n';
  t['\r'] = 'r';
  t['\t'] = 't';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}();

// Whether any of the eight bytes at `p` is a control character, '"' or '\\'
// (bitwise tests on a whole word; most text has none of them).
bool needs_escape(const char* p) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  std::uint64_t x;
  std::memcpy(&x, p, sizeof x);
  auto has_zero = [&](std::uint64_t w) { return (w - ones) & ~w & highs; };
  const std::uint64_t below_space = (x - ones * 0x20) & ~x & highs;
  return (below_space | has_zero(x ^ (ones * '"')) | has_zero(x ^ (ones * '\\'))) != 0;
}

// A finite double as its shortest round-trip digits: value = 0.D x 10^point.
struct Digits {
  bool negative = false;
  char digits[24];
  int count = 0;
  int point = 0;
};

Digits shortest_digits(double d) {
  char text[40];
  auto r = std::to_chars(text, text + sizeof text, d, std::chars_format::scientific);
  Digits out;
  const char* p = text;
  if (*p == '-') {
    out.negative = true;
    ++p;
  }
  for (; p < r.ptr && *p != 'e'; ++p)
    if (*p != '.') out.digits[out.count++] = *p;
  int exponent = 0;
  if (p < r.ptr) {
    ++p;  // 'e'
    if (*p == '+') ++p;
    std::from_chars(p, r.ptr, exponent);
  }
  out.point = exponent + 1;
  return out;
}

// Writes the plain decimal form of `d`; `Out` offers push_back(char),
// append(const char*, size_t) and append(size_t, char) like std::string.
template <class Out>
void append_plain(Out& out, const Digits& d, bool mark_whole) {
  const auto count = static_cast<std::size_t>(d.count);
  if (d.negative) out.push_back('-');
  if (d.point <= 0) {
    out.append("0.", 2);
    out.append(static_cast<std::size_t>(-d.point), '0');
    out.append(d.digits, count);
  } else if (d.point >= d.count) {
    out.append(d.digits, count);
    out.append(static_cast<std::size_t>(d.point - d.count), '0');
    if (mark_whole) out.append(".0", 2);
  } else {
    const auto point = static_cast<std::size_t>(d.point);
    out.append(d.digits, point);
    out.push_back('.');
    out.append(d.digits + point, count - point);
  }
}

// Output straight into a string's buffer: the writer's hot path is many tiny
// appends, and std::string's own append costs a call and checks each time.
class Sink {
 public:
  explicit Sink(std::string& s) : s_(s) {
    s_.resize(128);
    cur_ = s_.data();
    end_ = cur_ + s_.size();
  }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  ~Sink() { s_.resize(static_cast<std::size_t>(cur_ - s_.data())); }

  void push_back(char c) {
    if (cur_ == end_) grow(1);
    *cur_++ = c;
  }
  void append(const char* p, std::size_t n) {
    if (static_cast<std::size_t>(end_ - cur_) < n) grow(n);
    std::memcpy(cur_, p, n);
    cur_ += n;
  }
  void append(std::size_t n, char c) {
    if (static_cast<std::size_t>(end_ - cur_) < n) grow(n);
    std::memset(cur_, c, n);
    cur_ += n;
  }
  void append(std::string_view text) { append(text.data(), text.size()); }

 private:
  void grow(std::size_t n) {
    const auto used = static_cast<std::size_t>(cur_ - s_.data());
    s_.resize(std::max(s_.size() * 2, used + n));
    cur_ = s_.data() + used;
    end_ = s_.data() + s_.size();
  }

  std::string& s_;
  char* cur_;
  char* end_;
};

class Writer {
 public:
  Writer(Sink& out, bool pretty) : out_(out), pretty_(pretty) {}

  void value(const bj::value& v) {
    switch (v.kind()) {
      case bj::kind::null: out_.append("null"); break;
      case bj::kind::bool_: out_.append(v.get_bool() ? "true" : "false"); break;
      case bj::kind::int64: integer(v.get_int64()); break;
      case bj::kind::uint64: integer(v.get_uint64()); break;
      case bj::kind::double_: real(v.get_double()); break;
      case bj::kind::string: string(v.get_string()); break;
      case bj::kind::array: array(v.get_array()); break;
      case bj::kind::object: object(v.get_object()); break;
    }
  }

 private:
  template <class Int>
  void integer(Int i) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, i);
    out_.append(buf, static_cast<std::size_t>(r.ptr - buf));
  }

  // Plain notation for 1e-7 <= |x| < 1e21 (JavaScript's upper bound), with
  // ".0" on whole values so that the number reads back as a double; outside
  // that range an exponent ("1e+21", "1.5e-8"); NaN and infinities as null.
  void real(double d) {
    if (!std::isfinite(d)) {
      out_.append("null");
      return;
    }
    const Digits digits = shortest_digits(d);
    const double magnitude = std::fabs(d);
    if (magnitude == 0 || (magnitude >= 1e-7 && magnitude < 1e21)) {
      append_plain(out_, digits, true);
      return;
    }
    if (digits.negative) out_.push_back('-');
    out_.push_back(digits.digits[0]);
    if (digits.count > 1) {
      out_.push_back('.');
      out_.append(digits.digits + 1, digits.count - 1);
    }
    const int exponent = digits.point - 1;
    out_.push_back('e');
    out_.push_back(exponent < 0 ? '-' : '+');
    integer(exponent < 0 ? -exponent : exponent);
  }

  void string(bj::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out_.push_back('"');
    const char* run = s.data();
    const char* end = s.data() + s.size();
    const char* p = run;
    const char* checked = run;  // bytes before this need no word test
    while (p < end) {
      if (p >= checked && end - p >= 8) {
        if (!needs_escape(p)) {
          p += 8;
          continue;
        }
        checked = p + 8;
      }
      const char e = kEscape[static_cast<unsigned char>(*p)];
      ++p;
      if (e == 0) continue;
      out_.append(run, static_cast<std::size_t>(p - 1 - run));
      if (e == 'u') {
        const auto c = static_cast<unsigned char>(p[-1]);
        const char seq[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out_.append(seq, sizeof seq);
      } else {
        const char seq[2] = {'\\', e};
        out_.append(seq, sizeof seq);
      }
      run = p;
    }
    out_.append(run, static_cast<std::size_t>(end - run));
    out_.push_back('"');
  }

  void array(const bj::array& a) {
    if (a.empty()) {
      out_.append("[]");
      return;
    }
    out_.push_back('[');
    ++depth_;
    bool first = true;
    for (const auto& e : a) {
      separator(first);
      value(e);
    }
    --depth_;
    close(']');
  }

  void object(const bj::object& o) {
    if (o.empty()) {
      out_.append("{}");
      return;
    }
    out_.push_back('{');
    ++depth_;
    bool first = true;
    for (const auto& kv : o) {
      separator(first);
      string(kv.key());
      out_.append(pretty_ ? ": " : ":");
      value(kv.value());
    }
    --depth_;
    close('}');
  }

  void separator(bool& first) {
    if (!first) out_.push_back(',');
    first = false;
    if (pretty_) newline();
  }

  void close(char c) {
    if (pretty_) newline();
    out_.push_back(c);
  }

  void newline() {
    out_.push_back('\n');
    out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
  }

  Sink& out_;
  bool pretty_;
  int depth_ = 0;
};

std::string write(const bj::value& v, bool pretty) {
  std::string out;
  {
    Sink sink(out);  // trims `out` to the written length when it goes
    Writer(sink, pretty).value(v);
  }
  return out;
}

}  // namespace

Result<boost::json::value> parse(std::string_view text, const ParseOptions& opts) {
  bj::parse_options po;
  po.max_depth = opts.max_depth;
  unsigned char temp[4096];
  bj::basic_parser<Builder> p(po, temp, sizeof temp);
  p.handler().st.reset();
  bj::error_code ec;
  const std::size_t used = p.write_some(false, text.data(), text.size(), ec);
  if (!ec && used < text.size()) ec = bj::error::extra_data;
  if (ec == bj::error::too_deep)
    return fail(fmt::format("JSON nested deeper than {} levels", opts.max_depth));
  if (ec) return fail(fmt::format("invalid JSON at byte {}: {}", used, ec.message()));
  bj::value v = p.handler().st.release();
  if (opts.refuse_duplicate_keys && count_entries(v) != p.handler().entries)
    return fail(fmt::format("duplicate field `{}`", find_duplicate(text, po)));
  return v;
}

std::string dump(const boost::json::value& v) { return write(v, false); }

std::string dump_pretty(const boost::json::value& v) { return write(v, true); }

void append_plain_decimal(std::string& out, double d) {
  append_plain(out, shortest_digits(d), false);
}

bool deep_equal(const boost::json::value& a, const boost::json::value& b) {
  // Boost's equality already compares int64 with uint64 by value, never an
  // integer with a double, and objects regardless of key order.
  return a == b;
}

const boost::json::value& member(const boost::json::object& o, std::string_view key) {
  static const boost::json::value absent;
  const auto* v = o.if_contains(key);
  return v ? *v : absent;
}

const boost::json::value& member(const boost::json::value& v, std::string_view key) {
  static const boost::json::value absent;
  const auto* o = v.if_object();
  return o ? member(*o, key) : absent;
}

bool stable_erase(boost::json::object& o, std::string_view key) {
  auto it = o.find(key);
  if (it == o.end()) return false;
  o.stable_erase(it);
  return true;
}

bool swap_erase(boost::json::object& o, std::string_view key) { return o.erase(key) != 0; }

std::string read_string(const boost::json::object& o, std::string_view key,
                        std::string_view fallback) {
  const auto* v = o.if_contains(key);
  if (v && v->is_string()) return std::string(v->get_string());
  return std::string(fallback);
}

bool read_bool(const boost::json::object& o, std::string_view key, bool fallback) {
  const auto* v = o.if_contains(key);
  return v && v->is_bool() ? v->get_bool() : fallback;
}

std::int64_t read_int(const boost::json::object& o, std::string_view key,
                      std::int64_t fallback) {
  const auto* v = o.if_contains(key);
  if (!v) return fallback;
  if (v->is_int64()) return v->get_int64();
  if (v->is_uint64() && v->get_uint64() <= static_cast<std::uint64_t>(
                                               std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(v->get_uint64());
  return fallback;
}

double read_double(const boost::json::object& o, std::string_view key, double fallback) {
  const auto* v = o.if_contains(key);
  if (!v) return fallback;
  switch (v->kind()) {
    case bj::kind::int64: return static_cast<double>(v->get_int64());
    case bj::kind::uint64: return static_cast<double>(v->get_uint64());
    case bj::kind::double_: return v->get_double();
    default: return fallback;
  }
}

const boost::json::object* read_object(const boost::json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v ? v->if_object() : nullptr;
}

const boost::json::array* read_array(const boost::json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v ? v->if_array() : nullptr;
}

}  // namespace cvn::json
