#include "store/storage_commands.hpp"

#include <array>

#include "common/log.hpp"
#include "store/store_secrets.hpp"

namespace cvn::store {
namespace json = boost::json;
namespace {

json::object drop_sign_in_keys(json::object o) {
  json::object kept;
  kept.reserve(o.size());
  for (auto& kv : o)
    if (!is_sign_in_key(kv.key())) kept.emplace(kv.key(), std::move(kv.value()));
  return kept;
}

void emit(const JsonStore& store, std::string_view area, json::object changes, bool reduce_memory) {
  if (changes.empty()) return;
  if (reduce_memory && area == "local") {
    for (std::string_view key : {"memoryEpisodes", "memorySkills", "memoryProfile"}) {
      auto it = changes.find(key);
      if (it == changes.end() || !it->value().is_object() || !it->value().get_object().contains("newValue"))
        continue;
      json::object changed;
      changed.emplace("changed", true);
      it->value() = std::move(changed);
    }
  }
  if (plugin_hub_switch(store)) changes = drop_sign_in_keys(std::move(changes));
  if (changes.empty()) return;
  StorageChanged event;
  event.area = std::string(area);
  event.settings_changed = area == "local" && changes.contains("settings");
  event.changes = std::move(changes);
  store.deliver_storage_changed(event);
}

}  // namespace

bool read_plugin_hub_switch(const json::value* settings) {
  if (!settings || !settings->is_object()) return false;
  const auto* hub = settings->get_object().if_contains("pluginHub");
  return hub && hub->is_bool() && hub->get_bool();
}

bool plugin_hub_switch(const JsonStore& store) {
  bool on = false;
  store.read_local_raw("settings", [&](const json::value* v) { on = read_plugin_hub_switch(v); });
  return on;
}

json::value withhold_sign_in_keys_on_read(const JsonStore& store, json::value result) {
  if (!result.is_object() || !plugin_hub_switch(store)) return result;
  return drop_sign_in_keys(std::move(result.get_object()));
}

json::object withhold_sign_in_keys_on_write(const JsonStore& store, json::object items) {
  if (!plugin_hub_switch(store)) return items;
  const std::size_t before = items.size();
  json::object kept = drop_sign_in_keys(std::move(items));
  if (kept.size() < before)
    log::write("plugins", "left out {} sign-in key(s) of a page's storage write; the program keeps those itself",
               before - kept.size());
  return kept;
}

void emit_storage_changed(const JsonStore& store, std::string_view area, json::object changes) {
  emit(store, area, std::move(changes), true);
}

void emit_storage_commands_event(const JsonStore& store, std::string_view area, json::object changes) {
  emit(store, area, std::move(changes), false);
}

json::object storage_changed_payload(const StorageChanged& event) {
  json::object p;
  p.emplace("area", event.area);
  p.emplace("changes", event.changes);
  return p;
}

json::value storage_get(const JsonStore& store, std::string_view area, const json::value& keys) {
  return withhold_sign_in_keys_on_read(store, store.read_storage_area(area, keys));
}

json::value storage_set(JsonStore& store, std::string_view area, const json::object& items) {
  json::object allowed = withhold_sign_in_keys_on_write(store, items);
  json::object changes = store.set_storage_items(area, allowed);
  emit_storage_commands_event(store, area, std::move(changes));
  return nullptr;
}

void apply_local_store_patch(JsonStore& store, const json::object& patch) {
  if (patch.empty()) return;
  emit_storage_changed(store, "local", store.set_storage_items("local", patch));
}

void save_mcp_servers_and_flush(JsonStore& store, const json::array& servers) {
  json::object items;
  items.emplace("mcpServers", servers);
  store.set_storage_items("local", items);
  store.flush_store_now();
}

}  // namespace cvn::store
