#include "store/record_ops.hpp"

#include <algorithm>
#include <cmath>

#include "common/json.hpp"
#include "common/json_convert.hpp"

namespace cvn::store {
namespace json = boost::json;

void bump_memory_use(json::value& record, std::uint64_t now_ms) {
  auto* o = record.if_object();
  if (!o) return;
  double uses = 0;
  if (const auto* u = o->if_contains("uses")) uses = json_value_to_f64(*u);
  (*o)["uses"] = std::isfinite(uses) ? uses + 1.0 : 1.0;
  (*o)["lastUsedAt"] = now_ms;
}

bool record_id_in_set(const json::value& record, const std::set<std::string>& ids) {
  const auto* o = record.if_object();
  if (!o) return false;
  const auto* id = o->if_contains("id");
  return id && id->is_string() && ids.contains(std::string(id->get_string()));
}

bool record_has_id(const json::value& record, const json::value* id) {
  const auto* o = record.if_object();
  const json::value* own = o ? o->if_contains("id") : nullptr;
  if (!own || !id) return !own && !id;
  return cvn::json::deep_equal(*own, *id);
}

void remove_records_with_id(json::array& records, const json::value* id) {
  json::array kept;
  kept.reserve(records.size());
  for (auto& r : records)
    if (!record_has_id(r, id)) kept.push_back(std::move(r));
  records = std::move(kept);
}

void remove_listed_strings(json::array& values, const std::vector<std::string>& texts) {
  json::array kept;
  for (auto& v : values) {
    const bool listed = v.is_string() && std::find(texts.begin(), texts.end(), std::string_view(v.get_string())) != texts.end();
    if (!listed) kept.push_back(std::move(v));
  }
  values = std::move(kept);
}

json::array read_memory_facts(const json::value& record) {
  if (const auto* o = record.if_object())
    if (const auto* f = o->if_contains("facts"); f && f->is_array()) return f->get_array();
  return {};
}

json::array strip_record_vectors(json::array values) {
  for (auto& v : values)
    if (auto* o = v.if_object()) cvn::json::stable_erase(*o, "vec");
  return values;
}

namespace {
bool is_pinned(const json::value& record) {
  const auto* o = record.if_object();
  const auto* p = o ? o->if_contains("pinned") : nullptr;
  return p && json_value_is_truthy(*p);
}
}  // namespace

std::vector<std::pair<std::size_t, double>> score_unpinned_records(const json::array& records, std::uint64_t now_ms,
                                                                   std::uint64_t half_life_ms,
                                                                   const RecordScore& score) {
  std::vector<std::pair<std::size_t, double>> out;
  for (std::size_t i = 0; i < records.size(); ++i)
    if (!is_pinned(records[i])) out.emplace_back(i, score(records[i], now_ms, half_life_ms));
  return out;
}

json::array keep_pinned_or_selected(const json::array& records, const std::set<std::size_t>& positions) {
  json::array out;
  for (std::size_t i = 0; i < records.size(); ++i)
    if (is_pinned(records[i]) || positions.contains(i)) out.push_back(records[i]);
  return out;
}

json::array trim_unpinned_records(const json::array& records, std::size_t limit, std::uint64_t now_ms,
                                  std::uint64_t half_life_ms, const RecordScore& score) {
  std::size_t unpinned = 0;
  for (const auto& r : records)
    if (!is_pinned(r)) ++unpinned;
  if (unpinned <= limit) return records;
  auto scored = score_unpinned_records(records, now_ms, half_life_ms, score);
  // Highest first; equal or incomparable (NaN) scores put the later record
  // first. Merge sort stays in bounds even though NaN breaks transitivity.
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) {
    if (a.second > b.second) return true;
    if (a.second < b.second) return false;
    return a.first > b.first;
  });
  std::set<std::size_t> taken;
  for (std::size_t i = 0; i < limit && i < scored.size(); ++i) taken.insert(scored[i].first);
  return keep_pinned_or_selected(records, taken);
}

bool goal_status_change_allowed(GoalStatus from, GoalStatus to) {
  using G = GoalStatus;
  switch (from) {
    case G::proposed:
      return to == G::active || to == G::cancelled;
    case G::active:
      return to == G::waiting || to == G::blocked || to == G::completed || to == G::cancelled || to == G::failed;
    case G::waiting:
      return to == G::active || to == G::blocked || to == G::completed || to == G::cancelled || to == G::failed;
    case G::blocked:
      return to == G::active || to == G::cancelled || to == G::failed;
    case G::completed:
    case G::cancelled:
    case G::failed:
      return false;
  }
  return false;
}

CostTotals sum_costs_by_status(const std::vector<CostEntry>& entries) {
  CostTotals t;
  t.count = entries.size();
  for (const auto& e : entries) {
    switch (e.status) {
      case CostStatus::unknown:
      case CostStatus::not_applicable:
        ++t.unpriced;
        break;
      case CostStatus::actual:
        t.actual += e.amount.value_or(0.0);
        break;
      case CostStatus::estimated:
        t.estimated += e.amount.value_or(0.0);
        break;
    }
  }
  return t;
}

}  // namespace cvn::store
