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

#include "brain/plugins/tagged_record.hpp"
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

struct ProbeNotChecked {
  static constexpr std::string_view tag = "not_checked";
  static constexpr auto record() { return cvn::record<ProbeNotChecked>("variant ProbeState::NotChecked"); }
};
struct ProbeLive {
  static constexpr std::string_view tag = "live";
  std::string protocol;
  std::uint32_t tools = 0;
  std::int64_t at = 0;
  static constexpr auto record() {
    return cvn::record<ProbeLive>("variant ProbeState::Live", field("protocol", &ProbeLive::protocol, required),
                                  field("tools", &ProbeLive::tools, required), field("at", &ProbeLive::at, required));
  }
};
struct ProbeNeedsSignIn {
  static constexpr std::string_view tag = "needs_sign_in";
  std::int64_t at = 0;
  static constexpr auto record() {
    return cvn::record<ProbeNeedsSignIn>("variant ProbeState::NeedsSignIn", field("at", &ProbeNeedsSignIn::at, required));
  }
};
struct ProbeDead {
  static constexpr std::string_view tag = "dead";
  std::string reason;
  std::int64_t at = 0;
  static constexpr auto record() {
    return cvn::record<ProbeDead>("variant ProbeState::Dead", field("reason", &ProbeDead::reason, required),
                                  field("at", &ProbeDead::at, required));
  }
};

struct AuthNotNeeded {
  static constexpr std::string_view tag = "not_needed";
  static constexpr auto record() { return cvn::record<AuthNotNeeded>("variant AuthState::NotNeeded"); }
};
struct AuthConnected {
  static constexpr std::string_view tag = "connected";
  std::string account_label;
  std::optional<std::int64_t> expires_at;
  static constexpr auto record() {
    return cvn::record<AuthConnected>("variant AuthState::Connected",
                                      field("accountLabel", &AuthConnected::account_label, required),
                                      field("expiresAt", &AuthConnected::expires_at));
  }
};
struct AuthNeedsReconnect {
  static constexpr std::string_view tag = "needs_reconnect";
  std::string reason;
  static constexpr auto record() {
    return cvn::record<AuthNeedsReconnect>("variant AuthState::NeedsReconnect",
                                           field("reason", &AuthNeedsReconnect::reason, required));
  }
};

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
  return parse_plugin_category(std::string_view(*s));
}

PluginCategory parse_plugin_category(std::string_view text) {
  return from_string<PluginCategory>(text).value_or(PluginCategory::other);
}

std::string_view plugin_category_name(PluginCategory c) { return to_string(c); }

std::optional<bj::object> tool_hints_to_annotations(const ToolHints& hints) {
  if (!hints.read_only && !hints.destructive) return std::nullopt;
  bj::object o;
  if (hints.read_only) o["readOnlyHint"] = *hints.read_only;
  if (hints.destructive) o["destructiveHint"] = *hints.destructive;
  return o;
}

bool compare_catalog_items(const PluginCatalogItem& a, const PluginCatalogItem& b) {
  if (a.rank != b.rank) return a.rank > b.rank;
  if (a.name != b.name) return a.name < b.name;
  return a.id < b.id;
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

Result<AuthState> RecordValue<AuthState>::read(const bj::value& v) {
  auto r = tagged::read<AuthNotNeeded, AuthConnected, AuthNeedsReconnect>(v, "AuthState", "state");
  if (!r) return fail(std::move(r).error());
  AuthState a;
  if (const auto* c = std::get_if<AuthConnected>(&*r)) {
    a.state = AuthState::Kind::connected;
    a.account_label = c->account_label;
    a.expires_at = c->expires_at;
  } else if (const auto* n = std::get_if<AuthNeedsReconnect>(&*r)) {
    a.state = AuthState::Kind::needs_reconnect;
    a.reason = n->reason;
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
  auto r = tagged::read<ProbeNotChecked, ProbeLive, ProbeNeedsSignIn, ProbeDead>(v, "ProbeState", "state");
  if (!r) return fail(std::move(r).error());
  ProbeState p;
  if (const auto* l = std::get_if<ProbeLive>(&*r)) {
    p.state = ProbeState::Kind::live;
    p.protocol = l->protocol;
    p.tools = l->tools;
    p.at = l->at;
  } else if (const auto* n = std::get_if<ProbeNeedsSignIn>(&*r)) {
    p.state = ProbeState::Kind::needs_sign_in;
    p.at = n->at;
  } else if (const auto* d = std::get_if<ProbeDead>(&*r)) {
    p.state = ProbeState::Kind::dead;
    p.reason = d->reason;
    p.at = d->at;
  }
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
