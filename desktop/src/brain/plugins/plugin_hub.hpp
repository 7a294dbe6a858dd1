#pragma once
// The plugin hub of one brain: its store, loaded once on first use on the
// blocking pool, and the one store step through which every change of the
// plugins document passes (revision check, normalising and checking, the
// revision raised, the writer told, the change announced after the lock).
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "brain/plugins/plugin_doc_checks.hpp"
#include "brain/plugins/plugin_error.hpp"
#include "brain/plugins/plugin_store.hpp"
#include "brain/plugins/plugin_writers.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::plugins {

struct PluginHub {
  std::shared_ptr<PluginStore> store;
};

// The writer durations the hub's loops use (shortened by tests).
struct PluginWriterSettings {
  WriterSettings settings;
};

// The hub, loading it on the first call (one loader at a time; a failed load
// is tried again by the next caller); none when loading failed.
boost::asio::awaitable<std::shared_ptr<PluginHub>> load_plugin_hub(brain::Brain& brain);
// The hub when it is loaded, without waiting.
std::shared_ptr<PluginHub> loaded_plugin_hub(brain::Brain& brain);

template <class T>
using HubResult = std::expected<T, PluginError>;

template <class T>
struct Committed {
  T value;
  std::uint64_t revision = 0;
};

PluginError revision_conflict();

namespace detail {
std::uint64_t raise_revision(PluginsDoc& doc);
}  // namespace detail

// Applies `change` (PluginsDoc& -> HubResult<T>) to the plugins document
// under its lock; keeps it only when the change and the document's checks
// pass. Nothing is announced for a refused change.
template <class T, class F>
HubResult<Committed<T>> commit_plugin_change(PluginStore& store, F&& change) {
  std::uint64_t revision = 0;
  std::optional<T> value;
  {
    std::lock_guard lock(store.plugins.lock);
    PluginsDoc before = store.plugins.doc;
    auto applied = change(store.plugins.doc);
    PluginCheck check;
    if (applied) {
      normalize_plugins_doc(store.plugins.doc);
      check = validate_plugins_doc(store.plugins.doc);
    }
    if (!applied || !check) {
      store.plugins.doc = std::move(before);
      return std::unexpected(applied ? check.error() : applied.error());
    }
    revision = detail::raise_revision(store.plugins.doc);
    ++store.plugins.changes;
    value.emplace(std::move(*applied));
  }
  if (store.notify_plugins_writer) store.notify_plugins_writer();
  if (store.on_plugins_changed) store.on_plugins_changed(revision);
  return Committed<T>{std::move(*value), revision};
}

// The last writes of both documents while the program ends (only when the
// hub is loaded).
void flush_plugins_before_exit(brain::Brain& brain);

// ---- reads (each under the document's lock for the read only)

std::uint64_t hub_revision(PluginStore& store);
PluginCheck check_revision(PluginStore& store, std::uint64_t expected);
std::optional<UserPluginBinding> find_binding(PluginStore& store, std::string_view binding_id);
std::vector<std::string> list_binding_ids(PluginStore& store);

struct StateSnapshot {
  std::vector<UserPluginBinding> bindings;
  std::uint64_t revision = 0;
  std::optional<ChatPluginState> chat;
};
StateSnapshot state_snapshot(PluginStore& store, std::optional<std::string_view> conversation);

// The class of the first cached tool with that routed name, searching the
// bindings' snapshots in the given order.
std::optional<ToolClass> find_tool_class(PluginStore& store, const std::vector<std::string>& binding_ids,
                                         std::string_view routed);

// Routed names that two or more accepted cached tools share.
std::vector<std::string> shared_routed_names(PluginStore& store);

struct GatewayBinding {
  std::string gateway;
  std::string app;
  std::optional<std::string> site_connector_id;
};
HubResult<std::optional<GatewayBinding>> check_revision_and_gateway(PluginStore& store, std::string_view binding_id,
                                                                    std::uint64_t expected);

// ---- changes

enum class ChatToggle { auto_, on, off };
constexpr auto record_enum(ChatToggle) {
  return enum_names<ChatToggle>({{ChatToggle::auto_, "auto"}, {ChatToggle::on, "on"}, {ChatToggle::off, "off"}});
}

HubResult<Committed<ChatPluginState>> set_chat_toggle(PluginStore& store, std::string_view conversation,
                                                      std::string_view binding_id, ChatToggle toggle,
                                                      std::int64_t now_ms);
HubResult<Committed<UserPluginBinding>> remove_binding(PluginStore& store, std::string_view binding_id, bool forget,
                                                       std::uint64_t expected);
HubResult<Committed<bool>> mark_signed_in(PluginStore& store, std::string_view binding_id,
                                          std::optional<std::int64_t> expires_at, std::int64_t now_ms);
HubResult<Committed<bool>> mark_needs_sign_in(PluginStore& store, std::string_view binding_id, std::int64_t now_ms);

// Appends each binding whose id is not present yet.
HubResult<Committed<std::size_t>> add_bindings(PluginStore& store, std::vector<UserPluginBinding> bindings);
// Removes the binding with that id (nothing when absent).
HubResult<Committed<bool>> drop_binding(PluginStore& store, std::string_view binding_id);
HubResult<Committed<std::size_t>> drop_bindings_where(PluginStore& store,
                                                      const std::function<bool(const UserPluginBinding&)>& test);
HubResult<Committed<bool>> set_tool_rule_auto(PluginStore& store, std::string_view binding_id,
                                              std::string_view tool_name);
HubResult<Committed<bool>> stamp_migration_v4(PluginStore& store, std::int64_t at_ms);
HubResult<Committed<bool>> end_sync_pass(PluginStore& store);
HubResult<Committed<bool>> record_sync_step(PluginStore& store, std::int64_t at_ms, std::optional<std::string> etag,
                                            std::optional<SyncPass> pass, std::optional<std::int64_t> complete_at);
// The custom item replaces the one with the same id or is added; the
// binding is appended.
HubResult<Committed<bool>> add_custom_plugin(PluginStore& store, UserPluginBinding binding, PluginCatalogItem item,
                                             std::uint64_t expected);
// Without `replace` the binding is appended; with it the binding of the same
// id takes the new auth, transport, launch signature and site connector id
// (when given) and time.
HubResult<Committed<bool>> insert_or_replace_binding(PluginStore& store, UserPluginBinding binding, bool replace,
                                                     std::uint64_t expected);

std::vector<std::string> list_binding_prefixes(PluginStore& store);
std::vector<PluginCatalogItem> list_custom_items(PluginStore& store);
CatalogMeta read_catalog_meta(PluginStore& store);
// With a slug: none; with a binding id: that binding of the catalogue id;
// else the first binding of the catalogue id.
std::optional<UserPluginBinding> find_connect_target(PluginStore& store, std::string_view catalog_id,
                                                     std::optional<std::string_view> binding_id,
                                                     std::optional<std::string_view> slug);

// A binding waits for a sign-in when its auth is needs_reconnect with reason
// "sign_in"; these name such bindings among the given connector names, and
// mark them signed in (label: the display name, no expiry).
bool has_waiting_sign_in(PluginStore& store, const std::vector<std::string>& connectors);
HubResult<Committed<std::size_t>> settle_waiting_sign_ins(PluginStore& store,
                                                          const std::vector<std::string>& connectors,
                                                          std::int64_t now_ms);

}  // namespace cvn::plugins
