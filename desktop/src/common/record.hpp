#pragma once
// The one rule by which every record is read from and written to JSON.
//
// A record declares its fields once, in declaration order, in a constexpr
// static member function `record()`:
//
//   struct Rule {
//     std::string id;
//     RuleKind kind = RuleKind::ask_first;      // default: the member's value
//     std::optional<std::string> note;          //   in Rule{} (or the named
//     std::uint64_t at = 0;                     //   default instance)
//
//     static constexpr auto record() {
//       return cvn::record<Rule>("Rule",
//           cvn::field("id", &Rule::id, cvn::required),
//           cvn::field("kind", &Rule::kind),
//           cvn::field("note", &Rule::note, cvn::skip_if_none),
//           cvn::field("at", &Rule::at));
//     }
//   };
//
// Record-wide options chain onto the declaration:
//   .refuse_unknown_keys()      an unknown key in the object shape is an error
//   .defaults_from(&make_fn)    missing fields take their value from make_fn()
//                               instead of T{}
// Field flags (combine with |):
//   cvn::required       no default: a missing key is an error; for an optional
//                       member a missing key reads as none in the object shape
//                       while the element stays required in the array shape
//   cvn::skip_if_none   the writer leaves the key out while the optional is none
//                       (without it, none is written as null)
//   cvn::skip_if_empty  the writer leaves the key out while the list is empty
//
// Enumerations declare their wire names once, next to the enum (found by ADL):
//
//   enum class RuleKind { ask_first, go_ahead };
//   constexpr auto record_enum(RuleKind) {
//     return cvn::enum_names<RuleKind>({{RuleKind::ask_first, "ask_first"},
//                                       {RuleKind::go_ahead, "go_ahead"}});
//   }
//
// Member kinds: std::string, bool, integers (u8..u64, i8..i64; whole numbers
// only), double, std::optional<X>, std::vector<X>, std::map<std::string, X>,
// boost::json::value (any value, unchanged), enumerations and records.
//
// cvn::read_record<T>(value) and cvn::read_record_text<T>(text) read T, a
// record or any kind below (a list of records, say); cvn::write_record(x)
// writes it. Reading accepts the object shape and the array shape (fields by
// position); writing always gives the object shape, keys in declaration order.
// Errors are texts such as "missing field `id`" or
// "invalid type: string \"3\", expected u64"; they pass unchanged through the
// records that hold the failing one. Keys and wire names are checked for
// repeats at compile time, and a member of a type the layer cannot read does
// not compile. A record type must be default-constructible.
//
// Duplicate keys: a Boost.JSON object cannot hold a key twice, so a repeated
// key is refused while parsing; read documents with read_record_text (or
// json::parse with refuse_duplicate_keys) rather than a plain parse.
//
// A kind the layer does not know (or one with an exceptional rule) is added by
// specialising cvn::RecordValue<M> with
//   static Result<M> read(const boost::json::value&);
//   static boost::json::value write(const M&);
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "common/result.hpp"

namespace cvn {

// ---------------------------------------------------------------- declaration

struct FieldFlags {
  unsigned bits = 0;
  friend constexpr FieldFlags operator|(FieldFlags a, FieldFlags b) { return {a.bits | b.bits}; }
  constexpr bool has(FieldFlags f) const { return (bits & f.bits) == f.bits; }
};
inline constexpr FieldFlags required{1};
inline constexpr FieldFlags skip_if_none{2};
inline constexpr FieldFlags skip_if_empty{4};

template <class T, class M>
struct Field {
  using owner_type = T;
  using member_type = M;
  std::string_view key;
  M T::*member;
  FieldFlags flags;
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view key, M T::*member, FieldFlags flags = {}) {
  return {key, member, flags};
}

namespace detail {
template <class F>
inline constexpr bool is_field = false;
template <class T, class M>
inline constexpr bool is_field<Field<T, M>> = true;

// The declared fields, each at its index. Lighter to build than a std::tuple,
// which matters with hundreds of records.
template <std::size_t I, class F>
struct FieldLeaf {
  F value;
};
template <class Seq, class... F>
struct FieldList;
template <std::size_t... I, class... F>
struct FieldList<std::index_sequence<I...>, F...> : FieldLeaf<I, F>... {};
template <std::size_t I, class F>
constexpr const F& leaf(const FieldLeaf<I, F>& l) {
  return l.value;
}
}  // namespace detail

template <class T, class... F>
struct RecordDef {
  static constexpr std::size_t size = sizeof...(F);
  std::string_view name;
  detail::FieldList<std::index_sequence_for<F...>, F...> fields;
  bool refuses_unknown = false;
  T (*make_default)() = nullptr;

  constexpr RecordDef refuse_unknown_keys() const {
    RecordDef d = *this;
    d.refuses_unknown = true;
    return d;
  }
  constexpr RecordDef defaults_from(T (*make)()) const {
    RecordDef d = *this;
    d.make_default = make;
    return d;
  }
};

template <class T, class... F>
constexpr RecordDef<T, F...> record(std::string_view name, F... fields) {
  static_assert((detail::is_field<F> && ...), "record() takes cvn::field(...) entries");
  static_assert((std::is_base_of_v<typename F::owner_type, T> && ...),
                "a field names a member of another type");
  return {name, {{fields}...}, false, nullptr};
}

template <class E>
struct EnumName {
  E value;
  std::string_view name;
};

template <class E, std::size_t N>
struct EnumNames {
  std::array<E, N> values;
  std::array<std::string_view, N> names;
};

template <class E, std::size_t N>
constexpr EnumNames<E, N> enum_names(const EnumName<E> (&items)[N]) {
  EnumNames<E, N> t{};
  for (std::size_t i = 0; i < N; ++i) {
    t.values[i] = items[i].value;
    t.names[i] = items[i].name;
  }
  return t;
}

template <class T>
concept Record = requires { T::record(); };

template <class E>
concept RecordEnum = std::is_enum_v<E> && requires { record_enum(E{}); };

// The declarations, evaluated once at compile time (record() must be constexpr).
template <Record T>
inline constexpr auto record_def = T::record();
template <RecordEnum E>
inline constexpr auto enum_table = record_enum(E{});

// ---------------------------------------------------------------- error texts

namespace record_error {
// "invalid type: <what the value is>, expected <expected>"
std::string invalid_type(const boost::json::value& got, std::string_view expected);
// "invalid value: <what the value is>, expected <expected>"
std::string invalid_value(const boost::json::value& got, std::string_view expected);
// "invalid length <n>, expected <expected>"
std::string invalid_length(std::size_t n, std::string_view expected);
std::string missing_field(std::string_view key);
std::string unknown_field(std::string_view key, std::span<const std::string_view> keys);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names);
// "struct <Name>" and "struct <Name> with <n> element(s)"
std::string struct_expected(std::string_view name);
std::string struct_with_elements(std::string_view name, std::size_t n);
}  // namespace record_error

// ---------------------------------------------------------------- value kinds

namespace detail {
template <class>
inline constexpr bool no_kind = false;
template <class M>
inline constexpr bool is_optional = false;
template <class X>
inline constexpr bool is_optional<std::optional<X>> = true;

template <class M>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<M>;
  switch (sizeof(M)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}

template <class E>
constexpr bool enum_table_ok(const E& t) {
  for (std::size_t i = 0; i < t.names.size(); ++i)
    for (std::size_t j = i + 1; j < t.names.size(); ++j)
      if (t.names[i] == t.names[j] || t.values[i] == t.values[j]) return false;
  return true;
}

template <class D>
constexpr auto record_keys(const D& d) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<std::string_view, D::size>{leaf<I>(d.fields).key...};
  }(std::make_index_sequence<D::size>{});
}

template <class D>
constexpr bool keys_unique(const D& d) {
  auto keys = record_keys(d);
  for (std::size_t i = 0; i < keys.size(); ++i)
    for (std::size_t j = i + 1; j < keys.size(); ++j)
      if (keys[i] == keys[j]) return false;
  return true;
}
}  // namespace detail

template <class M>
struct RecordValue {
  static_assert(detail::no_kind<M>,
                "no JSON kind for this member type: use a listed kind, declare it as a "
                "record or enumeration, or specialise cvn::RecordValue");
};

template <>
struct RecordValue<std::string> {
  static Result<std::string> read(const boost::json::value& v);
  static boost::json::value write(const std::string& s);
};

template <>
struct RecordValue<bool> {
  static Result<bool> read(const boost::json::value& v);
  static boost::json::value write(bool b);
};

// Whole numbers only: a number written with a fraction or an exponent is
// parsed as a double and refused as the wrong type.
template <class M>
  requires(std::is_integral_v<M> && !std::is_same_v<M, bool> && !std::is_same_v<M, char>)
struct RecordValue<M> {
  static Result<M> read(const boost::json::value& v) {
    constexpr std::string_view name = detail::integer_name<M>();
    if (const auto* i = v.if_int64()) {
      if (std::in_range<M>(*i)) return static_cast<M>(*i);
      return fail(record_error::invalid_value(v, name));
    }
    if (const auto* u = v.if_uint64()) {
      if (std::in_range<M>(*u)) return static_cast<M>(*u);
      return fail(record_error::invalid_value(v, name));
    }
    return fail(record_error::invalid_type(v, name));
  }
  static boost::json::value write(M n) {
    if constexpr (std::is_signed_v<M>)
      return boost::json::value(static_cast<std::int64_t>(n));
    else
      return boost::json::value(static_cast<std::uint64_t>(n));
  }
};

template <>
struct RecordValue<double> {
  static Result<double> read(const boost::json::value& v);
  static boost::json::value write(double d);
};

// Any JSON value, unchanged (null included).
template <>
struct RecordValue<boost::json::value> {
  static Result<boost::json::value> read(const boost::json::value& v);
  static boost::json::value write(const boost::json::value& v);
};

template <class X>
struct RecordValue<std::optional<X>> {
  static Result<std::optional<X>> read(const boost::json::value& v) {
    if (v.is_null()) return std::optional<X>{};
    auto r = RecordValue<X>::read(v);
    if (!r) return fail(std::move(r).error());
    return std::optional<X>(std::move(*r));
  }
  static boost::json::value write(const std::optional<X>& o) {
    if (!o) return nullptr;
    return RecordValue<X>::write(*o);
  }
};

template <class X>
struct RecordValue<std::vector<X>> {
  static Result<std::vector<X>> read(const boost::json::value& v) {
    const auto* a = v.if_array();
    if (!a) return fail(record_error::invalid_type(v, "a sequence"));
    std::vector<X> out;
    out.reserve(a->size());
    for (const auto& e : *a) {
      auto r = RecordValue<X>::read(e);
      if (!r) return fail(std::move(r).error());
      out.push_back(std::move(*r));
    }
    return out;
  }
  static boost::json::value write(const std::vector<X>& list) {
    boost::json::array a;
    a.reserve(list.size());
    for (const auto& e : list) a.push_back(RecordValue<X>::write(e));
    return a;
  }
};

// A JSON object of any keys, each value of one kind; written in key order.
template <class X>
struct RecordValue<std::map<std::string, X>> {
  static Result<std::map<std::string, X>> read(const boost::json::value& v) {
    const auto* o = v.if_object();
    if (!o) return fail(record_error::invalid_type(v, "a map"));
    std::map<std::string, X> out;
    for (const auto& kv : *o) {
      auto r = RecordValue<X>::read(kv.value());
      if (!r) return fail(std::move(r).error());
      out.insert_or_assign(std::string(kv.key()), std::move(*r));
    }
    return out;
  }
  static boost::json::value write(const std::map<std::string, X>& m) {
    boost::json::object o;
    o.reserve(m.size());
    for (const auto& [k, x] : m) o.emplace(k, RecordValue<X>::write(x));
    return o;
  }
};

// ---------------------------------------------------------------- enumerations

// The wire name of an enumeration value; empty for a value outside the list.
template <RecordEnum E>
constexpr std::string_view to_string(E e) {
  constexpr auto& t = enum_table<E>;
  for (std::size_t i = 0; i < t.values.size(); ++i)
    if (t.values[i] == e) return t.names[i];
  return {};
}

template <RecordEnum E>
constexpr std::optional<E> from_string(std::string_view name) {
  constexpr auto& t = enum_table<E>;
  for (std::size_t i = 0; i < t.names.size(); ++i)
    if (t.names[i] == name) return t.values[i];
  return std::nullopt;
}

// Read from its wire name, or from an object whose only key is the name and
// whose value is null; written as the name.
template <RecordEnum E>
struct RecordValue<E> {
  static_assert(detail::enum_table_ok(enum_table<E>),
                "an enumeration lists a wire name or a value twice");

  static Result<E> read(const boost::json::value& v) {
    std::string_view name;
    const boost::json::value* payload = nullptr;
    if (const auto* s = v.if_string()) {
      name = *s;
    } else if (const auto* o = v.if_object()) {
      if (o->size() != 1)
        return fail(record_error::invalid_value(v, "map with a single key"));
      name = o->begin()->key();
      payload = &o->begin()->value();
    } else {
      return fail(record_error::invalid_type(v, "string or map"));
    }
    auto e = cvn::from_string<E>(name);
    if (!e) return fail(record_error::unknown_variant(name, enum_table<E>.names));
    if (payload && !payload->is_null()) return fail(record_error::invalid_type(*payload, "unit"));
    return *e;
  }
  static boost::json::value write(E e) { return boost::json::value(boost::json::string_view(cvn::to_string(e))); }
};

// ---------------------------------------------------------------- records

namespace detail {

// A record's fields as a table of small functions, so that the reading and
// writing loops are compiled once (record.cpp) and the functions that read or
// write a member are shared by every member of the same type. Only `member`
// (the member's address in a record) is made per field.
struct FieldOps {
  std::string_view key;
  bool required;
  void* (*member)(void* record);
  Status (*read)(const boost::json::value& v, void* member);
  void (*set_none)(void* member);      // optional members only
  bool (*omit)(const void* member);    // skip_if_none / skip_if_empty only
  boost::json::value (*write)(const void* member);
};

struct RecordOps {
  std::string_view name;
  std::span<const FieldOps> fields;
  bool refuses_unknown;
};

// Object or array shape into *out, which holds the record's defaults.
Status read_fields(const RecordOps& ops, const boost::json::value& v, void* out);
boost::json::value write_fields(const RecordOps& ops, const void* in);

template <class T, std::size_t I>
inline constexpr const auto& field_at = leaf<I>(record_def<T>.fields);

template <class T, std::size_t I>
using member_at = typename std::remove_cvref_t<decltype(field_at<T, I>)>::member_type;

template <class T, std::size_t I>
void* member_of(void* record) {
  return &(static_cast<T*>(record)->*field_at<T, I>.member);
}

template <class M>
Status read_as(const boost::json::value& v, void* member) {
  auto r = RecordValue<M>::read(v);
  if (!r) return fail(std::move(r).error());
  *static_cast<M*>(member) = std::move(*r);
  return {};
}

template <class M>
void set_none_as(void* member) {
  static_cast<M*>(member)->reset();
}

template <class M>
bool omit_none(const void* member) {
  return !static_cast<const M*>(member)->has_value();
}

template <class M>
bool omit_empty(const void* member) {
  return static_cast<const M*>(member)->empty();
}

template <class M>
boost::json::value write_as(const void* member) {
  return RecordValue<M>::write(*static_cast<const M*>(member));
}

template <class T, std::size_t I>
constexpr FieldOps field_ops() {
  constexpr const auto& f = field_at<T, I>;
  using M = member_at<T, I>;
  FieldOps o{f.key, f.flags.has(required), &member_of<T, I>, &read_as<M>, nullptr, nullptr, &write_as<M>};
  if constexpr (is_optional<M>) o.set_none = &set_none_as<M>;
  if constexpr (f.flags.has(skip_if_none)) {
    static_assert(is_optional<M>, "skip_if_none is for optional members");
    static_assert(!f.flags.has(skip_if_empty), "a field is skipped when none or when empty, not both");
    o.omit = &omit_none<M>;
  } else if constexpr (f.flags.has(skip_if_empty)) {
    static_assert(requires(const M& m) { m.empty(); }, "skip_if_empty is for lists and texts");
    o.omit = &omit_empty<M>;
  }
  return o;
}

template <class T, std::size_t... I>
constexpr std::array<FieldOps, sizeof...(I)> make_field_ops(std::index_sequence<I...>) {
  return {field_ops<T, I>()...};
}

template <class T>
inline constexpr auto field_table = make_field_ops<T>(
    std::make_index_sequence<std::remove_cvref_t<decltype(record_def<T>)>::size>{});

template <class T>
inline constexpr RecordOps record_ops{record_def<T>.name, field_table<T>, record_def<T>.refuses_unknown};

template <class T>
T default_record() {
  if constexpr (record_def<T>.make_default != nullptr)
    return record_def<T>.make_default();
  else
    return T{};
}

}  // namespace detail

template <Record T>
struct RecordValue<T> {
  static_assert(detail::keys_unique(record_def<T>), "a record lists a key twice");

  static Result<T> read(const boost::json::value& v) {
    T out = detail::default_record<T>();
    if (auto st = detail::read_fields(detail::record_ops<T>, v, &out); !st)
      return fail(std::move(st).error());
    return out;
  }
  static boost::json::value write(const T& r) { return detail::write_fields(detail::record_ops<T>, &r); }
};

// ---------------------------------------------------------------- entry points

// Reads T (a record, or any kind above such as a list of records) from a
// parsed value.
template <class T>
Result<T> read_record(const boost::json::value& v) {
  return RecordValue<T>::read(v);
}

namespace detail {
// Parses a document for reading into records: repeated keys are refused.
Result<boost::json::value> parse_record_text(std::string_view text);
}  // namespace detail

template <class T>
Result<T> read_record_text(std::string_view json_text) {
  auto v = detail::parse_record_text(json_text);
  if (!v) return fail(std::move(v).error());
  return read_record<T>(*v);
}

// The object shape, keys in declaration order.
template <class T>
boost::json::value write_record(const T& r) {
  return RecordValue<T>::write(r);
}

}  // namespace cvn
