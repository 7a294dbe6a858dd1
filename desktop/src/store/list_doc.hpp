#pragma once
// List documents: a record list stored as one value of the store,
// {"version": 1, "items": [...]}. The earlier form, a bare array of records,
// is still read; so is the positional form [version, items].
#include <cstdint>
#include <string>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "common/record.hpp"
#include "common/result.hpp"

namespace cvn::store {

template <class T>
struct ListDoc {
  std::uint32_t version = 1;
  std::vector<T> items;
};

// Reads a ListDoc from its object form (a missing `version`, or the integer
// 0, reads as 1; other keys are ignored; every item strictly) or from its
// positional form [version or null, items] of exactly two elements.
template <class T>
Result<ListDoc<T>> list_doc_from_json(const boost::json::value& v) {
  ListDoc<T> doc;
  const boost::json::value* version = nullptr;
  const boost::json::value* items = nullptr;
  bool null_version_is_one = false;
  if (const auto* o = v.if_object()) {
    version = o->if_contains("version");
    items = o->if_contains("items");
  } else if (const auto* a = v.if_array()) {
    if (a->size() != 2) return fail(record_error::invalid_length(a->size(), "struct ListDoc with 2 elements"));
    version = &(*a)[0];
    items = &(*a)[1];
    null_version_is_one = true;
  } else {
    return fail(record_error::invalid_type(v, "struct ListDoc"));
  }
  const bool version_is_zero =
      version && ((version->is_int64() && version->get_int64() == 0) || (version->is_uint64() && version->get_uint64() == 0));
  if (version && !(null_version_is_one && version->is_null()) && !version_is_zero) {
    auto n = read_record<std::uint32_t>(*version);
    if (!n) return fail(n.error());
    doc.version = *n;
  }
  if (items) {
    auto list = read_record<std::vector<T>>(*items);
    if (!list) return fail(list.error());
    doc.items = std::move(*list);
  }
  return doc;
}

// The records of a stored value: a bare array gives every element that reads
// (the others are left out); an object is read as a ListDoc, and gives
// nothing when that fails; anything else (or no value) gives nothing.
template <class T>
std::vector<T> read_list_doc(const boost::json::value* stored) {
  std::vector<T> out;
  if (!stored) return out;
  if (const auto* a = stored->if_array()) {
    for (const auto& el : *a)
      if (auto r = read_record<T>(el)) out.push_back(std::move(*r));
    return out;
  }
  if (stored->is_object())
    if (auto doc = list_doc_from_json<T>(*stored)) out = std::move(doc->items);
  return out;
}

// {"version": 1, "items": [...]}, the records in list order.
template <class T>
boost::json::value build_list_doc(const std::vector<T>& items) {
  boost::json::array arr;
  arr.reserve(items.size());
  for (const auto& item : items) arr.push_back(write_record(item));
  boost::json::object o;
  o.emplace("version", 1);
  o.emplace("items", std::move(arr));
  return o;
}

}  // namespace cvn::store
