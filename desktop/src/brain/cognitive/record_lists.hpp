#pragma once
// Record lists kept as list documents in the store: the lenient reader, the
// oldest-first trimming to a limit, and merging by id. Shared by the company
// and cognitive lists.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "common/record.hpp"
#include "store/list_doc.hpp"

namespace cvn::cognitive {

// The records of a stored list value. A bare array and the `items` of a list
// document ({"version", "items"}; a missing or 0 version counts as 1) are
// read element by element: an element that does not read is left out and the
// others keep their order, so one damaged record never costs the rest of the
// list. A document with a bad version or without an `items` array, and any
// other value (or none), give the empty list.
template <class T>
std::vector<T> read_record_list(const boost::json::value* stored) {
  std::vector<T> out;
  if (!stored) return out;
  const boost::json::array* items = stored->if_array();
  if (const auto* o = stored->if_object()) {
    if (const auto* version = o->if_contains("version")) {
      const bool zero = (version->is_int64() && version->get_int64() == 0) ||
                        (version->is_uint64() && version->get_uint64() == 0);
      if (!zero && !read_record<std::uint32_t>(*version)) return out;
    }
    const auto* list = o->if_contains("items");
    items = list ? list->if_array() : nullptr;
  }
  if (!items) return out;
  out.reserve(items->size());
  for (const auto& el : *items)
    if (auto r = read_record<T>(el)) out.push_back(std::move(*r));
  return out;
}

// Trims a list to `limit`: at most `limit` items are returned unchanged;
// otherwise the list is sorted by `key` (oldest first, stable) and, walking
// from the oldest, items for which `droppable` holds are removed until the
// excess is gone. Protected items stay, so the result can exceed the limit.
template <class T, class Key, class Droppable>
std::vector<T> prune_oldest(std::vector<T> items, std::size_t limit, Key key, Droppable droppable) {
  if (items.size() <= limit) return items;
  std::stable_sort(items.begin(), items.end(), [&](const T& a, const T& b) { return key(a) < key(b); });
  std::size_t excess = items.size() - limit;
  std::vector<T> out;
  out.reserve(limit);
  for (auto& item : items) {
    if (excess > 0 && droppable(item)) {
      --excess;
      continue;
    }
    out.push_back(std::move(item));
  }
  return out;
}

// Each incoming record replaces the first record of `list` with the same
// `id`, in its place, or is appended.
template <class T>
void upsert_by_id(std::vector<T>& list, std::vector<T> incoming) {
  for (auto& item : incoming) {
    auto it = std::find_if(list.begin(), list.end(), [&](const T& x) { return x.id == item.id; });
    if (it != list.end())
      *it = std::move(item);
    else
      list.push_back(std::move(item));
  }
}

template <class T>
bool contains_id(const std::vector<T>& list, const std::string& id) {
  return std::any_of(list.begin(), list.end(), [&](const T& x) { return x.id == id; });
}

// The value form of a typed store update for a record list: read leniently,
// written as a list document after `limit` has trimmed it.
template <class T, class Limit>
struct LimitedListForm {
  Limit limit;
  using type = std::vector<T>;
  type read(const boost::json::value* v) const { return read_record_list<T>(v); }
  boost::json::value write(type&& t) const { return store::build_list_doc(limit(std::move(t))); }
};

template <class T, class Limit>
LimitedListForm<T, Limit> limited_list_form(Limit limit) {
  return {std::move(limit)};
}

}  // namespace cvn::cognitive
