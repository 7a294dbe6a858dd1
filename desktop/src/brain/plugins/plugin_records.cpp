#include "brain/plugins/plugin_records.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <set>
#include <span>
#include <type_traits>
#include <utility>

#include <boost/json/basic_parser_impl.hpp>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "common/json.hpp"
#include "common/text.hpp"
#include "store/plugin_files.hpp"

namespace cvn::plugins {
namespace bj = boost::json;

namespace {

// ---- repeated keys
//
// A key given twice refuses a document only where a record defines it: a
// record's own field (or a variant's tag and fields). Anywhere else (a key
// no record knows, a map's entry, the inside of a free value such as an
// input schema or a transport's headers) the last value stands.

// One step from a value into its child: an object's key or an array's position.
struct PathStep {
  std::string key;
  std::size_t index = 0;
  bool is_index = false;
};

struct RepeatedKey {
  std::vector<PathStep> path;  // to the object that holds the key twice
  std::string key;
};

// Every repeat in the text, in text order, with where it sits.
class RepeatFinder {
 public:
  static constexpr std::size_t max_object_size = bj::object::max_size();
  static constexpr std::size_t max_array_size = bj::array::max_size();
  static constexpr std::size_t max_key_size = bj::string::max_size();
  static constexpr std::size_t max_string_size = bj::string::max_size();

  std::vector<RepeatedKey> repeats;

  bool on_document_begin(bj::error_code&) { return true; }
  bool on_document_end(bj::error_code&) { return true; }
  bool on_object_begin(bj::error_code&) {
    frames_.push_back(Frame{});
    return true;
  }
  bool on_object_end(std::size_t, bj::error_code&) { return close_frame(); }
  bool on_array_begin(bj::error_code&) {
    frames_.push_back(Frame{.array = true});
    return true;
  }
  bool on_array_end(std::size_t, bj::error_code&) { return close_frame(); }
  bool on_key_part(bj::string_view s, std::size_t, bj::error_code&) {
    key_.append(s.data(), s.size());
    return true;
  }
  bool on_key(bj::string_view s, std::size_t, bj::error_code&) {
    key_.append(s.data(), s.size());
    auto& f = frames_.back();
    if (!f.keys.insert(key_).second) repeats.push_back(RepeatedKey{path_to_top(), key_});
    f.key = std::move(key_);
    key_.clear();
    return true;
  }
  bool on_string_part(bj::string_view, std::size_t, bj::error_code&) { return true; }
  bool on_string(bj::string_view, std::size_t, bj::error_code&) { return element_done(); }
  bool on_number_part(bj::string_view, bj::error_code&) { return true; }
  bool on_int64(std::int64_t, bj::string_view, bj::error_code&) { return element_done(); }
  bool on_uint64(std::uint64_t, bj::string_view, bj::error_code&) { return element_done(); }
  bool on_double(double, bj::string_view, bj::error_code&) { return element_done(); }
  bool on_bool(bool, bj::error_code&) { return element_done(); }
  bool on_null(bj::error_code&) { return element_done(); }
  bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
  bool on_comment(bj::string_view, bj::error_code&) { return true; }

 private:
  struct Frame {
    bool array = false;
    std::size_t done = 0;  // an array's finished elements
    std::string key;       // an object's current key
    std::set<std::string> keys;
  };

  bool element_done() {
    if (!frames_.empty() && frames_.back().array) ++frames_.back().done;
    return true;
  }
  bool close_frame() {
    frames_.pop_back();
    return element_done();
  }
  std::vector<PathStep> path_to_top() const {
    std::vector<PathStep> path;
    for (std::size_t i = 0; i + 1 < frames_.size(); ++i) {
      const auto& f = frames_[i];
      path.push_back(f.array ? PathStep{.index = f.done, .is_index = true} : PathStep{.key = f.key});
    }
    return path;
  }

  std::vector<Frame> frames_;
  std::string key_;
};

std::vector<RepeatedKey> find_repeated_keys(std::string_view text) {
  bj::parse_options po;
  po.max_depth = 128;  // as deep as the document parser reads
  bj::basic_parser<RepeatFinder> p(po);
  bj::error_code ec;
  p.write_some(false, text.data(), text.size(), ec);
  return std::move(p.handler().repeats);
}

template <class M>
inline constexpr bool is_list = false;
template <class X>
inline constexpr bool is_list<std::vector<X>> = true;
template <class X>
inline constexpr bool is_list<std::set<X>> = true;
template <class M>
inline constexpr bool is_text_map = false;
template <class X>
inline constexpr bool is_text_map<std::map<std::string, X>> = true;

bool one_of(std::string_view key, std::initializer_list<std::string_view> keys) {
  return std::ranges::find(keys, key) != keys.end();
}

using Path = std::span<const PathStep>;

template <class M>
bool defines_key(Path path, std::string_view key);

template <class T, std::size_t... I>
bool record_defines_key(Path path, std::string_view key, std::index_sequence<I...>) {
  if (path.empty()) return ((detail::field_at<T, I>.key == key) || ...);
  const PathStep& step = path.front();
  bool out = false;
  // The field the step names: by key in the object shape, by position in the array shape.
  (void)(((step.is_index ? step.index == I : detail::field_at<T, I>.key == step.key) &&
          (out = defines_key<detail::member_at<T, I>>(path.subspan(1), key), true)) ||
         ...);
  return out;
}

// Whether the object at `path` inside a value read as M is a record that
// defines `key`.
template <class M>
bool defines_key(Path path, std::string_view key) {
  if constexpr (Record<M>) {
    constexpr std::size_t n = std::remove_cvref_t<decltype(record_def<M>)>::size;
    return record_defines_key<M>(path, key, std::make_index_sequence<n>{});
  } else if constexpr (detail::is_optional<M>) {
    return defines_key<typename M::value_type>(path, key);
  } else if constexpr (is_list<M>) {
    return !path.empty() && path.front().is_index && defines_key<typename M::value_type>(path.subspan(1), key);
  } else if constexpr (is_text_map<M>) {
    return !path.empty() && !path.front().is_index && defines_key<typename M::mapped_type>(path.subspan(1), key);
  } else if constexpr (std::is_same_v<M, AuthState>) {
    return path.empty() && one_of(key, {"state", "accountLabel", "expiresAt", "reason"});
  } else if constexpr (std::is_same_v<M, ProbeState>) {
    return path.empty() && one_of(key, {"state", "protocol", "tools", "at", "reason"});
  } else if constexpr (std::is_same_v<M, PluginTransport>) {
    return path.empty() && key == "kind";
  } else if constexpr (std::is_same_v<M, PluginAuthSpec>) {
    return path.empty() && key == "type";
  } else {
    return false;  // texts, numbers, enumerations and free values
  }
}

template <class T>
Result<bj::value> parse_plugin_text(std::string_view text) {
  for (const auto& r : find_repeated_keys(text))
    if (defines_key<T>(r.path, r.key)) return fail("duplicate field `" + r.key + "`");
  return json::parse(text);
}

template <class T>
Result<T> read_text(std::string_view text) {
  auto v = parse_plugin_text<T>(text);
  if (!v) return fail(std::move(v).error());
  return read_record<T>(*v);
}

const bj::object* tagged_object(const bj::value& v, std::string_view tag, Result<void>& err,
                                std::span<const std::string_view> names) {
  const auto* o = v.if_object();
  if (!o) {
    err = fail(record_error::invalid_type(v, "a map"));
    return nullptr;
  }
  const auto* t = o->if_contains(tag);
  if (!t) {
    err = fail(record_error::missing_field(tag));
    return nullptr;
  }
  const auto* s = t->if_string();
  if (!s) {
    err = fail(record_error::invalid_type(*t, "a string"));
    return nullptr;
  }
  if (std::ranges::find(names, std::string_view(*s)) == names.end()) {
    err = fail(record_error::unknown_variant(*s, names));
    return nullptr;
  }
  return o;
}

// A further key of a tagged variant, required.
template <class M>
Status take(const bj::object& o, std::string_view key, M& out) {
  const auto* v = o.if_contains(key);
  if (!v) return fail(record_error::missing_field(key));
  auto r = RecordValue<M>::read(*v);
  if (!r) return fail(std::move(r).error());
  out = std::move(*r);
  return {};
}

constexpr std::array<std::string_view, 5> transport_kinds{"http", "stdio", "open_api", "cloud", "gateway"};
constexpr std::array<std::string_view, 5> auth_types{"none", "gateway", "api_key", "cloud", "oauth"};
constexpr std::array<std::string_view, 3> auth_states{"not_needed", "connected", "needs_reconnect"};
constexpr std::array<std::string_view, 4> probe_states{"not_checked", "live", "needs_sign_in", "dead"};

}  // namespace

Result<PluginPermission> read_plugin_permission(const bj::value& v) {
  const auto* s = v.if_string();
  if (!s) return fail(record_error::invalid_type(v, "a string"));
  const std::string t = common::trim_unicode(std::string_view(*s), common::InvalidBytes::keep);
  if (t == "ask" || t == "ask_always") return PluginPermission::ask_always;
  if (t == "off" || t == "deny" || t == "disabled") return PluginPermission::disabled;
  return PluginPermission::allow_reads;
}

Result<PluginCategory> read_plugin_category(const bj::value& v) {
  const auto* s = v.if_string();
  if (!s) return fail(record_error::invalid_type(v, "a string"));
  return from_string<PluginCategory>(std::string_view(*s)).value_or(PluginCategory::other);
}

std::filesystem::path plugins_folder(const std::filesystem::path& data_folder) { return data_folder / "plugins"; }

Result<PluginsDoc> read_plugins_doc(std::string_view text) {
  auto doc = read_text<PluginsDoc>(text);
  if (doc && doc->schema == 0) doc->schema = 1;
  return doc;
}

Result<ToolsDoc> read_tools_doc(std::string_view text) {
  auto doc = read_text<ToolsDoc>(text);
  if (doc && doc->schema == 0) doc->schema = 1;
  return doc;
}

Result<std::vector<PluginCatalogItem>> read_catalog_file(std::string_view text) {
  return read_text<std::vector<PluginCatalogItem>>(text);
}

bool save_plugins_doc(const std::filesystem::path& folder, const PluginsDoc& doc) {
  return store::write_plugin_file(folder, plugins_file, plugins_backup, write_record(doc));
}

bool save_tools_doc(const std::filesystem::path& folder, const ToolsDoc& doc) {
  return store::write_plugin_file(folder, tools_file, tools_backup, write_record(doc));
}

bool save_catalog_file(const std::filesystem::path& folder, const std::vector<PluginCatalogItem>& items) {
  return store::write_plugin_file(folder, catalog_file, catalog_backup, write_record(items));
}

}  // namespace cvn::plugins

namespace cvn {
namespace bj = boost::json;
using namespace cvn::plugins;

Result<PluginPermission> RecordValue<PluginPermission>::read(const bj::value& v) {
  return read_plugin_permission(v);
}
bj::value RecordValue<PluginPermission>::write(PluginPermission p) { return bj::string_view(to_string(p)); }

Result<PluginCategory> RecordValue<PluginCategory>::read(const bj::value& v) { return read_plugin_category(v); }
bj::value RecordValue<PluginCategory>::write(PluginCategory c) { return bj::string_view(to_string(c)); }

Result<PluginTransport> RecordValue<PluginTransport>::read(const bj::value& v) {
  Result<void> err;
  if (!tagged_object(v, "kind", err, transport_kinds)) return fail(std::move(err).error());
  return PluginTransport{v};
}
bj::value RecordValue<PluginTransport>::write(const PluginTransport& t) { return t.value; }

Result<PluginAuthSpec> RecordValue<PluginAuthSpec>::read(const bj::value& v) {
  Result<void> err;
  if (!tagged_object(v, "type", err, auth_types)) return fail(std::move(err).error());
  return PluginAuthSpec{v};
}
bj::value RecordValue<PluginAuthSpec>::write(const PluginAuthSpec& a) { return a.value; }

Result<AuthState> RecordValue<AuthState>::read(const bj::value& v) {
  Result<void> err;
  const auto* o = tagged_object(v, "state", err, auth_states);
  if (!o) return fail(std::move(err).error());
  AuthState a;
  const std::string_view state = o->at("state").get_string();
  if (state == "connected") {
    a.state = AuthState::Kind::connected;
    if (auto st = take(*o, "accountLabel", a.account_label); !st) return fail(std::move(st).error());
    if (const auto* e = o->if_contains("expiresAt")) {
      auto r = RecordValue<std::optional<std::int64_t>>::read(*e);
      if (!r) return fail(std::move(r).error());
      a.expires_at = *r;
    }
  } else if (state == "needs_reconnect") {
    a.state = AuthState::Kind::needs_reconnect;
    if (auto st = take(*o, "reason", a.reason); !st) return fail(std::move(st).error());
  }
  return a;
}
bj::value RecordValue<AuthState>::write(const AuthState& a) {
  bj::object o;
  switch (a.state) {
    case AuthState::Kind::not_needed: o["state"] = "not_needed"; break;
    case AuthState::Kind::connected:
      o["state"] = "connected";
      o["accountLabel"] = a.account_label;
      o["expiresAt"] = RecordValue<std::optional<std::int64_t>>::write(a.expires_at);
      break;
    case AuthState::Kind::needs_reconnect:
      o["state"] = "needs_reconnect";
      o["reason"] = a.reason;
      break;
  }
  return o;
}

Result<ProbeState> RecordValue<ProbeState>::read(const bj::value& v) {
  Result<void> err;
  const auto* o = tagged_object(v, "state", err, probe_states);
  if (!o) return fail(std::move(err).error());
  ProbeState p;
  const std::string_view state = o->at("state").get_string();
  Status st;
  if (state == "live") {
    p.state = ProbeState::Kind::live;
    st = take(*o, "protocol", p.protocol);
    if (st) st = take(*o, "tools", p.tools);
    if (st) st = take(*o, "at", p.at);
  } else if (state == "needs_sign_in") {
    p.state = ProbeState::Kind::needs_sign_in;
    st = take(*o, "at", p.at);
  } else if (state == "dead") {
    p.state = ProbeState::Kind::dead;
    st = take(*o, "reason", p.reason);
    if (st) st = take(*o, "at", p.at);
  }
  if (!st) return fail(std::move(st).error());
  return p;
}
bj::value RecordValue<ProbeState>::write(const ProbeState& p) {
  bj::object o;
  switch (p.state) {
    case ProbeState::Kind::not_checked: o["state"] = "not_checked"; break;
    case ProbeState::Kind::live:
      o["state"] = "live";
      o["protocol"] = p.protocol;
      o["tools"] = p.tools;
      o["at"] = p.at;
      break;
    case ProbeState::Kind::needs_sign_in:
      o["state"] = "needs_sign_in";
      o["at"] = p.at;
      break;
    case ProbeState::Kind::dead:
      o["state"] = "dead";
      o["reason"] = p.reason;
      o["at"] = p.at;
      break;
  }
  return o;
}

}  // namespace cvn
