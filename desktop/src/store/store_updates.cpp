#include "store/store_updates.hpp"

#include <algorithm>
#include <cmath>

#include "common/ids.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "store/typed_update.hpp"

namespace cvn::store {
namespace json = boost::json;
namespace {

template <class Mutation>
json::object update_memory(JsonStore& store, std::string_view key, MemoryShape shape, std::uint64_t now_ms,
                           Mutation&& mutate) {
  if (shape == MemoryShape::profile) return update_local_key(store, key, MemoryProfileForm{now_ms}, mutate);
  return update_local_key(store, key, RecordArray{}, mutate);
}

template <class Mutation>
void update_memory_and_notify(JsonStore& store, std::string_view key, MemoryShape shape, std::uint64_t now_ms,
                              Mutation&& mutate) {
  emit_storage_changed(store, "local", update_memory(store, key, shape, now_ms, mutate));
}

// The object under `key` of `map`, made an object first when it is not one.
json::object& entry_object(json::object& map, std::string_view key) {
  json::value& v = map[key];
  if (!v.is_object()) v = json::object();
  return v.get_object();
}

// Announced update of one mailbox's entry of `workflowMailPolls`.
template <class Mutation>
void update_mail_poll(JsonStore& store, std::string_view mailbox_key, Mutation&& mutate) {
  write_local_key_and_notify(store, "workflowMailPolls", ObjectMap{},
                             [&](json::object& polls) { mutate(entry_object(polls, mailbox_key)); });
}

}  // namespace

// ------------------------------------------------------------------ memory

bool forget_memory_items(JsonStore& store, std::string_view key, MemoryShape shape, const json::value& id) {
  bool removed = false;
  update_memory_and_notify(store, key, shape, common::now_unix_millis(), [&](json::array& items) {
    const auto before = items.size();
    remove_records_with_id(items, &id);
    if (items.size() != before) removed = true;
  });
  return removed;
}

bool pin_memory_items(JsonStore& store, std::string_view key, MemoryShape shape, const json::value& id, bool pinned) {
  bool found = false;
  update_memory_and_notify(store, key, shape, common::now_unix_millis(), [&](json::array& items) {
    for (auto& item : items) {
      if (!record_has_id(item, &id)) continue;
      if (auto* o = item.if_object()) (*o)["pinned"] = pinned;
      found = true;
    }
  });
  return found;
}

void clear_memory_items(JsonStore& store, std::string_view key, MemoryShape shape) {
  update_memory_and_notify(store, key, shape, common::now_unix_millis(), [](json::array& items) { items.clear(); });
}

void trim_memory_items(JsonStore& store, std::string_view key, MemoryShape shape, std::size_t limit,
                       std::uint64_t now_ms, std::uint64_t half_life_ms, const RecordScore& score) {
  update_memory_and_notify(store, key, shape, now_ms, [&](json::array& items) {
    items = trim_unpinned_records(items, limit, now_ms, half_life_ms, score);
  });
}

void touch_memory_items(JsonStore& store, std::string_view key, MemoryShape shape, const std::set<std::string>& ids,
                        std::uint64_t now_ms) {
  if (ids.empty()) return;
  update_memory(store, key, shape, now_ms, [&](json::array& items) {
    for (auto& item : items)
      if (record_id_in_set(item, ids)) bump_memory_use(item, now_ms);
  });
}

// ---------------------------------------------------------------- settings

void update_settings(JsonStore& store, const std::function<void(json::object&)>& mutate) {
  write_local_key_and_notify(store, "settings", ObjectMap{}, mutate);
}

void set_settings_embedding(JsonStore& store, const json::value& embedding) {
  update_settings(store, [&](json::object& s) { s["embedding"] = embedding; });
}

Result<json::value> normalize_settings_embedding(
    JsonStore& store, const std::function<Result<json::value>(const json::value&)>& normalize) {
  Result<json::value> outcome = fail("");
  const std::string keys[] = {"settings"};
  // Several-key form: a failed reading leaves an absent `settings` absent.
  store.update_local_keys_raw(keys, [&](json::object& working) {
    json::value& settings = working["settings"];
    outcome = normalize(settings);
    if (!outcome) return;
    if (!settings.is_object()) settings = json::object();
    settings.get_object()["embedding"] = *outcome;
  });
  return outcome;
}

void set_cli_agent_field(JsonStore& store, std::string_view agent_id, std::string_view field,
                         const json::value& value) {
  update_settings(store, [&](json::object& s) {
    auto& agents = entry_object(entry_object(s, "cliAgents"), "agents");
    entry_object(agents, agent_id)[field] = value;
  });
}

void disable_orrin_setting(JsonStore& store) {
  update_settings(store, [](json::object& s) { s["orrin"] = false; });
}

std::string_view cognitive_mode_name(CognitiveMode mode) {
  switch (mode) {
    case CognitiveMode::off:
      return "off";
    case CognitiveMode::observe:
      return "observe";
    case CognitiveMode::supervised:
      return "supervised";
    case CognitiveMode::autonomous:
      return "autonomous";
  }
  return "off";
}

void set_cognitive_mode(JsonStore& store, CognitiveMode mode) {
  update_settings(store, [&](json::object& s) { entry_object(s, "cognitive")["mode"] = cognitive_mode_name(mode); });
}

// ------------------------------------------------------------ workflow mail

std::string mailbox_state_key(std::string_view account_id, std::string_view mailbox) {
  std::string out = common::lower_unicode(account_id, common::InvalidBytes::keep);
  out += '|';
  out.append(mailbox);
  return out;
}

void mail_poll_new_baseline(JsonStore& store, std::string_view mailbox_key, const json::value& box,
                            std::uint64_t uid_validity, std::uint64_t last_uid) {
  const auto now = common::now_unix_millis();
  update_mail_poll(store, mailbox_key, [&](json::object& e) {
    e["box"] = box;
    e["uidValidity"] = uid_validity;
    e["lastUid"] = last_uid;
    e["at"] = now;
    e["lastCount"] = 0;
    cvn::json::stable_erase(e, "lastError");
  });
}

void mail_poll_advance(JsonStore& store, std::string_view mailbox_key, std::uint64_t last_uid) {
  const auto now = common::now_unix_millis();
  update_mail_poll(store, mailbox_key, [&](json::object& e) {
    e["lastUid"] = last_uid;
    e["at"] = now;
  });
}

void mail_poll_set_last_uid(JsonStore& store, std::string_view mailbox_key, std::uint64_t last_uid) {
  update_mail_poll(store, mailbox_key, [&](json::object& e) { e["lastUid"] = last_uid; });
}

void mail_poll_record_count(JsonStore& store, std::string_view mailbox_key, std::uint64_t count) {
  const auto now = common::now_unix_millis();
  update_mail_poll(store, mailbox_key, [&](json::object& e) {
    e["at"] = now;
    e["lastCount"] = count;
    cvn::json::stable_erase(e, "lastError");
  });
}

void mail_poll_record_error(JsonStore& store, std::string_view mailbox_key, const json::value& error) {
  const auto now = common::now_unix_millis();
  update_mail_poll(store, mailbox_key, [&](json::object& e) {
    e["lastError"] = error;
    e["at"] = now;
  });
}

void set_workflow_mailbox(JsonStore& store, std::string_view mailbox_key, const json::value& entry) {
  write_local_key_and_notify(store, "workflowMailboxes", ObjectMap{},
                             [&](json::object& boxes) { boxes[mailbox_key] = entry; });
}

// ------------------------------------------------------------ other members

void set_site_chat(JsonStore& store, std::string_view chat_id, const json::value& conv, const json::value& seen) {
  write_local_key_and_notify(store, "siteChats", ObjectMap{}, [&](json::object& chats) {
    json::object entry;
    entry.emplace("conv", conv);
    entry.emplace("seen", seen);
    chats[chat_id] = std::move(entry);
  });
}

double add_agent_day_spend(JsonStore& store, std::string_view agent_key, std::string_view day, double cost_eur) {
  double total = 0;
  update_local_key(store, "agentSpend", ObjectMap{}, [&](json::object& spend) {
    double previous = 0;
    if (const auto* entry = spend.if_contains(agent_key); entry && entry->is_object()) {
      const auto& e = entry->get_object();
      const auto* d = e.if_contains("day");
      if (d && d->is_string() && std::string_view(d->get_string()) == day) {
        const auto* euro = e.if_contains("euro");
        if (euro && euro->is_number()) {
          const double v = euro->to_number<double>();
          if (std::isfinite(v) && v > 0) previous = v;
        }
      }
    }
    total = previous + (cost_eur > 0 ? cost_eur : 0.0);
    json::object entry;
    entry.emplace("day", day);
    if (std::isfinite(total))
      entry.emplace("euro", total);
    else
      entry.emplace("euro", nullptr);
    spend[agent_key] = std::move(entry);
  });
  return total;
}

void append_desktop_control_audit(JsonStore& store, const json::value& record) {
  update_local_key(store, "desktopControlAudit", RecordArray{}, [&](json::array& records) {
    records.push_back(record);
    if (records.size() > kDesktopControlAuditLimit)
      records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(records.size() - kDesktopControlAuditLimit));
  });
}

json::object record_workflow_run(JsonStore& store, std::string_view graph_id, const json::value& run,
                                 bool graph_exists, const std::vector<std::string>& stale_graph_ids) {
  const std::string runs_key = "workflowRuns:" + std::string(graph_id);
  const std::string keys[] = {"workflowRunsIndex", runs_key};
  return store.update_local_keys_raw(keys, [&](json::object& working) {
    json::array index = working["workflowRunsIndex"].is_array() ? working["workflowRunsIndex"].get_array() : json::array();
    remove_listed_strings(index, stale_graph_ids);
    if (!graph_exists) {
      working["workflowRunsIndex"] = std::move(index);
      return;
    }
    const bool listed = std::any_of(index.begin(), index.end(), [&](const json::value& v) {
      return v.is_string() && std::string_view(v.get_string()) == graph_id;
    });
    if (!listed) index.emplace_back(json::string(graph_id));

    const json::value* run_id = run.is_object() ? run.get_object().if_contains("id") : nullptr;
    json::array merged;
    merged.push_back(run);
    if (const auto& stored = working[runs_key]; stored.is_array())
      for (const auto& r : stored.get_array()) {
        if (merged.size() >= kWorkflowRunsKept) break;
        if (!record_has_id(r, run_id)) merged.push_back(r);
      }
    working[runs_key] = std::move(merged);
    working["workflowRunsIndex"] = std::move(index);
  });
}

json::object compare_and_set_local_key(JsonStore& store, std::string_view key, const json::value* earlier,
                                       const json::value& next) {
  return store.update_local_raw(key, [&](const json::value* current) -> std::optional<json::value> {
    const bool same = (!current && !earlier) || (current && earlier && cvn::json::deep_equal(*current, *earlier));
    if (!same) return std::nullopt;
    return next;
  });
}

// ------------------------------------------------------------- typed reads

UiLanguage read_locale_language(std::string_view locale) {
  const auto t = common::trim_unicode(locale, common::InvalidBytes::keep);
  if (t == "de") return UiLanguage::german;
  if (t == "ar") return UiLanguage::arabic;
  return UiLanguage::english;
}

UiLanguage read_ui_language(const JsonStore& store, std::string_view key) {
  return read_local_key_with(store, key, [](const json::value* v) {
    const auto* o = v ? v->if_object() : nullptr;
    const auto* locale = o ? o->if_contains("locale") : nullptr;
    if (!locale || !locale->is_string()) return UiLanguage::english;
    return read_locale_language(locale->get_string());
  });
}

bool stored_value_is_list(const JsonStore& store, std::string_view key) {
  return read_local_key_with(store, key, [](const json::value* v) { return v && v->is_array(); });
}

std::vector<std::string> stored_texts_not_in(const JsonStore& store, std::string_view key,
                                             const std::vector<json::value>& given) {
  return read_local_key_with(store, key, [&](const json::value* v) {
    std::vector<std::string> out;
    if (!v || !v->is_array()) return out;
    const auto& stored = v->get_array();
    if (given.size() >= stored.size()) return out;
    std::set<std::string> listed;
    for (const auto& g : given)
      if (g.is_string()) listed.emplace(g.get_string());
    std::set<std::string> missing;
    for (const auto& s : stored)
      if (s.is_string() && !listed.contains(std::string(s.get_string()))) missing.emplace(s.get_string());
    return std::vector<std::string>(missing.begin(), missing.end());
  });
}

}  // namespace cvn::store
