#pragma once
// Tagged enumerations of the plugin records: one JSON object whose tag key
// names the variant, the variant's own keys beside it. The writer puts the
// tag first; the reader finds it anywhere, or takes a JSON array holding the
// tag and then the variant's values by position.
//
// Each alternative is a record (cvn::record) with a static `tag`, its wire
// name; a variant without values is a record with no fields.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "common/record.hpp"
#include "common/result.hpp"

namespace cvn::plugins::tagged {

namespace detail {
template <class Var, class Alt>
Result<Var> read_alt(const boost::json::value& body) {
  auto r = read_record<Alt>(body);
  if (!r) return fail(std::move(r).error());
  return Var(std::in_place_type<Alt>, std::move(*r));
}
std::string enum_label(std::string_view enum_name);
}  // namespace detail

template <class... Alt>
Result<std::variant<Alt...>> read(const boost::json::value& v, std::string_view enum_name,
                                  std::string_view tag_key) {
  using Var = std::variant<Alt...>;
  static constexpr std::array<std::string_view, sizeof...(Alt)> names{Alt::tag...};
  const boost::json::value* tag = nullptr;
  const boost::json::value* body = &v;
  boost::json::value rest;
  if (const auto* o = v.if_object()) {
    tag = o->if_contains(tag_key);
    if (!tag) return fail(record_error::missing_field(tag_key));
  } else if (const auto* a = v.if_array()) {
    if (a->empty()) return fail(record_error::invalid_length(0, detail::enum_label(enum_name)));
    tag = &(*a)[0];
    rest = boost::json::array(a->begin() + 1, a->end());
    body = &rest;
  } else {
    return fail(record_error::invalid_type(v, detail::enum_label(enum_name)));
  }
  const auto* s = tag->if_string();
  if (!s) return fail(record_error::invalid_type(*tag, "variant identifier"));
  std::size_t index = 0;
  while (index < names.size() && names[index] != std::string_view(*s)) ++index;
  if (index == names.size()) return fail(record_error::unknown_variant(*s, names));
  using Fn = Result<Var> (*)(const boost::json::value&);
  static constexpr Fn readers[] = {&detail::read_alt<Var, Alt>...};
  return readers[index](*body);
}

template <class... Alt>
boost::json::value write(const std::variant<Alt...>& x, std::string_view tag_key) {
  return std::visit(
      [&](const auto& alt) {
        using A = std::decay_t<decltype(alt)>;
        boost::json::object o;
        o.emplace(tag_key, boost::json::string_view(A::tag));
        const auto body = write_record(alt);
        for (const auto& kv : body.get_object()) o.emplace(kv.key(), kv.value());
        return boost::json::value(std::move(o));
      },
      x);
}

}  // namespace cvn::plugins::tagged
