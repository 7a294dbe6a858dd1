#include "brain/cognitive/cognitive_lists.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "brain/cognitive/goal_status.hpp"
#include "brain/cognitive/record_lists.hpp"
#include "store/json_store.hpp"
#include "store/typed_update.hpp"

namespace cvn::cognitive {

// ---------------------------------------------------------------- in memory

std::vector<Goal> merge_cognitive_goals(std::vector<Goal> first, const std::vector<Goal>& second) {
  for (auto& goal : first) {
    auto it = std::find_if(second.begin(), second.end(), [&](const Goal& g) { return g.id == goal.id; });
    if (it != second.end() && goal_status_closed(it->status) && !goal_status_closed(goal.status)) goal = *it;
  }
  for (const auto& goal : second)
    if (!contains_id(first, goal.id)) first.push_back(goal);
  return first;
}

std::vector<Decision> merge_cognitive_decisions(std::vector<Decision> stored, std::vector<Decision> incoming) {
  upsert_by_id(stored, std::move(incoming));
  return stored;
}

std::vector<OpenLoop> merge_cognitive_open_loops(std::vector<OpenLoop> stored, std::vector<OpenLoop> incoming) {
  upsert_by_id(stored, std::move(incoming));
  return stored;
}

bool add_observation(std::vector<Observation>& inbox, Observation obs) {
  if (std::any_of(inbox.begin(), inbox.end(), [&](const Observation& o) { return o.dedup_key == obs.dedup_key; }))
    return false;
  inbox.push_back(std::move(obs));
  return true;
}

std::vector<Observation> merge_cognitive_observations(std::vector<Observation> stored,
                                                      const std::vector<Observation>& given) {
  for (const auto& obs : given) {
    auto it = std::find_if(stored.begin(), stored.end(), [&](const Observation& o) { return o.id == obs.id; });
    if (it != stored.end()) {
      it->consumed = obs.consumed;
      it->consumed_by_cycle = obs.consumed_by_cycle;
      if (obs.goal_id) it->goal_id = obs.goal_id;
    } else {
      add_observation(stored, obs);
    }
  }
  return stored;
}

std::vector<Goal> shorten_cognitive_goals(std::vector<Goal> goals, std::size_t limit) {
  return prune_oldest(
      std::move(goals), limit, [](const Goal& g) { return g.updated_at; },
      [](const Goal& g) { return goal_status_closed(g.status); });
}

std::vector<Observation> shorten_cognitive_inbox(std::vector<Observation> inbox, std::size_t limit) {
  const auto at = [](const Observation& o) { return o.at; };
  auto kept = prune_oldest(std::move(inbox), limit, at, [](const Observation& o) { return o.consumed; });
  // Still too many: the oldest go whatever their state, so the limit holds.
  return prune_oldest(std::move(kept), limit, at, [](const Observation&) { return true; });
}

std::vector<Decision> shorten_cognitive_decisions(std::vector<Decision> decisions, std::size_t limit) {
  return prune_oldest(
      std::move(decisions), limit, [](const Decision& d) { return d.at; },
      [](const Decision& d) { return !d.execution || !execution_in_flight(d.execution->status); });
}

std::vector<OpenLoop> shorten_cognitive_open_loops(std::vector<OpenLoop> loops, std::size_t limit) {
  return prune_oldest(
      std::move(loops), limit, [](const OpenLoop& l) { return l.updated_at; },
      [](const OpenLoop& l) { return l.resolved; });
}

// ---------------------------------------------------------------- store members

namespace {

auto goals_form(std::size_t limit) {
  return limited_list_form<Goal>([limit](std::vector<Goal> g) { return shorten_cognitive_goals(std::move(g), limit); });
}
auto inbox_form(std::size_t limit) {
  return limited_list_form<Observation>(
      [limit](std::vector<Observation> o) { return shorten_cognitive_inbox(std::move(o), limit); });
}
auto decisions_form(std::size_t limit) {
  return limited_list_form<Decision>(
      [limit](std::vector<Decision> d) { return shorten_cognitive_decisions(std::move(d), limit); });
}
auto open_loops_form(std::size_t limit) {
  return limited_list_form<OpenLoop>(
      [limit](std::vector<OpenLoop> l) { return shorten_cognitive_open_loops(std::move(l), limit); });
}

}  // namespace

void cancel_stored_goals(store::JsonStore& store, const std::vector<std::string>& ids, std::string_view reason,
                         std::uint64_t now_ms, std::size_t limit) {
  store::write_local_key_and_notify(store, kCognitiveGoalsKey, goals_form(limit), [&](std::vector<Goal>& goals) {
    for (auto& g : goals)
      if (std::find(ids.begin(), ids.end(), g.id) != ids.end())
        (void)set_goal_status(g, GoalStatus::cancelled, now_ms, reason);
  });
}

void insert_stored_goal(store::JsonStore& store, Goal goal, std::size_t limit) {
  store::write_local_key_and_notify(store, kCognitiveGoalsKey, goals_form(limit), [&](std::vector<Goal>& goals) {
    if (!contains_id(goals, goal.id)) goals.push_back(std::move(goal));
  });
}

void merge_stored_goals(store::JsonStore& store, std::vector<Goal> runtime_goals, std::size_t limit) {
  store::write_local_key_and_notify(store, kCognitiveGoalsKey, goals_form(limit), [&](std::vector<Goal>& goals) {
    goals = merge_cognitive_goals(std::move(runtime_goals), goals);
  });
}

void cancel_stored_goal_from_panel(store::JsonStore& store, std::string_view id, std::uint64_t now_ms,
                                   std::size_t limit) {
  store::write_local_key_and_notify(store, kCognitiveGoalsKey, goals_form(limit), [&](std::vector<Goal>& goals) {
    auto it = std::find_if(goals.begin(), goals.end(), [&](const Goal& g) { return g.id == id; });
    if (it != goals.end()) (void)set_goal_status(*it, GoalStatus::cancelled, now_ms, "cancelled from the panel");
  });
}

bool add_stored_observation(store::JsonStore& store, Observation obs, std::size_t limit) {
  bool added = false;
  store::update_local_key(store, kCognitiveInboxKey, inbox_form(limit),
                          [&](std::vector<Observation>& inbox) { added = add_observation(inbox, std::move(obs)); });
  return added;
}

void merge_stored_observations(store::JsonStore& store, const std::vector<Observation>& given, std::size_t limit) {
  store::update_local_key(store, kCognitiveInboxKey, inbox_form(limit), [&](std::vector<Observation>& inbox) {
    inbox = merge_cognitive_observations(std::move(inbox), given);
  });
}

void merge_stored_decisions(store::JsonStore& store, std::vector<Decision> decisions, std::size_t limit) {
  store::write_local_key_and_notify(store, kCognitiveDecisionsKey, decisions_form(limit),
                                    [&](std::vector<Decision>& stored) {
                                      stored = merge_cognitive_decisions(std::move(stored), std::move(decisions));
                                    });
}

void merge_stored_open_loops(store::JsonStore& store, std::vector<OpenLoop> loops, std::size_t limit) {
  store::write_local_key_and_notify(store, kCognitiveOpenLoopsKey, open_loops_form(limit),
                                    [&](std::vector<OpenLoop>& stored) {
                                      stored = merge_cognitive_open_loops(std::move(stored), std::move(loops));
                                    });
}

void write_stored_state(store::JsonStore& store, const boost::json::value& state) {
  store::write_local_key_and_notify(store, kCognitiveStateKey, store::WholeValue{},
                                    [&](boost::json::value& v) { v = state; });
}

void write_stored_world(store::JsonStore& store, const boost::json::value& world) {
  store::update_local_key(store, kCognitiveWorldKey, store::WholeValue{}, [&](boost::json::value& v) { v = world; });
}

}  // namespace cvn::cognitive
