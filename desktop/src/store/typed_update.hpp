#pragma once
// Typed updates: a change to one key of the local area that depends on its
// current value runs read, conversion to a typed form, the caller's
// mutation, conversion back and the write under one holding of the local
// lock, so that no concurrent update is lost. Updates never reach the change
// channel; the "and_notify" forms tell the pages afterwards.
//
// A mutation runs under the store's lock: it must not call the store (debug
// builds abort when it does).
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "common/record.hpp"
#include "store/json_store.hpp"
#include "store/list_doc.hpp"
#include "store/record_ops.hpp"
#include "store/storage_commands.hpp"

namespace cvn::store {

// ---------------------------------------------------------------- value forms
// A form reads the stored value (null pointer when absent) into its typed
// form and writes the typed form back; reading never fails.

// The value itself; absent reads as null.
struct WholeValue {
  using type = boost::json::value;
  type read(const boost::json::value* v) const { return v ? *v : boost::json::value(); }
  boost::json::value write(type&& t) const { return std::move(t); }
};

// An object, or an empty object for anything else.
struct ObjectMap {
  using type = boost::json::object;
  type read(const boost::json::value* v) const { return v && v->is_object() ? v->get_object() : type(); }
  boost::json::value write(type&& t) const { return boost::json::value(std::move(t)); }
};

// An array of raw records, or an empty array for anything else.
struct RecordArray {
  using type = boost::json::array;
  type read(const boost::json::value* v) const { return v && v->is_array() ? v->get_array() : type(); }
  boost::json::value write(type&& t) const { return boost::json::value(std::move(t)); }
};

// The facts of the memory profile; written back as exactly
// {"facts": [...], "updatedAt": <the update's time>}.
struct MemoryProfileForm {
  std::uint64_t now_ms;
  using type = boost::json::array;
  type read(const boost::json::value* v) const { return v ? read_memory_facts(*v) : type(); }
  boost::json::value write(type&& t) const {
    boost::json::object o;
    o.emplace("facts", std::move(t));
    o.emplace("updatedAt", now_ms);
    return o;
  }
};

// A list document of records T (read as read_list_doc decides).
template <class T>
struct ListDocForm {
  using type = std::vector<T>;
  type read(const boost::json::value* v) const { return read_list_doc<T>(v); }
  boost::json::value write(type&& t) const { return build_list_doc(t); }
};

// One record; absent or unreadable gives `fallback`.
template <class T>
struct TypedRecordForm {
  T fallback{};
  using type = T;
  type read(const boost::json::value* v) const {
    if (!v) return fallback;
    auto r = read_record<T>(*v);
    return r ? std::move(*r) : fallback;
  }
  boost::json::value write(type&& t) const { return write_record(t); }
};

// ---------------------------------------------------------------- operations

// The change map: empty when the new value equals the stored one; an absent
// key always stores its result.
template <class Form, class Mutation>
boost::json::object update_local_key(JsonStore& store, std::string_view key, const Form& form, Mutation&& mutate) {
  return store.update_local_raw(key, [&](const boost::json::value* stored) -> std::optional<boost::json::value> {
    typename Form::type typed = form.read(stored);
    mutate(typed);
    return form.write(std::move(typed));
  });
}

// update_local_key, then "storage-changed" for area "local" after the lock
// is released (nothing for an empty change map).
template <class Form, class Mutation>
void write_local_key_and_notify(JsonStore& store, std::string_view key, const Form& form, Mutation&& mutate) {
  emit_storage_changed(store, "local", update_local_key(store, key, form, std::forward<Mutation>(mutate)));
}

// Several keys under one holding of the lock; the mutation sees an object of
// the listed keys (null for absent ones) and may change any of them. Absent
// keys left null are not created. The caller decides whether to announce.
inline boost::json::object update_local_keys(JsonStore& store, std::span<const std::string> keys,
                                             const std::function<void(boost::json::object&)>& mutate) {
  return store.update_local_keys_raw(keys, mutate);
}

// Runs the reader on the stored value (null pointer when absent) under the
// lock; nothing is written. The reader must not keep a reference.
template <class Reader>
auto read_local_key_with(const JsonStore& store, std::string_view key, Reader&& reader) {
  using R = std::invoke_result_t<Reader&, const boost::json::value*>;
  if constexpr (std::is_void_v<R>) {
    store.read_local_raw(key, reader);
  } else {
    std::optional<R> out;
    store.read_local_raw(key, [&](const boost::json::value* v) { out.emplace(reader(v)); });
    return std::move(*out);
  }
}

}  // namespace cvn::store
