#pragma once
// Small operations on the JSON records kept in stored lists (memory episodes,
// skills and facts, run indexes, cognitive goals). They work on values in
// memory only; the typed updates apply them under the store's lock.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "common/record.hpp"

namespace cvn::store {

// `uses` becomes its number value plus one (1 when that is not finite),
// written as a floating-point number; `lastUsedAt` becomes `now_ms`.
void bump_memory_use(boost::json::value& record, std::uint64_t now_ms);
// An object whose `id` is a text in the set.
bool record_id_in_set(const boost::json::value& record, const std::set<std::string>& ids);
// The record's `id` equals `id` (JSON equality); no `id` matches no value.
bool record_has_id(const boost::json::value& record, const boost::json::value* id);
// Removes every element for which record_has_id holds; the rest keep order.
void remove_records_with_id(boost::json::array& records, const boost::json::value* id);
// Removes every text element equal to one of `texts`.
void remove_listed_strings(boost::json::array& values, const std::vector<std::string>& texts);
// A copy of the record's `facts` when that is an array, else empty.
boost::json::array read_memory_facts(const boost::json::value& record);
// The same values with the key `vec` removed from every object.
boost::json::array strip_record_vectors(boost::json::array values);

// A memory record's recall score (the memory module's rule) at a time and
// half-life, both in milliseconds.
using RecordScore = std::function<double(const boost::json::value& record, std::uint64_t now_ms,
                                         std::uint64_t half_life_ms)>;

// Positions and scores of the records whose `pinned` is not truthy.
std::vector<std::pair<std::size_t, double>> score_unpinned_records(const boost::json::array& records,
                                                                   std::uint64_t now_ms, std::uint64_t half_life_ms,
                                                                   const RecordScore& score);
// The records that are pinned or whose position is selected, in list order.
boost::json::array keep_pinned_or_selected(const boost::json::array& records, const std::set<std::size_t>& positions);
// Every pinned record and the `limit` best-scored unpinned ones (equal or
// incomparable scores: the later record first), in their previous order.
boost::json::array trim_unpinned_records(const boost::json::array& records, std::size_t limit, std::uint64_t now_ms,
                                         std::uint64_t half_life_ms, const RecordScore& score);

// The status of a goal.
enum class GoalStatus { proposed, active, waiting, blocked, completed, cancelled, failed };
constexpr auto record_enum(GoalStatus) {
  return cvn::enum_names<GoalStatus>({{GoalStatus::proposed, "proposed"},
                                      {GoalStatus::active, "active"},
                                      {GoalStatus::waiting, "waiting"},
                                      {GoalStatus::blocked, "blocked"},
                                      {GoalStatus::completed, "completed"},
                                      {GoalStatus::cancelled, "cancelled"},
                                      {GoalStatus::failed, "failed"}});
}
// The moves a cognitive goal may make (a move to the same status is the
// caller's business).
bool goal_status_change_allowed(GoalStatus from, GoalStatus to);

// Model-call costs by how sure they are.
enum class CostStatus { actual, estimated, unknown, not_applicable };
struct CostEntry {
  std::optional<double> amount;
  CostStatus status = CostStatus::unknown;
};
struct CostTotals {
  double actual = 0;
  double estimated = 0;
  std::size_t count = 0;
  std::size_t unpriced = 0;
};
CostTotals sum_costs_by_status(const std::vector<CostEntry>& entries);

}  // namespace cvn::store
