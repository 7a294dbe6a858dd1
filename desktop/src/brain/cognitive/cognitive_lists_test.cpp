#include "brain/cognitive/cognitive_lists.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brain/cognitive/cognitive_state.hpp"
#include "brain/cognitive/record_lists.hpp"
#include "support/store_fixture.hpp"

namespace cvn::cognitive {
namespace {

using store::test::J;

Goal goal(std::string id, GoalStatus status, std::uint64_t updated = 0) {
  Goal g;
  g.id = std::move(id);
  g.status = status;
  g.updated_at = updated;
  return g;
}

Observation obs(std::string id, std::uint64_t at, bool consumed = false, std::string dedup = "") {
  Observation o;
  o.id = id;
  o.at = at;
  o.consumed = consumed;
  o.dedup_key = dedup.empty() ? id : dedup;
  return o;
}

std::vector<std::string> ids(const auto& list) {
  std::vector<std::string> out;
  for (const auto& x : list) out.push_back(x.id);
  return out;
}

TEST(CognitiveMerges, GoalMergeKeepsClosedStoredCopies) {
  struct Case {
    GoalStatus runtime, stored, expected;
  };
  const Case cases[] = {{GoalStatus::active, GoalStatus::completed, GoalStatus::completed},
                        {GoalStatus::active, GoalStatus::cancelled, GoalStatus::cancelled},
                        {GoalStatus::completed, GoalStatus::active, GoalStatus::completed},
                        {GoalStatus::waiting, GoalStatus::active, GoalStatus::waiting},
                        {GoalStatus::failed, GoalStatus::cancelled, GoalStatus::failed}};
  for (const auto& c : cases) {
    auto merged = merge_cognitive_goals({goal("g_1", c.runtime)}, {goal("g_1", c.stored)});
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0].status, c.expected);
  }
  auto merged = merge_cognitive_goals({goal("g_1", GoalStatus::active), goal("g_2", GoalStatus::active)},
                                      {goal("g_3", GoalStatus::proposed), goal("g_2", GoalStatus::active)});
  EXPECT_EQ(ids(merged), (std::vector<std::string>{"g_1", "g_2", "g_3"}));
}

TEST(CognitiveMerges, ByIdReplacesInPlaceOrAppends) {
  Decision a, b, c;
  a.id = "d_1";
  b.id = "d_2";
  c.id = "d_1";
  c.reason_summary = "newer";
  auto merged = merge_cognitive_decisions({a, b}, {Decision{.id = "d_9"}, c});
  EXPECT_EQ(ids(merged), (std::vector<std::string>{"d_1", "d_2", "d_9"}));
  EXPECT_EQ(merged[0].reason_summary, "newer");

  auto inbox = merge_cognitive_observations({obs("o_1", 1), obs("o_2", 2)},
                                            {obs("o_1", 1, true, "other"), obs("o_3", 3, false, "o_2")});
  EXPECT_EQ(ids(inbox), (std::vector<std::string>{"o_1", "o_2"}));  // o_3 repeats o_2's dedupKey
  EXPECT_TRUE(inbox[0].consumed);
  EXPECT_EQ(inbox[0].dedup_key, "o_1");
}

TEST(CognitiveLimits, ShorteningDropsOnlyWhatMayGo) {
  // 102 goals, three closed: the two oldest closed ones go.
  std::vector<Goal> goals;
  for (int i = 0; i < 99; ++i) goals.push_back(goal("open" + std::to_string(i), GoalStatus::active, 100 + i));
  goals.push_back(goal("c3", GoalStatus::failed, 60));
  goals.push_back(goal("c1", GoalStatus::completed, 10));
  goals.push_back(goal("c2", GoalStatus::cancelled, 20));
  auto kept = shorten_cognitive_goals(goals, 100);
  ASSERT_EQ(kept.size(), 100u);
  EXPECT_EQ(kept[0].id, "c3");
  // At the limit the order is kept as it is.
  std::vector<Goal> exact(goals.begin(), goals.begin() + 100);
  EXPECT_EQ(ids(shorten_cognitive_goals(exact, 100)), ids(exact));

  auto inbox = shorten_cognitive_inbox({obs("a", 5), obs("b", 1), obs("c", 4, true), obs("d", 2), obs("e", 3)}, 3);
  EXPECT_EQ(ids(inbox), (std::vector<std::string>{"d", "e", "a"}));

  auto decision = [](std::string id, std::uint64_t at, std::optional<ExecutionStatus> exec) {
    Decision d;
    d.id = std::move(id);
    d.at = at;
    if (exec) d.execution = ExecutionRecord{.status = *exec};
    return d;
  };
  auto decisions = shorten_cognitive_decisions({decision("started", 1, ExecutionStatus::started),
                                                decision("queued", 2, ExecutionStatus::queued),
                                                decision("none", 3, std::nullopt),
                                                decision("done", 4, ExecutionStatus::finished),
                                                decision("new", 5, std::nullopt)},
                                               3);
  EXPECT_EQ(ids(decisions), (std::vector<std::string>{"started", "queued", "new"}));
}

TEST(CognitiveLists, ReadingSkipsOnlyDamagedItems) {
  struct Case {
    const char* stored;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {R"([{"id":"a"}, 5, {"id":"b"}])", {"a", "b"}},
      {R"({"items":[{"id":"a"}]})", {"a"}},
      {R"({"version":0,"items":[{"id":"a"},{"id":"b","status":"Active"},{"id":"c"}]})", {"a", "c"}},
      {R"({"version":7,"items":[]})", {}},
      {R"({"version":-1,"items":[{"id":"a"}]})", {}},
      {R"({"version":1,"items":"no"})", {}},
      {R"("text")", {}},
      {"null", {}},
  };
  for (const auto& c : cases) {
    const auto v = J(c.stored);
    EXPECT_EQ(ids(read_record_list<Goal>(&v)), c.ids) << c.stored;
  }
  EXPECT_TRUE(read_record_list<Goal>(nullptr).empty());
}

class CognitiveStoreTest : public ::testing::Test {
 protected:
  store::test::StoreFixture fx;
  std::shared_ptr<store::JsonStore> store = fx.open();
  std::vector<boost::json::object> events;

  void SetUp() override {
    store->set_storage_changed_hook([this](const store::StorageChanged& e) { events.push_back(e.changes); });
  }
  std::optional<boost::json::value> stored(std::string_view key) { return store->read_store_value(key); }
  std::vector<Goal> stored_goals() {
    auto v = stored(kCognitiveGoalsKey);
    return read_record_list<Goal>(v ? &*v : nullptr);
  }
};

TEST_F(CognitiveStoreTest, GoalMembersKeepFinishedGoalsFinished) {
  insert_stored_goal(*store, goal("g_1", GoalStatus::active), 100);
  insert_stored_goal(*store, goal("g_2", GoalStatus::completed), 100);
  insert_stored_goal(*store, goal("g_1", GoalStatus::proposed), 100);  // known id: only rewritten
  cancel_stored_goals(*store, {"g_1", "g_2"}, "company goal cancelled", 50, 100);
  auto goals = stored_goals();
  ASSERT_EQ(goals.size(), 2u);
  EXPECT_EQ(goals[0].status, GoalStatus::cancelled);
  EXPECT_EQ(goals[0].progress.at(0).text, "cancelled: company goal cancelled");
  EXPECT_EQ(goals[1].status, GoalStatus::completed);

  // A cycle that still holds g_1 active, plus a goal of its own.
  merge_stored_goals(*store, {goal("g_1", GoalStatus::active), goal("g_3", GoalStatus::active)}, 100);
  goals = stored_goals();
  EXPECT_EQ(ids(goals), (std::vector<std::string>{"g_1", "g_3", "g_2"}));
  EXPECT_EQ(goals[0].status, GoalStatus::cancelled);

  cancel_stored_goal_from_panel(*store, "g_3", 60, 100);
  goals = stored_goals();
  EXPECT_EQ(goals[1].status, GoalStatus::cancelled);
  EXPECT_EQ(goals[1].progress.back().text, "cancelled: cancelled from the panel");
  EXPECT_EQ(stored(kCognitiveGoalsKey)->at("version"), 1);
  EXPECT_FALSE(events.empty());
}

TEST_F(CognitiveStoreTest, InboxIsQuietAndRewritesBareArrays) {
  store->set_storage_value(kCognitiveInboxKey, J(R"([{"id":"o_1","dedupKey":"k1"}, "junk"])"));
  EXPECT_FALSE(add_stored_observation(*store, obs("o_2", 2, false, "k1"), 200));
  auto v = stored(kCognitiveInboxKey);
  ASSERT_TRUE(v && v->is_object());
  EXPECT_EQ(v->at("items").as_array().size(), 1u);

  EXPECT_TRUE(add_stored_observation(*store, obs("o_3", 3, false, "k3"), 200));
  auto consumed = obs("o_1", 0, true, "k1");
  consumed.consumed_by_cycle = 7;
  consumed.goal_id = "g_1";
  merge_stored_observations(*store, {consumed, obs("o_4", 4, false, "k4")}, 200);
  v = stored(kCognitiveInboxKey);
  auto inbox = read_record_list<Observation>(&*v);
  ASSERT_EQ(ids(inbox), (std::vector<std::string>{"o_1", "o_3", "o_4"}));
  EXPECT_TRUE(inbox[0].consumed);
  EXPECT_EQ(inbox[0].consumed_by_cycle, 7u);
  EXPECT_EQ(inbox[0].goal_id, "g_1");
  EXPECT_TRUE(events.empty());
}

TEST_F(CognitiveStoreTest, WholeValuesStoreNothingWhenEqual) {
  const auto state = write_record(blank_cognitive_state(1));
  write_stored_state(*store, state);
  EXPECT_EQ(events.size(), 1u);
  write_stored_state(*store, state);
  EXPECT_EQ(events.size(), 1u);
  write_stored_world(*store, write_record(WorldModel{}));
  EXPECT_EQ(events.size(), 1u);
  EXPECT_EQ(stored(kCognitiveWorldKey)->at("version"), 1);

  Decision d;
  d.id = "d_1";
  merge_stored_decisions(*store, {d}, 60);
  OpenLoop l;
  l.id = "l_1";
  merge_stored_open_loops(*store, {l}, 100);
  EXPECT_EQ(stored(kCognitiveDecisionsKey)->at("items").as_array().size(), 1u);
  EXPECT_EQ(stored(kCognitiveOpenLoopsKey)->at("items").at(0).at("waitingOn"), J(R"({"kind":"nothing"})"));
  EXPECT_EQ(events.size(), 3u);
}

}  // namespace
}  // namespace cvn::cognitive
