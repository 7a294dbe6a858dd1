#pragma once
// The slots of a hook table that still hold their not-built default, and
// the set-up steps left empty, as "<table>.<slot>", in declaration order.
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/pfr.hpp>
#include <gtest/gtest.h>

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

// The steps of a table that a caller skips while they are empty (a module
// not in this build), named in declaration order. A table that gains a
// field fails here until its name is added.
template <class Table>
void add_empty_steps(std::vector<std::string>& out, std::string_view table_name, const Table& table,
                     std::initializer_list<std::string_view> names) {
  if (names.size() != boost::pfr::tuple_size_v<Table>) {
    ADD_FAILURE() << table_name << " has " << boost::pfr::tuple_size_v<Table> << " fields, " << names.size()
                  << " named";
    return;
  }
  boost::pfr::for_each_field(table, [&](const auto& field, std::size_t i) {
    using Field = std::remove_cvref_t<decltype(field)>;
    if constexpr (detail::IsFunction<Field>::value) {
      if (!field) out.push_back(std::string(table_name) + "." + std::string(names.begin()[i]));
    }
  });
}

}  // namespace cvn::test
