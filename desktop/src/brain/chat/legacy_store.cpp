#include "brain/chat/legacy_store.hpp"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "brain/chat/conversations.hpp"
#include "common/json_convert.hpp"
#include "store/json_store.hpp"
#include "store/record_ops.hpp"
#include "store/shortcuts.hpp"
#include "store/store_updates.hpp"
#include "store/typed_update.hpp"

namespace cvn::chat {

namespace bj = boost::json;

namespace {

// Graph ids as workflow templates write them: a missing id is "undefined".
std::set<std::string> known_graph_ids(const bj::value& graphs) {
  std::set<std::string> ids;
  if (!graphs.is_array()) return ids;
  for (const auto& g : graphs.get_array()) {
    const auto* o = g.if_object();
    const auto* id = o ? o->if_contains("id") : nullptr;
    ids.insert(id ? json_value_to_js_string(*id) : std::string("undefined"));
  }
  return ids;
}

bool id_matches(const bj::value& entry, std::string_view id) {
  const auto* o = entry.if_object();
  const auto* v = o ? o->if_contains("id") : nullptr;
  return v && v->is_string() && v->get_string() == id;
}

}  // namespace

std::string workflow_runs_key(std::string_view graph_id) { return "workflowRuns:" + std::string(graph_id); }

void migrate_legacy_workflow_runs(store::JsonStore& store) {
  const auto legacy = store.read_store_value("workflowRuns");
  if (!legacy) return;
  const auto graphs = known_graph_ids(store::read_local_store_value(store, "workflowGraphs"));

  std::vector<std::pair<std::string, const bj::array*>> entries;
  if (const auto* o = legacy->if_object())
    for (const auto& kv : *o)
      if (graphs.contains(std::string(kv.key())) && kv.value().is_array())
        entries.emplace_back(std::string(kv.key()), &kv.value().get_array());

  if (!entries.empty()) {
    std::vector<std::string> keys;
    for (const auto& [graph, runs] : entries) keys.push_back(workflow_runs_key(graph));
    keys.emplace_back("workflowRunsIndex");
    auto changes = store::update_local_keys(store, keys, [&](bj::object& doc) {
      bj::value& index_value = doc["workflowRunsIndex"];
      if (!index_value.is_array()) index_value = bj::array();
      bj::array& index = index_value.get_array();
      for (const auto& [graph, runs] : entries) {
        bj::value& list_value = doc[workflow_runs_key(graph)];
        bj::array merged = list_value.is_array() ? list_value.get_array() : bj::array();
        for (const auto& run : *runs) {
          if (merged.size() >= store::kWorkflowRunsKept) break;
          const bj::value* run_id = run.is_object() ? run.get_object().if_contains("id") : nullptr;
          const bool known = std::any_of(merged.begin(), merged.end(),
                                         [&](const bj::value& r) { return store::record_has_id(r, run_id); });
          if (!known) merged.push_back(run);
        }
        if (merged.size() > store::kWorkflowRunsKept) merged.resize(store::kWorkflowRunsKept);
        list_value = std::move(merged);
        const bool listed = std::any_of(index.begin(), index.end(), [&](const bj::value& v) {
          return v.is_string() && v.get_string() == graph;
        });
        if (!listed) index.emplace_back(bj::string(graph));
      }
    });
    announce_local_changes(store, std::move(changes));
  }
  const std::string legacy_key[] = {"workflowRuns"};
  store::remove_local_store_keys(store, legacy_key);
}

void remove_mcp_server_entry(store::JsonStore& store, std::string_view server_id) {
  const std::string auth_key[] = {"mcpAuth:" + std::string(server_id)};
  store::remove_local_store_keys(store, auth_key);
  auto changes = store.update_local_raw("mcpServers", [&](const bj::value* stored) -> std::optional<bj::value> {
    if (!stored || !stored->is_array()) return std::nullopt;
    const auto& list = stored->get_array();
    if (std::none_of(list.begin(), list.end(), [&](const bj::value& e) { return id_matches(e, server_id); }))
      return std::nullopt;
    bj::array kept;
    for (const auto& e : list)
      if (!id_matches(e, server_id)) kept.push_back(e);
    return bj::value(std::move(kept));
  });
  announce_local_changes(store, std::move(changes));
}

}  // namespace cvn::chat
