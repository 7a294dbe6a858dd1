#include "brain/state_loader.hpp"

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "brain/settings/embedding_settings.hpp"
#include "brain/settings/settings_document.hpp"
#include "common/ids.hpp"
#include "common/json.hpp"
#include "common/json_convert.hpp"
#include "store/json_store.hpp"
#include "store/shortcuts.hpp"
#include "store/storage_commands.hpp"
#include "store/typed_update.hpp"

namespace cvn::brain {

namespace bj = boost::json;

namespace {

// The nested settings objects merged one level deeper at start-up.
constexpr std::array<std::string_view, 8> kStartupMergedObjects = {"keys",        "models",    "custom",  "cloud",
                                                                   "userProfile", "cognitive", "company", "pricing"};
// Collections that must hold arrays.
constexpr std::array<std::string_view, 6> kArrayCollections = {"tasks",  "workflows",   "workflowGraphs",
                                                                "agents", "cloudAgents", "mcpServers"};

const bj::value* find(const bj::object& o, std::string_view key) { return o.if_contains(key); }

// A whole value within 2^53 as an integer, any other finite value as a float.
bj::value f64_to_json_number(double d) {
  if (!std::isfinite(d)) return nullptr;
  if (d == std::trunc(d) && std::fabs(d) <= 9007199254740992.0) return static_cast<std::int64_t>(d);
  return d;
}

// Finite and not zero.
bool usable_number(double d) { return std::isfinite(d) && d != 0.0; }

bj::object& object_member(bj::object& o, std::string_view key) {
  auto& v = o[key];
  if (!v.is_object()) v = bj::object();
  return v.get_object();
}

// The settings of releases that kept one provider's key and model flat.
bj::object migrate_flat_settings(const bj::object& old) {
  std::string provider = "claude";
  if (const auto* p = find(old, "provider"); p && p->is_string()) {
    const std::string_view s = p->get_string();
    if (s == "claude" || s == "openai" || s == "gemini" || s == "custom") provider = std::string(s);
  }
  bj::object next = build_default_settings();
  next["provider"] = provider;

  auto& custom = object_member(next, "custom");
  if (const auto* c = find(old, "custom"); c && c->is_object())
    for (const auto& kv : c->get_object()) custom[kv.key()] = kv.value();
  if (const auto* e = find(old, "embedding")) next["embedding"] = *e;
  if (const auto* b = find(old, "baseUrl"); b && b->is_string()) custom["baseUrl"] = *b;

  const bj::value& key = old.at("apiKey");
  if (provider == "custom")
    custom["apiKey"] = key;
  else
    object_member(next, "keys")[provider] = key;

  const auto* model = find(old, "model");
  object_member(next, "models")[provider] = model && json_value_is_truthy(*model) ? *model : bj::value("");

  const auto* mode = find(old, "permissionMode");
  next["permissionMode"] = mode && mode->is_string() && mode->get_string() == "ask" ? "ask" : "auto";

  for (std::string_view limit : {"maxTokens", "maxSteps"}) {
    const auto* v = find(old, limit);
    if (v && !v->is_null() && usable_number(json_value_to_f64(*v))) next[limit] = f64_to_json_number(json_value_to_f64(*v));
  }

  const auto* stream = find(old, "stream");
  next["stream"] = !(stream && stream->is_bool() && !stream->get_bool());
  const auto* bridge = find(old, "bridgeEnabled");
  next["bridgeEnabled"] = bridge && json_value_is_truthy(*bridge);
  const auto* port = find(old, "bridgePort");
  if (port && usable_number(json_value_to_f64(*port)))
    next["bridgePort"] = f64_to_json_number(json_value_to_f64(*port));
  else
    next["bridgePort"] = build_default_settings().at("bridgePort");
  return next;
}

bool is_retired_gemini_model(const bj::value& v) {
  if (!v.is_string()) return false;
  const std::string_view s = v.get_string();
  return s.starts_with("gemini-1.") || s.starts_with("gemini-2.0");
}

// Whether any conversation of the list has this id (JSON equality).
bool has_conversation_id(const bj::array& list, const bj::value& id) {
  for (const auto& c : list)
    if (const auto* o = c.if_object())
      if (const auto* cid = o->if_contains("id"); cid && cvn::json::deep_equal(*cid, id)) return true;
  return false;
}

}  // namespace

bj::object new_conversation(std::string_view title) {
  const auto now = static_cast<std::int64_t>(common::now_unix_millis());
  bj::object c;
  c.emplace("id", "c_" + common::random_string(8));
  c.emplace("title", title);
  c.emplace("createdAt", now);
  c.emplace("updatedAt", now);
  return c;
}

bj::object repaired_settings(const bj::value& stored_value) {
  bj::object settings = stored_value.is_object() ? stored_value.get_object() : bj::object();
  if (const auto* key = find(settings, "apiKey"); key && key->is_string()) settings = migrate_flat_settings(settings);
  if (!settings.contains("embedding")) ensure_embedding_settings(settings);

  const bj::object defaults = build_default_settings();
  bj::object merged = defaults;
  for (const auto& kv : settings) merged[kv.key()] = kv.value();
  for (std::string_view key : kStartupMergedObjects) {
    const auto* d = find(defaults, key);
    bj::object base = d && d->is_object() ? d->get_object() : bj::object();
    if (const auto* s = find(settings, key); s && s->is_object())
      for (const auto& kv : s->get_object()) base[kv.key()] = kv.value();
    merged[key] = std::move(base);
  }

  auto& models = merged["models"].get_object();
  if (auto* gemini = models.if_contains("gemini"); gemini && is_retired_gemini_model(*gemini)) *gemini = "";

  if (const auto* steps = find(merged, "maxSteps"); steps && steps->is_number() && steps->to_number<double>() == 12.0)
    merged["maxSteps"] = defaults.at("maxSteps");
  return merged;
}

void brain_state_loader(store::JsonStore& store) {
  // Made before the store's lock is taken: the import's key must be listed.
  const bj::object imported = new_conversation("Imported chat");
  const std::string imported_key = "conv:" + std::string(imported.at("id").get_string());

  const std::vector<std::string> keys = {"settings",      "tasks",      "workflows",     "workflowGraphs",
                                         "messages",      "conversations", "activeConversationId",
                                         "sitePermissions", "agents",   "cloudAgents",   "config",
                                         "mcpServers",    imported_key};
  bool remove_messages = false;

  const bj::object changes = store::update_local_keys(store, keys, [&](bj::object& doc) {
    // Every listed key is present in `doc` (null when absent from the store),
    // so the lookups below never insert and never move other entries.
    bj::object merged = repaired_settings(doc["settings"]);
    if (!doc["settings"].is_object() || !cvn::json::deep_equal(doc["settings"], merged))
      doc["settings"] = std::move(merged);

    bool write_list = !doc["conversations"].is_array();
    bj::array list = write_list ? bj::array() : doc["conversations"].get_array();
    if (doc["messages"].is_array()) {
      if (!doc["messages"].get_array().empty()) {
        list.insert(list.begin(), bj::value(imported));
        doc[imported_key] = doc["messages"];
        doc["activeConversationId"] = imported.at("id");
        write_list = true;
      }
      remove_messages = true;
    }
    if (list.empty()) {
      list.push_back(new_conversation("New chat"));
      write_list = true;
    }
    if (!has_conversation_id(list, doc["activeConversationId"])) {
      const auto* first = list.front().if_object();
      const auto* id = first ? first->if_contains("id") : nullptr;
      doc["activeConversationId"] = id ? *id : bj::value();
    }
    if (write_list) doc["conversations"] = std::move(list);

    for (std::string_view key : kArrayCollections)
      if (!doc[key].is_array()) doc[key] = bj::array();
    if (!doc["sitePermissions"].is_object() && !doc["sitePermissions"].is_array()) doc["sitePermissions"] = bj::object();
    if (!doc["config"].is_object()) doc["config"] = bj::object();
  });

  if (!changes.empty()) {
    store.notify_store_subscribers("local", changes);
    store::emit_storage_changed(store, "local", changes);
  }
  if (remove_messages) {
    const std::string messages_key = "messages";
    store::remove_local_store_keys(store, std::span<const std::string>(&messages_key, 1));
  }
}

}  // namespace cvn::brain
