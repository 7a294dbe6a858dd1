#include "brain/plugins/plugin_records.hpp"

#include <algorithm>
#include <array>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "brain/plugins/tagged_record.hpp"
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
