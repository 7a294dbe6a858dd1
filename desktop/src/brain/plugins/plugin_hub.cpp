#include "brain/plugins/plugin_hub.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <map>
#include <mutex>

#include "brain/brain.hpp"
#include "brain/plugins/plugin_status.hpp"
#include "brain/plugins/plugin_writers.hpp"
#include "brain/tools/system_actions.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "rt/async_lock.hpp"
#include "rt/blocking.hpp"

namespace cvn::plugins {
namespace {

struct PluginHubCell {
  std::shared_ptr<rt::AsyncLock> loading = rt::AsyncLock::make();
  std::mutex mutex;
  std::shared_ptr<PluginHub> hub;
};

std::shared_ptr<PluginHub> cell_hub(PluginHubCell& cell) {
  std::lock_guard lock(cell.mutex);
  return cell.hub;
}

std::unexpected<PluginError> refuse(PluginErrorCode code, std::string_view field, std::string message) {
  return std::unexpected(plugin_error(code, field, std::move(message)));
}

PluginError not_connected() {
  return plugin_error(PluginErrorCode::not_found, "bindingId", "That plugin is not connected.");
}

UserPluginBinding* binding_in(PluginsDoc& doc, std::string_view id) {
  auto it = std::ranges::find_if(doc.bindings, [&](const UserPluginBinding& b) { return b.id == id; });
  return it == doc.bindings.end() ? nullptr : &*it;
}

bool waits_for_sign_in(const UserPluginBinding& b, const std::vector<std::string>& connectors) {
  return b.auth.state == AuthState::Kind::needs_reconnect && b.auth.reason == "sign_in" &&
         std::ranges::find(connectors, b.id) != connectors.end();
}

}  // namespace

namespace detail {
std::uint64_t raise_revision(PluginsDoc& doc) {
  if (doc.revision != std::numeric_limits<std::uint64_t>::max()) ++doc.revision;
  return doc.revision;
}
}  // namespace detail

PluginError revision_conflict() {
  return PluginError{PluginErrorCode::conflict, "Plugins changed in another window; reload and try again.",
                     std::nullopt};
}

std::shared_ptr<PluginHub> loaded_plugin_hub(brain::Brain& brain) {
  return cell_hub(brain.state<PluginHubCell>());
}

boost::asio::awaitable<std::shared_ptr<PluginHub>> load_plugin_hub(brain::Brain& brain) {
  auto& cell = brain.state<PluginHubCell>();
  if (auto hub = cell_hub(cell)) co_return hub;
  auto locking = cell.loading->lock(rt::CancelToken{});
  auto guard = co_await std::move(locking);
  if (auto hub = cell_hub(cell)) co_return hub;
  std::shared_ptr<PluginStore> store;
  try {
    const auto folder = plugins_folder(brain.data_folder());
    auto reading = rt::run_blocking(brain.runtime(), [folder] { return load_plugin_files(folder); });
    auto loaded = co_await std::move(reading);
    store = std::move(loaded);
  } catch (const std::exception& e) {
    log::write("plugins", "could not open the plugin files: {}", e.what());
    co_return nullptr;
  }
  // The writer and the announcement hold the brain weakly: a change after
  // the brain is gone does nothing.
  std::weak_ptr<brain::Brain> weak = brain.weak_from_this();
  start_document_writers(brain.runtime(), store, brain.state<PluginWriterSettings>().settings);
  store->on_plugins_changed = [weak](std::uint64_t revision) {
    auto b = weak.lock();
    if (!b) return;
    tools::notify_plugins_changed(*b, write_revision_status({.revision = revision, .status_gen = std::nullopt}));
    b->mcp_tools_refresher().bump();
  };
  auto hub = std::make_shared<PluginHub>(PluginHub{std::move(store)});
  {
    std::lock_guard lock(cell.mutex);
    cell.hub = hub;
  }
  co_return hub;
}

void flush_plugins_before_exit(brain::Brain& brain) {
  auto hub = loaded_plugin_hub(brain);
  if (!hub) return;
  const bool plugins = flush_plugin_store(*hub->store, PluginDoc::plugins);
  const bool tools = flush_plugin_store(*hub->store, PluginDoc::tools);
  if (!plugins || !tools) log::write("plugins", "the last write before exit did not land");
}

std::uint64_t hub_revision(PluginStore& store) {
  std::lock_guard lock(store.plugins.lock);
  return store.plugins.doc.revision;
}

PluginCheck check_revision(PluginStore& store, std::uint64_t expected) {
  if (hub_revision(store) != expected) return std::unexpected(revision_conflict());
  return {};
}

std::optional<UserPluginBinding> find_binding(PluginStore& store, std::string_view binding_id) {
  std::lock_guard lock(store.plugins.lock);
  if (auto* b = binding_in(store.plugins.doc, binding_id)) return *b;
  return std::nullopt;
}

std::vector<std::string> list_binding_ids(PluginStore& store) {
  std::lock_guard lock(store.plugins.lock);
  std::vector<std::string> ids;
  for (const auto& b : store.plugins.doc.bindings) ids.push_back(b.id);
  return ids;
}

StateSnapshot state_snapshot(PluginStore& store, std::optional<std::string_view> conversation) {
  std::lock_guard lock(store.plugins.lock);
  StateSnapshot s{store.plugins.doc.bindings, store.plugins.doc.revision, std::nullopt};
  if (conversation) {
    auto it = store.plugins.doc.chat.find(std::string(*conversation));
    if (it != store.plugins.doc.chat.end()) s.chat = it->second;
  }
  return s;
}

std::optional<ToolClass> find_tool_class(PluginStore& store, const std::vector<std::string>& binding_ids,
                                         std::string_view routed) {
  std::lock_guard lock(store.tools.lock);
  for (const auto& id : binding_ids) {
    auto it = store.tools.doc.bindings.find(id);
    if (it == store.tools.doc.bindings.end()) continue;
    for (const auto& tool : it->second.tools)
      if (tool.routed == routed) return tool.tool_class;
  }
  return std::nullopt;
}

std::vector<std::string> shared_routed_names(PluginStore& store) {
  std::map<std::string, std::size_t> counts;
  {
    std::lock_guard lock(store.tools.lock);
    for (const auto& [id, snapshot] : store.tools.doc.bindings)
      for (const auto& tool : snapshot.tools)
        if (tool.review == ToolReview::accepted) ++counts[tool.routed];
  }
  std::vector<std::string> shared;
  for (const auto& [name, n] : counts)
    if (n >= 2) shared.push_back(name);
  return shared;
}

HubResult<std::optional<GatewayBinding>> check_revision_and_gateway(PluginStore& store, std::string_view binding_id,
                                                                    std::uint64_t expected) {
  std::lock_guard lock(store.plugins.lock);
  if (store.plugins.doc.revision != expected) return std::unexpected(revision_conflict());
  const auto* b = binding_in(store.plugins.doc, binding_id);
  if (!b) return std::nullopt;
  const auto* g = std::get_if<GatewayTransport>(&b->transport.value);
  if (!g) return std::nullopt;
  return GatewayBinding{g->gateway, g->app, b->site_connector_id};
}

HubResult<Committed<ChatPluginState>> set_chat_toggle(PluginStore& store, std::string_view conversation,
                                                      std::string_view binding_id, ChatToggle toggle,
                                                      std::int64_t now_ms) {
  const std::string conv = common::trim_unicode(conversation, common::InvalidBytes::keep);
  return commit_plugin_change<ChatPluginState>(store, [&](PluginsDoc& doc) -> HubResult<ChatPluginState> {
    if (conv.empty() || conv.size() > 256)
      return refuse(PluginErrorCode::bad_input, "conv", "No conversation to set this for.");
    if (!binding_in(doc, binding_id)) return std::unexpected(not_connected());
    auto& state = doc.chat[conv];
    const std::string id(binding_id);
    state.on.erase(id);
    state.off.erase(id);
    if (toggle == ChatToggle::on) state.on.insert(id);
    if (toggle == ChatToggle::off) state.off.insert(id);
    state.updated_at = now_ms;
    ChatPluginState after = state;
    if (state.on.empty() && state.off.empty()) doc.chat.erase(conv);
    return after;
  });
}

HubResult<Committed<UserPluginBinding>> remove_binding(PluginStore& store, std::string_view binding_id, bool forget,
                                                       std::uint64_t expected) {
  return commit_plugin_change<UserPluginBinding>(store, [&](PluginsDoc& doc) -> HubResult<UserPluginBinding> {
    if (doc.revision != expected) return std::unexpected(revision_conflict());
    auto it = std::ranges::find_if(doc.bindings, [&](const UserPluginBinding& b) { return b.id == binding_id; });
    if (it == doc.bindings.end()) return std::unexpected(not_connected());
    UserPluginBinding removed = std::move(*it);
    doc.bindings.erase(it);
    const bool still_used = std::ranges::any_of(
        doc.bindings, [&](const UserPluginBinding& b) { return b.catalog_id == removed.catalog_id; });
    if (!still_used)
      std::erase_if(doc.custom_items, [&](const PluginCatalogItem& i) { return i.id == removed.catalog_id; });
    if (forget)
      for (auto& [conv, state] : doc.chat) {
        state.on.erase(removed.id);
        state.off.erase(removed.id);
      }
    return removed;
  });
}

HubResult<Committed<bool>> mark_signed_in(PluginStore& store, std::string_view binding_id,
                                          std::optional<std::int64_t> expires_at, std::int64_t now_ms) {
  return commit_plugin_change<bool>(store, [&](PluginsDoc& doc) -> HubResult<bool> {
    auto* b = binding_in(doc, binding_id);
    if (!b) return refuse(PluginErrorCode::not_found, "bindingId", "The plugin was removed while signing in.");
    b->auth = AuthState{AuthState::Kind::connected, b->display_name, expires_at, {}};
    b->updated_at = now_ms;
    return true;
  });
}

HubResult<Committed<bool>> mark_needs_sign_in(PluginStore& store, std::string_view binding_id, std::int64_t now_ms) {
  // A missing binding changes nothing, so the revision stays.
  if (!find_binding(store, binding_id)) return Committed<bool>{false, hub_revision(store)};
  return commit_plugin_change<bool>(store, [&](PluginsDoc& doc) -> HubResult<bool> {
    auto* b = binding_in(doc, binding_id);
    if (!b) return false;
    b->auth = AuthState{AuthState::Kind::needs_reconnect, {}, std::nullopt, "sign_in"};
    b->updated_at = now_ms;
    return true;
  });
}

HubResult<Committed<std::size_t>> add_bindings(PluginStore& store, std::vector<UserPluginBinding> bindings) {
  return commit_plugin_change<std::size_t>(store, [&](PluginsDoc& doc) -> HubResult<std::size_t> {
    std::size_t added = 0;
    for (auto& b : bindings) {
      if (binding_in(doc, b.id)) continue;
      doc.bindings.push_back(std::move(b));
      ++added;
    }
    return added;
  });
}

HubResult<Committed<bool>> drop_binding(PluginStore& store, std::string_view binding_id) {
  auto dropped = drop_bindings_where(store, [&](const UserPluginBinding& b) { return b.id == binding_id; });
  if (!dropped) return std::unexpected(dropped.error());
  return Committed<bool>{dropped->value > 0, dropped->revision};
}

HubResult<Committed<std::size_t>> drop_bindings_where(PluginStore& store,
                                                      const std::function<bool(const UserPluginBinding&)>& test) {
  return commit_plugin_change<std::size_t>(store, [&](PluginsDoc& doc) -> HubResult<std::size_t> {
    return std::erase_if(doc.bindings, test);
  });
}

HubResult<Committed<bool>> set_tool_rule_auto(PluginStore& store, std::string_view binding_id,
                                              std::string_view tool_name) {
  return commit_plugin_change<bool>(store, [&](PluginsDoc& doc) -> HubResult<bool> {
    auto* b = binding_in(doc, binding_id);
    if (!b) return std::unexpected(not_connected());
    b->tool_rules[std::string(tool_name)] = ToolRule::auto_;
    return true;
  });
}

HubResult<Committed<bool>> stamp_migration_v4(PluginStore& store, std::int64_t at_ms) {
  return commit_plugin_change<bool>(store, [&](PluginsDoc& doc) -> HubResult<bool> {
    doc.migrated_v4_at = at_ms;
    return true;
  });
}

HubResult<Committed<bool>> end_sync_pass(PluginStore& store) {
  return commit_plugin_change<bool>(store, [&](PluginsDoc& doc) -> HubResult<bool> {
    doc.catalog.pass.reset();
    return true;
  });
}

HubResult<Committed<bool>> record_sync_step(PluginStore& store, std::int64_t at_ms, std::optional<std::string> etag,
                                            std::optional<SyncPass> pass, std::optional<std::int64_t> complete_at) {
  return commit_plugin_change<bool>(store, [&](PluginsDoc& doc) -> HubResult<bool> {
    doc.catalog.synced_at = at_ms;
    doc.catalog.etag = std::move(etag);
    doc.catalog.pass = std::move(pass);
    if (complete_at) doc.catalog.complete_at = complete_at;
    return true;
  });
}

HubResult<Committed<bool>> add_custom_plugin(PluginStore& store, UserPluginBinding binding, PluginCatalogItem item,
                                             std::uint64_t expected) {
  return commit_plugin_change<bool>(store, [&](PluginsDoc& doc) -> HubResult<bool> {
    if (doc.revision != expected) return std::unexpected(revision_conflict());
    auto it = std::ranges::find_if(doc.custom_items, [&](const PluginCatalogItem& i) { return i.id == item.id; });
    if (it != doc.custom_items.end())
      *it = std::move(item);
    else
      doc.custom_items.push_back(std::move(item));
    doc.bindings.push_back(std::move(binding));
    return true;
  });
}

HubResult<Committed<bool>> insert_or_replace_binding(PluginStore& store, UserPluginBinding binding, bool replace,
                                                     std::uint64_t expected) {
  return commit_plugin_change<bool>(store, [&](PluginsDoc& doc) -> HubResult<bool> {
    if (doc.revision != expected) return std::unexpected(revision_conflict());
    if (!replace) {
      doc.bindings.push_back(std::move(binding));
      return true;
    }
    auto* b = binding_in(doc, binding.id);
    if (!b) return std::unexpected(not_connected());
    b->auth = std::move(binding.auth);
    b->transport = std::move(binding.transport);
    if (binding.launch_sig) b->launch_sig = std::move(binding.launch_sig);
    if (binding.site_connector_id) b->site_connector_id = std::move(binding.site_connector_id);
    b->updated_at = binding.updated_at;
    return true;
  });
}

std::vector<std::string> list_binding_prefixes(PluginStore& store) {
  std::lock_guard lock(store.plugins.lock);
  std::vector<std::string> prefixes;
  for (const auto& b : store.plugins.doc.bindings) prefixes.push_back(b.prefix);
  return prefixes;
}

std::vector<PluginCatalogItem> list_custom_items(PluginStore& store) {
  std::lock_guard lock(store.plugins.lock);
  return store.plugins.doc.custom_items;
}

CatalogMeta read_catalog_meta(PluginStore& store) {
  std::lock_guard lock(store.plugins.lock);
  return store.plugins.doc.catalog;
}

std::optional<UserPluginBinding> find_connect_target(PluginStore& store, std::string_view catalog_id,
                                                     std::optional<std::string_view> binding_id,
                                                     std::optional<std::string_view> slug) {
  if (slug) return std::nullopt;
  std::lock_guard lock(store.plugins.lock);
  for (const auto& b : store.plugins.doc.bindings)
    if (b.catalog_id == catalog_id && (!binding_id || b.id == *binding_id)) return b;
  return std::nullopt;
}

bool has_waiting_sign_in(PluginStore& store, const std::vector<std::string>& connectors) {
  std::lock_guard lock(store.plugins.lock);
  return std::ranges::any_of(store.plugins.doc.bindings,
                             [&](const UserPluginBinding& b) { return waits_for_sign_in(b, connectors); });
}

HubResult<Committed<std::size_t>> settle_waiting_sign_ins(PluginStore& store,
                                                          const std::vector<std::string>& connectors,
                                                          std::int64_t now_ms) {
  if (!has_waiting_sign_in(store, connectors)) return Committed<std::size_t>{0, hub_revision(store)};
  return commit_plugin_change<std::size_t>(store, [&](PluginsDoc& doc) -> HubResult<std::size_t> {
    std::size_t settled = 0;
    for (auto& b : doc.bindings) {
      if (!waits_for_sign_in(b, connectors)) continue;
      b.auth = AuthState{AuthState::Kind::connected, b.display_name, std::nullopt, {}};
      b.updated_at = now_ms;
      ++settled;
    }
    return settled;
  });
}

}  // namespace cvn::plugins
