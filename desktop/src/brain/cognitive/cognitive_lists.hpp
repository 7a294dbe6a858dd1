#pragma once
// The cognitive runtime's documents in the store's local area: four record
// lists (goals, inbox, decisions, open loops), each trimmed to a limit on
// every write, and the state and world values. Each member is one typed
// update under the store's lock; "announced" ones raise "storage-changed".
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "brain/cognitive/cognitive_records.hpp"

namespace cvn::store {
class JsonStore;
}

namespace cvn::cognitive {

inline constexpr std::string_view kCognitiveStateKey = "cognitiveState";
inline constexpr std::string_view kCognitiveGoalsKey = "cognitiveGoals";
inline constexpr std::string_view kCognitiveInboxKey = "cognitiveInbox";
inline constexpr std::string_view kCognitiveDecisionsKey = "cognitiveDecisions";
inline constexpr std::string_view kCognitiveOpenLoopsKey = "cognitiveOpenLoops";
inline constexpr std::string_view kCognitiveWorldKey = "cognitiveWorld";

// The runtime's limits, one per list.
struct CognitiveListLimits {
  std::size_t inbox = 200;
  std::size_t decisions = 60;
  std::size_t goals = 100;
  std::size_t open_loops = 100;
};

// ---- in memory

// The runtime's goals first, the stored ones second: a goal closed in the
// second list stays closed when the first still holds it open; goals only in
// the second list follow in its order.
std::vector<Goal> merge_cognitive_goals(std::vector<Goal> first, const std::vector<Goal>& second);
// Each incoming item replaces the stored one with its id in place, or is appended.
std::vector<Decision> merge_cognitive_decisions(std::vector<Decision> stored, std::vector<Decision> incoming);
std::vector<OpenLoop> merge_cognitive_open_loops(std::vector<OpenLoop> stored, std::vector<OpenLoop> incoming);
// Appends unless an observation with the same dedupKey is in the list.
bool add_observation(std::vector<Observation>& inbox, Observation obs);
// The runtime's view of known observations (consumed, consumedByCycle and a
// goalId it has) lands on the stored copies; new ones are added with
// add_observation.
std::vector<Observation> merge_cognitive_observations(std::vector<Observation> stored,
                                                      const std::vector<Observation>& given);

// Trimming to a limit L, oldest first by the list's time: closed goals by
// updatedAt; consumed observations by at, then any observation until L
// remain; decisions by at unless their execution is queued or started;
// resolved open loops by updatedAt.
std::vector<Goal> shorten_cognitive_goals(std::vector<Goal> goals, std::size_t limit);
std::vector<Observation> shorten_cognitive_inbox(std::vector<Observation> inbox, std::size_t limit);
std::vector<Decision> shorten_cognitive_decisions(std::vector<Decision> decisions, std::size_t limit);
std::vector<OpenLoop> shorten_cognitive_open_loops(std::vector<OpenLoop> loops, std::size_t limit);

// ---- store members

// Every goal with one of the ids moves to cancelled with the reason
// (refusals leave that goal as it is). Announced.
void cancel_stored_goals(store::JsonStore& store, const std::vector<std::string>& ids, std::string_view reason,
                         std::uint64_t now_ms, std::size_t limit);
// Appends the goal unless one with its id is stored. Announced.
void insert_stored_goal(store::JsonStore& store, Goal goal, std::size_t limit);
// merge_cognitive_goals(runtime's goals, stored goals). Announced.
void merge_stored_goals(store::JsonStore& store, std::vector<Goal> runtime_goals, std::size_t limit);
// The first goal with the id moves to cancelled, "cancelled from the panel". Announced.
void cancel_stored_goal_from_panel(store::JsonStore& store, std::string_view id, std::uint64_t now_ms,
                                   std::size_t limit);
// Appends unless the dedupKey is stored; true when appended. Quiet.
bool add_stored_observation(store::JsonStore& store, Observation obs, std::size_t limit);
// merge_cognitive_observations on the stored inbox. Quiet.
void merge_stored_observations(store::JsonStore& store, const std::vector<Observation>& given, std::size_t limit);
// By id, the runtime's copy winning. Announced.
void merge_stored_decisions(store::JsonStore& store, std::vector<Decision> decisions, std::size_t limit);
void merge_stored_open_loops(store::JsonStore& store, std::vector<OpenLoop> loops, std::size_t limit);
// The whole values; an equal value stores nothing. State announced, world quiet.
void write_stored_state(store::JsonStore& store, const boost::json::value& state);
void write_stored_world(store::JsonStore& store, const boost::json::value& world);

}  // namespace cvn::cognitive
