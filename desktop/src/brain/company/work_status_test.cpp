#include "brain/company/work_status.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cvn::company {
namespace {

using G = GoalStatus;
using W = WorkItemStatus;

TEST(CompanyWorkStatus, GoalMovesAndRefusals) {
  struct Case {
    G from, to;
    const char* refusal;  // nullptr: allowed
  };
  const Case cases[] = {
      {G::proposed, G::active, nullptr},
      {G::proposed, G::blocked, "a proposed goal cannot become blocked"},
      {G::completed, G::active, "a completed goal cannot become active"},
      {G::blocked, G::completed, "a blocked goal cannot become completed"},
      {G::waiting, G::blocked, nullptr},
  };
  for (const auto& c : cases) {
    CompanyGoal g;
    g.status = c.from;
    auto st = set_company_goal_status(g, c.to, 7);
    if (c.refusal) {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error(), c.refusal);
      EXPECT_EQ(g.status, c.from);
    } else {
      EXPECT_TRUE(st);
      EXPECT_EQ(g.status, c.to);
    }
  }
  CompanyObjective o;
  EXPECT_EQ(set_company_objective_status(o, G::failed, 1).error(), "a proposed objective cannot become failed");

  CompanyGoal same;
  same.status = G::active;
  same.updated_at = 3;
  EXPECT_TRUE(set_company_goal_status(same, G::active, 9));
  EXPECT_EQ(same.updated_at, 3u);
}

TEST(CompanyWorkStatus, ProjectKeepsFirstStartAndReason) {
  CompanyProject p;
  p.status = G::active;
  p.awaiting_review = true;
  std::string reason;
  for (int i = 0; i < 100; ++i) reason += " \t ab";
  ASSERT_TRUE(set_company_project_status(p, G::blocked, 10, reason));
  EXPECT_FALSE(p.awaiting_review);
  EXPECT_EQ(p.blocked_reason->size(), 200u);
  EXPECT_EQ(p.blocked_reason->substr(0, 6), "ab ab ");
  ASSERT_TRUE(set_company_project_status(p, G::active, 20));
  EXPECT_EQ(p.started_at, 20u);
  ASSERT_TRUE(set_company_project_status(p, G::waiting, 30));
  ASSERT_TRUE(set_company_project_status(p, G::blocked, 35));
  EXPECT_FALSE(p.blocked_reason);
  ASSERT_TRUE(set_company_project_status(p, G::active, 40));
  EXPECT_EQ(p.started_at, 20u);
  ASSERT_TRUE(set_company_project_status(p, G::completed, 50));
  EXPECT_EQ(p.completed_at, 50u);
}

TEST(CompanyWorkStatus, WorkItemMoves) {
  struct Case {
    W from, to;
    bool ok;
  };
  const Case cases[] = {
      {W::backlog, W::ready, true},          {W::backlog, W::completed, false},
      {W::ready, W::in_progress, true},      {W::in_progress, W::ready, false},
      {W::in_progress, W::waiting_approval, true}, {W::waiting_approval, W::completed, false},
      {W::blocked, W::ready, true},          {W::blocked, W::completed, false},
      {W::failed, W::completed, false},      {W::cancelled, W::backlog, false},
  };
  for (const auto& c : cases) {
    CompanyWorkItem w;
    w.status = c.from;
    auto st = set_work_item_status(w, c.to, 1);
    EXPECT_EQ(static_cast<bool>(st), c.ok) << to_string(c.from) << " -> " << to_string(c.to);
    if (!c.ok) {
      EXPECT_EQ(st.error(), "a " + std::string(to_string(c.from)) + " work item cannot become " +
                                std::string(to_string(c.to)));
    }
  }

  CompanyWorkItem w;
  w.status = W::blocked;
  w.cognitive_goal_id = "g_1";
  w.linked_goal_ids = {"g_1"};
  w.execution_id = "x_1";
  ASSERT_TRUE(set_work_item_status(w, W::ready, 5));
  EXPECT_FALSE(w.cognitive_goal_id);
  EXPECT_EQ(w.linked_goal_ids, (std::vector<std::string>{"g_1"}));
  EXPECT_FALSE(w.execution_id);

  CompanyWorkItem f;
  f.status = W::in_progress;
  ASSERT_TRUE(set_work_item_status(f, W::failed, 5));
  EXPECT_FALSE(set_work_item_status(f, W::completed, 6));
  EXPECT_EQ(f.completion_seq, 1u);
}

TEST(CompanyWorkStatus, CancellingAGoalCascadesDownwards) {
  std::vector<CompanyObjective> objectives(2);
  objectives[0].id = "co_1";
  objectives[0].company_goal_id = "cg_1";
  objectives[0].status = G::active;
  objectives[1].id = "co_2";
  objectives[1].company_goal_id = "cg_2";
  std::vector<CompanyProject> projects(3);
  projects[0].id = "cp_1";
  projects[0].goal_id = "cg_1";
  projects[0].status = G::active;
  projects[1].id = "cp_2";
  projects[1].goal_id = "cg_1";
  projects[1].status = G::completed;
  projects[2].id = "cp_3";
  projects[2].goal_id = "cg_2";
  std::vector<CompanyWorkItem> items(3);
  items[0].id = "cw_1";
  items[0].project_id = "cp_1";
  items[0].status = W::completed;
  items[0].cognitive_goal_id = "g_done";
  items[1].id = "cw_2";
  items[1].project_id = "cp_1";
  items[1].status = W::in_progress;
  items[1].cognitive_goal_id = "g_busy";
  items[2].id = "cw_3";
  items[2].project_id = "cp_3";
  items[2].status = W::ready;

  auto goals = cancel_goal_cascade("cg_1", objectives, projects, items, 99);
  EXPECT_EQ(goals, (std::vector<std::string>{"g_done", "g_busy"}));
  EXPECT_EQ(objectives[0].status, G::cancelled);
  EXPECT_EQ(objectives[1].status, G::proposed);
  EXPECT_EQ(projects[0].status, G::cancelled);
  EXPECT_EQ(projects[1].status, G::completed);
  EXPECT_EQ(items[0].status, W::completed);
  EXPECT_EQ(items[1].status, W::cancelled);
  EXPECT_EQ(items[2].status, W::ready);

  projects[2].objective_id = "co_2";
  EXPECT_TRUE(close_objective_cascade("co_2", projects, items, 100).empty());
  EXPECT_EQ(items[2].status, W::cancelled);
}

}  // namespace
}  // namespace cvn::company
