#pragma once
// The pages' face of the store: the storage_get and storage_set command
// bodies, the filters that keep plugin sign-in keys away from pages while the
// plugin hub is on, and the "storage-changed" announcements.
#include <string_view>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "store/json_store.hpp"

namespace cvn::store {

// The stored settings' `pluginHub` is the JSON true (nothing else counts).
bool read_plugin_hub_switch(const boost::json::value* settings);
bool plugin_hub_switch(const JsonStore& store);

// While the plugin hub is on, entries whose key begins with "mcpAuth:" are
// taken out of what a page reads, and out of what it writes (with one
// "[plugins]" line giving the count).
boost::json::value withhold_sign_in_keys_on_read(const JsonStore& store, boost::json::value result);
boost::json::object withhold_sign_in_keys_on_write(const JsonStore& store, boost::json::object items);

// Tells the pages of a change: memory keys of area "local" are reduced to
// {"changed": true}, sign-in keys are dropped while the plugin hub is on, and
// nothing is sent when no change is left.
void emit_storage_changed(const JsonStore& store, std::string_view area, boost::json::object changes);
// The same without the memory reduction: the storage commands' own writes
// reach the pages with their full values.
void emit_storage_commands_event(const JsonStore& store, std::string_view area, boost::json::object changes);

// The event's payload before the bus adds `seq`: `area`, then `changes`.
boost::json::object storage_changed_payload(const StorageChanged& event);

// UI command bodies.
boost::json::value storage_get(const JsonStore& store, std::string_view area, const boost::json::value& keys);
boost::json::value storage_set(JsonStore& store, std::string_view area, const boost::json::object& items);

// Writes the entries into the local area (change channel told) and announces
// the change to the pages; an empty object does nothing.
void apply_local_store_patch(JsonStore& store, const boost::json::object& patch);
// Writes `mcpServers` (change channel told, pages not) and puts the store on
// disk before returning.
void save_mcp_servers_and_flush(JsonStore& store, const boost::json::array& servers);

}  // namespace cvn::store
