#pragma once
// The plugin hub's stored records: the bindings document (plugins.json), the
// catalogue entries (plugin-catalog.json and the bindings document's custom
// items) and the tool cache (plugin-tools.json). Reading is strict about
// the keys each record defines and skips keys it does not; writing is
// compact, keys in declaration order, maps and sets sorted.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "brain/plugins/plugin_transport.hpp"
#include "common/record.hpp"
#include "common/result.hpp"

namespace cvn::plugins {

inline constexpr std::string_view plugins_file = "plugins.json";
inline constexpr std::string_view plugins_backup = "plugins.json.bak";
inline constexpr std::string_view tools_file = "plugin-tools.json";
inline constexpr std::string_view tools_backup = "plugin-tools.json.bak";
inline constexpr std::string_view catalog_file = "plugin-catalog.json";
inline constexpr std::string_view catalog_backup = "plugin-catalog.json.bak";

// ---------------------------------------------------------------- enumerations

enum class PluginPermission { allow_reads, ask_always, disabled };
constexpr auto record_enum(PluginPermission) {
  return enum_names<PluginPermission>({{PluginPermission::allow_reads, "allow_reads"},
                                       {PluginPermission::ask_always, "ask_always"},
                                       {PluginPermission::disabled, "disabled"}});
}
// Lenient: trimmed, "ask"/"ask_always", "off"/"deny"/"disabled", anything
// else allow_reads. Fails only on a value that is not a string.
Result<PluginPermission> read_plugin_permission(const boost::json::value& v);

enum class ToolRule { auto_, ask, off };
constexpr auto record_enum(ToolRule) {
  return enum_names<ToolRule>({{ToolRule::auto_, "auto"}, {ToolRule::ask, "ask"}, {ToolRule::off, "off"}});
}

enum class RunsOn { device, site };
constexpr auto record_enum(RunsOn) {
  return enum_names<RunsOn>({{RunsOn::device, "device"}, {RunsOn::site, "site"}});
}

enum class ReviewSource { local, migration };
constexpr auto record_enum(ReviewSource) {
  return enum_names<ReviewSource>({{ReviewSource::local, "local"}, {ReviewSource::migration, "migration"}});
}

enum class PluginCategory {
  dev_git, google_workspace, productivity, crm_sales, data_cloud, search_scrape, finance, media_design, other
};
constexpr auto record_enum(PluginCategory) {
  return enum_names<PluginCategory>({{PluginCategory::dev_git, "dev_git"},
                                     {PluginCategory::google_workspace, "google_workspace"},
                                     {PluginCategory::productivity, "productivity"},
                                     {PluginCategory::crm_sales, "crm_sales"},
                                     {PluginCategory::data_cloud, "data_cloud"},
                                     {PluginCategory::search_scrape, "search_scrape"},
                                     {PluginCategory::finance, "finance"},
                                     {PluginCategory::media_design, "media_design"},
                                     {PluginCategory::other, "other"}});
}
// Exact comparison; any other string gives `other`. Fails only on a value
// that is not a string.
Result<PluginCategory> read_plugin_category(const boost::json::value& v);
// The same lenient reading of a text: an exact name of the list, else `other`.
PluginCategory parse_plugin_category(std::string_view text);
std::string_view plugin_category_name(PluginCategory c);

enum class CatalogTrust { curated, registry, gateway, custom };
constexpr auto record_enum(CatalogTrust) {
  return enum_names<CatalogTrust>({{CatalogTrust::curated, "curated"},
                                   {CatalogTrust::registry, "registry"},
                                   {CatalogTrust::gateway, "gateway"},
                                   {CatalogTrust::custom, "custom"}});
}

enum class ToolClass { read, write, destructive };
constexpr auto record_enum(ToolClass) {
  return enum_names<ToolClass>(
      {{ToolClass::read, "read"}, {ToolClass::write, "write"}, {ToolClass::destructive, "destructive"}});
}

enum class ToolReview { accepted, new_, changed };
constexpr auto record_enum(ToolReview) {
  return enum_names<ToolReview>(
      {{ToolReview::accepted, "accepted"}, {ToolReview::new_, "new"}, {ToolReview::changed, "changed"}});
}

// ---------------------------------------------------------------- small records

struct CallPrice {
  std::uint32_t credits = 0;
  static constexpr auto record() { return cvn::record<CallPrice>("CallPrice", field("credits", &CallPrice::credits, required)); }
};

struct AuthState {
  enum class Kind { not_needed, connected, needs_reconnect };
  Kind state = Kind::not_needed;
  std::string account_label;            // connected
  std::optional<std::int64_t> expires_at;  // connected
  std::string reason;                   // needs_reconnect
};

struct ProbeState {
  enum class Kind { not_checked, live, needs_sign_in, dead };
  Kind state = Kind::not_checked;
  std::string protocol;   // live
  std::uint32_t tools = 0;  // live
  std::string reason;     // dead
  std::int64_t at = 0;    // live, needs_sign_in, dead
};

struct Keywords {
  std::vector<std::string> en;
  std::vector<std::string> de;
  std::vector<std::string> ar;
  static constexpr auto record() {
    return cvn::record<Keywords>("Keywords", field("en", &Keywords::en), field("de", &Keywords::de),
                                 field("ar", &Keywords::ar));
  }
};

// ---------------------------------------------------------------- catalogue

struct PluginCatalogItem {
  std::string id;
  std::string slug;
  std::string name;
  std::string publisher;
  PluginCategory category = PluginCategory::other;
  Localized summary;
  Keywords keywords;
  PluginTransport transport;
  PluginAuthSpec auth;
  CatalogTrust trust = CatalogTrust::custom;
  RunsOn runs_on = RunsOn::device;
  ProbeState probe;
  std::vector<std::string> reviewed_reads;
  std::optional<CallPrice> price;
  std::optional<std::string> docs_url;
  std::optional<std::uint32_t> call_timeout_ms;
  std::uint32_t rank = 0;
  std::int64_t updated_at = 0;
  static constexpr auto record() {
    using I = PluginCatalogItem;
    return cvn::record<I>("PluginCatalogItem", field("id", &I::id, required), field("slug", &I::slug, required),
                          field("name", &I::name, required), field("publisher", &I::publisher, required),
                          field("category", &I::category, required), field("summary", &I::summary, required),
                          field("keywords", &I::keywords), field("transport", &I::transport, required),
                          field("auth", &I::auth, required), field("trust", &I::trust, required),
                          field("runsOn", &I::runs_on), field("probe", &I::probe),
                          field("reviewedReads", &I::reviewed_reads, skip_if_empty),
                          field("price", &I::price, skip_if_none), field("docsUrl", &I::docs_url, skip_if_none),
                          field("callTimeoutMs", &I::call_timeout_ms, skip_if_none), field("rank", &I::rank),
                          field("updatedAt", &I::updated_at, required));
  }
};

struct SourceCounts {
  std::uint32_t curated = 0;
  std::uint32_t registry = 0;
  std::uint32_t gateway = 0;
  std::uint32_t custom = 0;
  static constexpr auto record() {
    using S = SourceCounts;
    return cvn::record<S>("SourceCounts", field("curated", &S::curated, required),
                          field("registry", &S::registry, required), field("gateway", &S::gateway, required),
                          field("custom", &S::custom, required));
  }
};

struct SyncPass {
  bool full = false;
  std::optional<std::string> since;
  std::optional<std::string> cursor;
  std::int64_t started_at = 0;
  static constexpr auto record() {
    return cvn::record<SyncPass>("SyncPass", field("full", &SyncPass::full, required),
                                 field("since", &SyncPass::since, skip_if_none),
                                 field("cursor", &SyncPass::cursor, skip_if_none),
                                 field("startedAt", &SyncPass::started_at, required));
  }
};

struct CatalogMeta {
  std::optional<std::int64_t> synced_at;
  std::optional<std::string> etag;
  SourceCounts counts;
  std::optional<SyncPass> pass;
  std::optional<std::int64_t> complete_at;
  static constexpr auto record() {
    using C = CatalogMeta;
    return cvn::record<C>("CatalogMeta", field("syncedAt", &C::synced_at), field("etag", &C::etag),
                          field("counts", &C::counts), field("pass", &C::pass, skip_if_none),
                          field("completeAt", &C::complete_at, skip_if_none));
  }
};

// ---------------------------------------------------------------- bindings

struct UserPluginBinding {
  std::string id;
  std::string prefix;
  std::string catalog_id;
  std::string display_name;
  bool enabled = false;
  PluginPermission permission = PluginPermission::allow_reads;
  std::map<std::string, ToolRule> tool_rules;
  std::vector<std::string> granted_agent_ids;
  PluginTransport transport;
  AuthState auth;
  std::optional<std::string> launch_sig;
  std::optional<ReviewSource> reviewed_by;
  RunsOn runs_on = RunsOn::device;
  std::optional<CallPrice> price;
  std::optional<std::string> site_connector_id;
  std::uint32_t call_timeout_ms = 30000;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  static constexpr auto record() {
    using B = UserPluginBinding;
    return cvn::record<B>(
        "UserPluginBinding", field("id", &B::id, required), field("prefix", &B::prefix, required),
        field("catalogId", &B::catalog_id, required), field("displayName", &B::display_name, required),
        field("enabled", &B::enabled, required), field("permission", &B::permission),
        field("toolRules", &B::tool_rules, skip_if_empty),
        field("grantedAgentIds", &B::granted_agent_ids, skip_if_empty),
        field("transport", &B::transport, required), field("auth", &B::auth),
        field("launchSig", &B::launch_sig, skip_if_none), field("reviewedBy", &B::reviewed_by, skip_if_none),
        field("runsOn", &B::runs_on), field("price", &B::price, skip_if_none),
        field("siteConnectorId", &B::site_connector_id, skip_if_none),
        field("callTimeoutMs", &B::call_timeout_ms), field("createdAt", &B::created_at, required),
        field("updatedAt", &B::updated_at, required));
  }
};

struct ChatPluginState {
  std::set<std::string> on;
  std::set<std::string> off;
  std::int64_t updated_at = 0;
  static constexpr auto record() {
    using C = ChatPluginState;
    return cvn::record<C>("ChatPluginState", field("on", &C::on), field("off", &C::off),
                          field("updatedAt", &C::updated_at, required));
  }
};

struct PluginsDoc {
  std::uint32_t schema = 0;
  std::uint64_t revision = 0;
  std::vector<UserPluginBinding> bindings;
  std::vector<PluginCatalogItem> custom_items;
  std::map<std::string, ChatPluginState> chat;
  CatalogMeta catalog;
  std::optional<std::int64_t> migrated_v4_at;
  static constexpr auto record() {
    using D = PluginsDoc;
    return cvn::record<D>("PluginsDoc", field("schema", &D::schema, required),
                          field("revision", &D::revision, required), field("bindings", &D::bindings),
                          field("customItems", &D::custom_items), field("chat", &D::chat),
                          field("catalog", &D::catalog), field("migratedV4At", &D::migrated_v4_at));
  }
};

// ---------------------------------------------------------------- tool cache

struct ToolHints {
  std::optional<bool> read_only;
  std::optional<bool> destructive;
  std::optional<bool> idempotent;
  std::optional<bool> open_world;
  static constexpr auto record() {
    using H = ToolHints;
    return cvn::record<H>("ToolHints", field("readOnly", &H::read_only), field("destructive", &H::destructive),
                          field("idempotent", &H::idempotent), field("openWorld", &H::open_world));
  }
};

struct CachedMcpTool {
  std::string name;
  std::string routed;
  std::optional<std::string> title;
  std::string description;
  boost::json::value input_schema;
  bool schema_truncated = false;
  ToolHints hints;
  ToolClass tool_class = ToolClass::read;
  std::string card;
  std::uint16_t card_tokens = 0;
  std::string schema_sha;
  ToolReview review = ToolReview::accepted;
  static constexpr auto record() {
    using T = CachedMcpTool;
    return cvn::record<T>("CachedMcpTool", field("name", &T::name, required), field("routed", &T::routed, required),
                          field("title", &T::title, skip_if_none), field("description", &T::description, required),
                          field("inputSchema", &T::input_schema, required),
                          field("schemaTruncated", &T::schema_truncated), field("hints", &T::hints),
                          field("class", &T::tool_class, required), field("card", &T::card, required),
                          field("cardTokens", &T::card_tokens, required),
                          field("schemaSha", &T::schema_sha, required), field("review", &T::review));
  }
};

struct ToolSnapshot {
  std::vector<CachedMcpTool> tools;
  std::string tools_hash;
  std::int64_t fetched_at = 0;
  std::string protocol;
  static constexpr auto record() {
    using S = ToolSnapshot;
    return cvn::record<S>("ToolSnapshot", field("tools", &S::tools, required),
                          field("toolsHash", &S::tools_hash, required), field("fetchedAt", &S::fetched_at, required),
                          field("protocol", &S::protocol, required));
  }
};

struct ToolsDoc {
  std::uint32_t schema = 0;
  std::map<std::string, ToolSnapshot> bindings;
  std::set<PackagePin> packages_seen;
  static constexpr auto record() {
    using D = ToolsDoc;
    return cvn::record<D>("ToolsDoc", field("schema", &D::schema, required), field("bindings", &D::bindings),
                          field("packagesSeen", &D::packages_seen));
  }
};

// The MCP annotations {readOnlyHint, destructiveHint} holding the hints that
// are set; none when both are unset.
std::optional<boost::json::object> tool_hints_to_annotations(const ToolHints& hints);

// Catalogue order: higher rank first, then name, then id, compared as bytes.
bool compare_catalog_items(const PluginCatalogItem& a, const PluginCatalogItem& b);

// ---------------------------------------------------------------- documents

// The hub's folder: the data folder's "plugins".
std::filesystem::path plugins_folder(const std::filesystem::path& data_folder);

// Text to document; a stored schema 0 is raised to 1. The error names the
// reader's cause.
Result<PluginsDoc> read_plugins_doc(std::string_view text);
Result<ToolsDoc> read_tools_doc(std::string_view text);
Result<std::vector<PluginCatalogItem>> read_catalog_file(std::string_view text);

// Whole documents, written through the plugin file writer (temporary file,
// backup, rename). Whether the file now holds the document.
bool save_plugins_doc(const std::filesystem::path& folder, const PluginsDoc& doc);
bool save_tools_doc(const std::filesystem::path& folder, const ToolsDoc& doc);
bool save_catalog_file(const std::filesystem::path& folder, const std::vector<PluginCatalogItem>& items);

}  // namespace cvn::plugins

namespace cvn {

template <>
struct RecordValue<plugins::PluginPermission> {
  static Result<plugins::PluginPermission> read(const boost::json::value& v);
  static boost::json::value write(plugins::PluginPermission p);
};
template <>
struct RecordValue<plugins::PluginCategory> {
  static Result<plugins::PluginCategory> read(const boost::json::value& v);
  static boost::json::value write(plugins::PluginCategory c);
};
template <>
struct RecordValue<plugins::AuthState> {
  static Result<plugins::AuthState> read(const boost::json::value& v);
  static boost::json::value write(const plugins::AuthState& a);
};
template <>
struct RecordValue<plugins::ProbeState> {
  static Result<plugins::ProbeState> read(const boost::json::value& v);
  static boost::json::value write(const plugins::ProbeState& p);
};

// A set: a JSON array, repeats dropped on reading, written in ascending order.
template <class X>
struct RecordValue<std::set<X>> {
  static Result<std::set<X>> read(const boost::json::value& v) {
    auto list = RecordValue<std::vector<X>>::read(v);
    if (!list) return fail(std::move(list).error());
    return std::set<X>(std::make_move_iterator(list->begin()), std::make_move_iterator(list->end()));
  }
  static boost::json::value write(const std::set<X>& s) {
    boost::json::array a;
    for (const auto& x : s) a.push_back(RecordValue<X>::write(x));
    return a;
  }
};

}  // namespace cvn
