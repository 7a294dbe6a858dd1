#include "brain/company/company_lists.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brain/cognitive/record_lists.hpp"
#include "brain/company/departments.hpp"
#include "support/store_fixture.hpp"

namespace cvn::company {
namespace {

using store::test::J;

template <class T>
std::vector<std::string> ids(const std::vector<T>& list) {
  std::vector<std::string> out;
  for (const auto& x : list) out.push_back(x.id);
  return out;
}

TEST(CompanyLimits, EachListDropsOnlyWhatItsRuleAllows) {
  std::vector<CompanyKpi> kpis(301);
  for (std::size_t i = 0; i < kpis.size(); ++i) {
    kpis[i].id = "ck_" + std::to_string(i);
    kpis[i].updated_at = 1000 - i;  // the last one is the oldest
  }
  auto kept_kpis = limit_company_list(kpis);
  ASSERT_EQ(kept_kpis.size(), 300u);
  EXPECT_EQ(kept_kpis.front().id, "ck_299");
  EXPECT_EQ(limit_company_list(std::vector<CompanyKpi>(kpis.begin(), kpis.begin() + 300)).front().id, "ck_0");

  std::vector<CompanyGoal> goals(101);
  for (std::size_t i = 0; i < goals.size(); ++i) {
    goals[i].id = "cg_" + std::to_string(i);
    goals[i].status = GoalStatus::active;
    goals[i].updated_at = i;
  }
  EXPECT_EQ(limit_company_list(goals).size(), 101u);
  goals[50].status = GoalStatus::completed;
  auto kept_goals = limit_company_list(goals);
  EXPECT_EQ(kept_goals.size(), 100u);
  EXPECT_FALSE(cognitive::contains_id(kept_goals, "cg_50"));

  std::vector<OperatingPeriod> periods(81);
  for (auto& p : periods) p.status = PeriodStatus::open;
  EXPECT_EQ(limit_company_list(periods).size(), 81u);

  std::vector<CompanyDecisionItem> decisions(201);
  for (std::size_t i = 0; i < decisions.size(); ++i) {
    decisions[i].id = "cq_" + std::to_string(i);
    decisions[i].created_at = 10 + i;
  }
  decisions[100].status = DecisionStatus::dismissed;
  decisions[100].created_at = 1;
  decisions[101].status = DecisionStatus::resolved;
  decisions[101].created_at = 2;
  auto kept_decisions = limit_company_list(decisions);
  EXPECT_EQ(kept_decisions.size(), 200u);
  EXPECT_EQ(kept_decisions.front().id, "cq_100");
  EXPECT_FALSE(cognitive::contains_id(kept_decisions, "cq_101"));

  std::vector<CompanyWorkItem> items(1001);
  items[0].status = WorkItemStatus::completed;
  items[0].cognitive_goal_id = "g_1";
  EXPECT_EQ(limit_company_list(items).size(), 1001u);
  items[7].status = WorkItemStatus::cancelled;
  items[7].updated_at = 5;
  EXPECT_EQ(limit_company_list(items).size(), 1000u);

  std::vector<CompanyEvent> events(501);
  for (std::size_t i = 0; i < events.size(); ++i) events[i].id = "ce_" + std::to_string(i);
  EXPECT_EQ(limit_company_list(events).front().id, "ce_1");  // equal times: earliest stored goes first

  EXPECT_EQ(limit_company_list(std::vector<CompanyDepartment>(60)).size(), 50u);
}

TEST(CompanyProgress, RollsUpFromWorkItems) {
  std::vector<CompanyWorkItem> items(4);
  for (auto& w : items) w.project_id = "cp_1";
  items[0].status = WorkItemStatus::completed;
  std::vector<CompanyProject> projects(3);
  projects[0].id = "cp_1";
  projects[0].objective_id = "co_1";
  projects[1].id = "cp_2";  // no work items: no progress
  projects[1].objective_id = "co_1";
  projects[2].id = "cp_3";
  projects[2].objective_id = "co_2";
  projects[2].status = GoalStatus::cancelled;
  std::vector<CompanyObjective> objectives(2);
  objectives[0].id = "co_1";
  objectives[0].company_goal_id = "cg_1";
  objectives[1].id = "co_2";
  objectives[1].company_goal_id = "cg_1";

  EXPECT_EQ(project_progress("cp_1", items), 25.0);
  EXPECT_FALSE(project_progress("cp_2", items));
  EXPECT_EQ(objective_progress("co_1", projects, items), 25.0);
  EXPECT_FALSE(objective_progress("co_2", projects, items));
  EXPECT_EQ(goal_progress("cg_1", objectives, projects, items), 25.0);
}

class CompanyStoreTest : public ::testing::Test {
 protected:
  store::test::StoreFixture fx;
  std::shared_ptr<store::JsonStore> store = fx.open();
  int announced = 0;

  void SetUp() override {
    store->set_storage_changed_hook([this](const store::StorageChanged&) { ++announced; });
  }
  template <class T>
  std::vector<T> stored(std::string_view key) {
    auto v = store->read_store_value(key);
    return cognitive::read_record_list<T>(v ? &*v : nullptr);
  }
};

TEST_F(CompanyStoreTest, KpiMembersRecordAndCap) {
  std::vector<CompanyKpi> kpis(300);
  for (std::size_t i = 0; i < kpis.size(); ++i) {
    kpis[i].id = "ck_" + std::to_string(i);
    kpis[i].updated_at = 100 + i;
  }
  replace_stored_kpis(*store, kpis);
  CompanyKpi old;
  old.id = "ck_old";
  old.updated_at = 1;
  append_stored_kpi(*store, old);
  auto list = stored<CompanyKpi>(kCompanyKpisKey);
  ASSERT_EQ(list.size(), 300u);
  EXPECT_FALSE(cognitive::contains_id(list, "ck_old"));

  auto updated = record_stored_kpi_value(*store, "ck_5", 42, KpiSource::manual, "count", 5000);
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->current_value, 42.0);
  EXPECT_FALSE(record_stored_kpi_value(*store, "ck_none", 1, KpiSource::manual, std::nullopt, 1));
  auto keyed = set_stored_kpi_metric_key(*store, "ck_5", "signups");
  ASSERT_TRUE(keyed);
  EXPECT_EQ(keyed->metric_key, "signups");
  // An update that leaves the stored value as it was (the appended KPI capped
  // away at once, the unknown id) stores and announces nothing.
  EXPECT_EQ(announced, 3);
}

TEST_F(CompanyStoreTest, GoalProjectAndWorkItemMembers) {
  CompanyGoal g;
  g.id = "cg_1";
  g.status = GoalStatus::completed;
  append_stored_goal(*store, g);
  auto refused = activate_stored_goal(*store, "cg_1", 10);
  ASSERT_TRUE(refused);
  ASSERT_FALSE(*refused);
  EXPECT_EQ(refused->error(), "a completed goal cannot become active");
  EXPECT_FALSE(cancel_stored_goal(*store, "cg_9", 10));

  CompanyProject p;
  p.id = "cp_1";
  p.goal_id = "cg_1";
  upsert_stored_projects(*store, {p});
  EXPECT_TRUE(start_stored_project(*store, "cp_1", 20));
  EXPECT_FALSE(start_stored_project(*store, "cp_1", 21));
  EXPECT_EQ(stored<CompanyProject>(kCompanyProjectsKey).at(0).started_at, 20u);
  auto moved = move_stored_project(*store, "cp_1", GoalStatus::blocked, "waiting on legal", 22);
  ASSERT_TRUE(moved && *moved);
  EXPECT_EQ((*moved)->blocked_reason, "waiting on legal");

  CompanyWorkItem w;
  w.id = "cw_1";
  w.project_id = "cp_1";
  w.status = WorkItemStatus::ready;
  upsert_stored_work_items(*store, {w});
  EXPECT_TRUE(hand_stored_work_item_to_cognition(*store, "cw_1", "g_7", 30));
  EXPECT_FALSE(hand_stored_work_item_to_cognition(*store, "cw_1", "g_8", 31));
  auto items = stored<CompanyWorkItem>(kCompanyWorkItemsKey);
  EXPECT_EQ(items.at(0).status, WorkItemStatus::in_progress);
  EXPECT_EQ(items.at(0).cognitive_goal_id, "g_7");
  EXPECT_EQ(items.at(0).linked_goal_ids, (std::vector<std::string>{"g_7"}));
  block_stored_work_item(*store, "cw_1", 40);
  EXPECT_EQ(stored<CompanyWorkItem>(kCompanyWorkItemsKey).at(0).status, WorkItemStatus::blocked);

  recompute_stored_projects(*store, items);
  EXPECT_EQ(stored<CompanyProject>(kCompanyProjectsKey).at(0).progress, 0.0);
  CompanyKpi k;
  k.id = "ck_1";
  k.goal_id = "cg_1";
  recompute_stored_goals(*store, {}, {p}, items, {k});
  auto goals = stored<CompanyGoal>(kCompanyGoalsKey);
  EXPECT_FALSE(goals.at(0).progress);
  EXPECT_EQ(goals.at(0).linked_kpi_ids, (std::vector<std::string>{"ck_1"}));
  EXPECT_EQ(goals.at(0).linked_project_ids, (std::vector<std::string>{"cp_1"}));
}

TEST_F(CompanyStoreTest, PeriodsDecisionsAndEvents) {
  auto opened = open_stored_period(*store, PeriodKind::daily, "2026-03-05", 100, 200, {}, "cop_1", 110);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->created);
  EXPECT_EQ(pause_stored_period(*store, "cop_1", true, 111), std::nullopt);
  PeriodReview review;
  review.generated_at = 150;
  record_stored_closing_review(*store, "cop_1", review, "snap_1", 150);
  auto periods = stored<OperatingPeriod>(kCompanyPeriodsKey);
  EXPECT_EQ(periods.at(0).status, PeriodStatus::reviewing);
  EXPECT_EQ(periods.at(0).review_snapshot_id, "snap_1");
  EXPECT_EQ(close_stored_period(*store, "cop_1", 160), std::nullopt);
  EXPECT_EQ(pause_stored_period(*store, "cop_1", false, 161), "the daily period is closed");
  auto refused = open_stored_period(*store, PeriodKind::daily, "2026-03-05", 100, 200, {}, "cop_2", 170);
  ASSERT_FALSE(refused);

  CompanyDecisionItem d;
  d.id = "cq_1";
  d.title = "Approve budget";
  store->set_storage_value(kCompanyDecisionsKey, write_record(std::vector<CompanyDecisionItem>{d}));
  auto settled = settle_stored_decision(*store, "cq_1", false, std::nullopt, 5);
  ASSERT_TRUE(settled);
  EXPECT_EQ(settled->title, "Approve budget");
  EXPECT_FALSE(settled->refusal);
  settled = settle_stored_decision(*store, "cq_1", true, std::nullopt, 6);
  EXPECT_EQ(settled->refusal, "decision cq_1 is already resolved");
  EXPECT_FALSE(settle_stored_decision(*store, "cq_404", true, std::nullopt, 6));

  const int before = announced;
  CompanyEvent e;
  e.id = "ce_1";
  e.dedup_key = "goal_created:cg_1";
  EXPECT_TRUE(add_stored_event(*store, e));
  e.id = "ce_2";
  EXPECT_FALSE(add_stored_event(*store, e));
  EXPECT_EQ(stored<CompanyEvent>(kCompanyEventsKey).size(), 1u);
  EXPECT_EQ(announced, before);
}

TEST_F(CompanyStoreTest, CostLedgerLeavesAKnownCallUntouched) {
  const auto bare = J(R"([{"call":{"callId":"c1"},"periodKey":"2026-03-05"}])");
  store->set_storage_value(kCompanyCostLedgerKey, bare);
  CompanyOverheadCall again;
  again.call = J(R"({"callId":"c1"})");
  append_stored_overhead_call(*store, again);
  EXPECT_EQ(*store->read_store_value(kCompanyCostLedgerKey), bare);

  CompanyOverheadCall fresh;
  fresh.call = J(R"({"callId":"c2"})");
  append_stored_overhead_call(*store, fresh);
  auto v = store->read_store_value(kCompanyCostLedgerKey);
  ASSERT_TRUE(v->is_object());
  EXPECT_EQ(v->at("items").as_array().size(), 2u);
  EXPECT_EQ(announced, 0);
}

TEST_F(CompanyStoreTest, ProfileMembers) {
  EXPECT_EQ(next_company_id(*store, "ck_"), "ck_1");
  auto profile = store->read_store_value(kCompanyProfileKey);
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->at("idSeq"), 1);
  EXPECT_EQ(profile->at("version"), 1);

  store->set_storage_value(kCompanyProfileKey, J(R"({"idSeq":"seven"})"));
  EXPECT_EQ(next_company_id(*store, "cg_"), "cg_1");
  EXPECT_EQ(store->read_store_value(kCompanyProfileKey)->at("version"), 0);

  set_stored_id_seq(*store, 41);
  EXPECT_EQ(next_company_id(*store, "cg_"), "cg_42");

  ProfileTexts texts;
  texts.name = "  Acme \t Works ";
  texts.vision = "   ";
  texts.primary_market = "EU";
  texts.operating_principles = std::vector<std::string>(14, "be  kind");
  set_stored_profile_texts(*store, texts, 900);
  auto p = parse_company_profile(*store->read_store_value(kCompanyProfileKey));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->name, "Acme Works");
  EXPECT_FALSE(p->vision);
  EXPECT_EQ(p->primary_market, "EU");
  EXPECT_EQ(p->operating_principles.size(), 12u);
  EXPECT_EQ(p->operating_principles[0], "be kind");
  EXPECT_EQ(p->id, "company");
  EXPECT_EQ(p->created_at, 900u);
  EXPECT_EQ(p->id_seq, 42u);
  mark_stored_company_review(*store, 950);
  EXPECT_EQ(store->read_store_value(kCompanyProfileKey)->at("lastReviewAt"), 950);
}

TEST_F(CompanyStoreTest, DepartmentsAreSeededOnceWithDelegableAgents) {
  struct Case {
    std::vector<std::string> delegable;
    std::vector<std::string> product, engineering, other;
  };
  const Case cases[] = {
      {{"general", "explore", "reason"}, {"general"}, {"explore"}, {"general"}},
      {{"reason"}, {"reason"}, {"reason"}, {"reason"}},
      {{}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    auto seeds = company_department_seeds(c.delegable);
    ASSERT_EQ(seeds.size(), 7u);
    EXPECT_EQ(seeds[1].default_agent_ids, c.product);
    EXPECT_EQ(seeds[2].default_agent_ids, c.engineering);
    EXPECT_EQ(seeds[6].default_agent_ids, c.other);
  }

  int asked = 0;
  const auto registry = [&] {
    ++asked;
    return std::vector<std::string>{"general", "explore"};
  };
  ensure_company_departments(*store, registry);
  ensure_company_departments(*store, registry);
  EXPECT_EQ(asked, 1);
  auto departments = stored<CompanyDepartment>(kCompanyDepartmentsKey);
  ASSERT_EQ(departments.size(), 7u);
  EXPECT_EQ(departments[0].id, "cd_executive_&_management");
  EXPECT_EQ(departments[6].default_scope, (std::vector<std::string>{"agent", "workflow", "longtask"}));

  auto off = set_department_enabled(*store, "cd_sales", false);
  ASSERT_TRUE(off);
  EXPECT_EQ(off->at("enabled"), false);
  auto missing = set_department_enabled(*store, "CD_SALES", true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "no such department: CD_SALES");

  // One department, even switched off, is enough: no seeds.
  store::test::StoreFixture other;
  auto s2 = other.open();
  s2->set_storage_value(kCompanyDepartmentsKey, J(R"({"version":1,"items":[{"id":"cd_x","enabled":false}]})"));
  ensure_company_departments(*s2, registry);
  EXPECT_EQ(asked, 1);
}

}  // namespace
}  // namespace cvn::company
