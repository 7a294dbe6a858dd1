#pragma once
// Records with variants told apart by a tag key that stands beside the
// variant's own fields in one object: {"action": "respond", "text": "hi"}.
// Each alternative is a record (fields declared with record()) carrying
// `static constexpr std::string_view tag`. Reading finds the tag key anywhere
// in the object and reads the other keys as that alternative's fields
// (unknown keys ignored); the positional form [tag, field values...] is read
// the same way. Writing gives the tag key first, then the fields in order.
#include <array>
#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>
#include <variant>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "common/record.hpp"
#include "common/result.hpp"

namespace cvn::cognitive {

// A value held behind a pointer, so that a record can hold a record of its
// own type (a proposed action inside an action). Copies share the immutable
// value; a default Boxed holds T{}.
template <class T>
class Boxed {
 public:
  Boxed() : p_(std::make_shared<const T>()) {}
  Boxed(T value) : p_(std::make_shared<const T>(std::move(value))) {}  // NOLINT: implicit on purpose
  const T& get() const { return *p_; }
  const T& operator*() const { return *p_; }
  const T* operator->() const { return p_.get(); }
  friend bool operator==(const Boxed& a, const Boxed& b) { return a.p_ == b.p_ || *a.p_ == *b.p_; }

 private:
  std::shared_ptr<const T> p_;
};

namespace detail {

template <class V>
struct TaggedAlternatives;
template <class... A>
struct TaggedAlternatives<std::variant<A...>> {
  static constexpr std::array<std::string_view, sizeof...(A)> tags{A::tag...};

  template <class Alt>
  static Result<std::variant<A...>> read_one(const boost::json::value& fields) {
    auto r = read_record<Alt>(fields);
    if (!r) return fail(std::move(r).error());
    return std::variant<A...>(std::in_place_type<Alt>, std::move(*r));
  }
  using Reader = Result<std::variant<A...>> (*)(const boost::json::value&);
  static constexpr std::array<Reader, sizeof...(A)> readers{&read_one<A>...};
};

}  // namespace detail

template <class V>
Result<V> read_tagged(const boost::json::value& v, std::string_view tag_key, std::string_view name) {
  using Alts = detail::TaggedAlternatives<V>;
  const boost::json::value* tag_value = nullptr;
  boost::json::value positional;  // the fields of the positional form, tag removed
  if (const auto* o = v.if_object()) {
    tag_value = o->if_contains(tag_key);
    if (!tag_value) return fail(record_error::missing_field(tag_key));
  } else if (const auto* a = v.if_array()) {
    if (a->empty()) return fail(record_error::invalid_length(0, std::string("internally tagged enum ") + std::string(name)));
    tag_value = &a->front();
    positional = boost::json::array(a->begin() + 1, a->end());
  } else {
    return fail(record_error::invalid_type(v, std::string("internally tagged enum ") + std::string(name)));
  }
  const auto* tag = tag_value->if_string();
  if (!tag) return fail(record_error::invalid_type(*tag_value, "variant identifier"));
  for (std::size_t i = 0; i < Alts::tags.size(); ++i)
    if (Alts::tags[i] == std::string_view(*tag)) return Alts::readers[i](v.is_object() ? v : positional);
  return fail(record_error::unknown_variant(std::string_view(*tag), Alts::tags));
}

template <class V>
boost::json::value write_tagged(const V& value, std::string_view tag_key) {
  boost::json::object out;
  std::visit(
      [&](const auto& alt) {
        using Alt = std::remove_cvref_t<decltype(alt)>;
        boost::json::value body = write_record(alt);
        out.reserve(body.as_object().size() + 1);
        out.emplace(tag_key, boost::json::string_view(Alt::tag));
        for (auto& kv : body.as_object()) out.emplace(kv.key(), std::move(kv.value()));
      },
      value);
  return out;
}

}  // namespace cvn::cognitive

namespace cvn {
template <class T>
struct RecordValue<cognitive::Boxed<T>> {
  static Result<cognitive::Boxed<T>> read(const boost::json::value& v) {
    auto r = RecordValue<T>::read(v);
    if (!r) return fail(std::move(r).error());
    return cognitive::Boxed<T>(std::move(*r));
  }
  static boost::json::value write(const cognitive::Boxed<T>& b) { return RecordValue<T>::write(*b); }
};
}  // namespace cvn
