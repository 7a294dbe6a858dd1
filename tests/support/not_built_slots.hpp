#pragma once
// The slots of a hook table that still hold their not-built default, as
// "<table>.<slot>", in declaration order.
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/pfr.hpp>

#include "common/not_built.hpp"

namespace cvn::test {

namespace detail {
template <class T>
struct IsFunction : std::false_type {};
template <class R, class... A>
struct IsFunction<std::function<R(A...)>> : std::true_type {};
}  // namespace detail

template <class Table>
void add_not_built_slots(std::vector<std::string>& out, std::string_view table_name, const Table& table) {
  boost::pfr::for_each_field(table, [&](const auto& field) {
    using Field = std::remove_cvref_t<decltype(field)>;
    if constexpr (detail::IsFunction<Field>::value) {
      if (const auto* slot = common::not_built_slot(field)) out.push_back(std::string(table_name) + "." + std::string(*slot));
    }
  });
}

}  // namespace cvn::test
