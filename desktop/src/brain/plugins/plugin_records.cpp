#include "brain/plugins/plugin_records.hpp"

#include <algorithm>
#include <array>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "common/json.hpp"
#include "common/text.hpp"
#include "store/plugin_files.hpp"

namespace cvn::plugins {
namespace bj = boost::json;

namespace {

// Every key a plugin record defines. A repeated key refuses a document only
// when it is one of these; a repeated key no record knows is skipped with
// its value, like any unknown key.
constexpr std::string_view defined_keys[] = {
    "schema", "revision", "bindings", "customItems", "chat", "catalog", "migratedV4At", "id", "prefix",
    "catalogId", "displayName", "enabled", "permission", "toolRules", "grantedAgentIds", "transport", "auth",
    "launchSig", "reviewedBy", "runsOn", "price", "siteConnectorId", "callTimeoutMs", "createdAt", "updatedAt",
    "on", "off", "state", "accountLabel", "expiresAt", "reason", "credits", "slug", "name", "publisher",
    "category", "summary", "keywords", "trust", "probe", "reviewedReads", "docsUrl", "rank", "en", "de", "ar",
    "protocol", "tools", "at", "syncedAt", "etag", "counts", "pass", "completeAt", "curated", "registry",
    "gateway", "custom", "full", "since", "cursor", "startedAt", "ecosystem", "version", "packagesSeen",
    "toolsHash", "fetchedAt", "routed", "title", "description", "inputSchema", "schemaTruncated"};
constexpr std::string_view more_defined_keys[] = {
    "hints", "class", "card", "cardTokens", "schemaSha", "review", "readOnly", "destructive", "idempotent",
    "openWorld"};

bool is_defined_key(std::string_view key) {
  return std::ranges::find(defined_keys, key) != std::end(defined_keys) ||
         std::ranges::find(more_defined_keys, key) != std::end(more_defined_keys);
}

Result<bj::value> parse_plugin_text(std::string_view text) {
  auto strict = json::parse(text, {.refuse_duplicate_keys = true});
  if (strict) return strict;
  const std::string& err = strict.error();
  constexpr std::string_view dup = "duplicate field `";
  if (!err.starts_with(dup) || err.size() <= dup.size()) return strict;
  const std::string key = err.substr(dup.size(), err.size() - dup.size() - 1);
  if (is_defined_key(key)) return strict;
  return json::parse(text);
}

template <class T>
Result<T> read_text(std::string_view text) {
  auto v = parse_plugin_text(text);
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
