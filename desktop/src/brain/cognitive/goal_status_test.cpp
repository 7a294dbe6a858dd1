#include "brain/cognitive/goal_status.hpp"

#include <gtest/gtest.h>

#include <string>

namespace cvn::cognitive {
namespace {

using G = GoalStatus;

TEST(CognitiveGoalStatus, MovesFollowTheTable) {
  struct Case {
    G from, to;
    bool ok;
  };
  const Case cases[] = {
      {G::proposed, G::active, true},    {G::proposed, G::cancelled, true}, {G::proposed, G::blocked, false},
      {G::proposed, G::completed, false}, {G::active, G::waiting, true},    {G::active, G::proposed, false},
      {G::waiting, G::active, true},      {G::waiting, G::failed, true},     {G::blocked, G::active, true},
      {G::blocked, G::waiting, false},    {G::blocked, G::completed, false}, {G::completed, G::active, false},
      {G::cancelled, G::failed, false},   {G::failed, G::active, false},
  };
  for (const auto& c : cases) {
    Goal g;
    g.status = c.from;
    auto st = set_goal_status(g, c.to, 5);
    EXPECT_EQ(static_cast<bool>(st), c.ok) << to_string(c.from) << " -> " << to_string(c.to);
    if (c.ok) {
      EXPECT_EQ(g.status, c.to);
      EXPECT_EQ(g.updated_at, 5u);
    } else {
      EXPECT_EQ(st.error(), "a " + std::string(to_string(c.from)) + " goal cannot become " + std::string(to_string(c.to)));
      EXPECT_EQ(g.status, c.from);
      EXPECT_EQ(g.updated_at, 0u);
    }
  }
}

TEST(CognitiveGoalStatus, SideEffectsOfMoves) {
  Goal g;
  g.status = G::active;
  g.updated_at = 1;
  ASSERT_TRUE(set_goal_status(g, G::active, 9, "ignored"));
  EXPECT_EQ(g.updated_at, 1u);
  EXPECT_TRUE(g.progress.empty());

  const std::string note(300, 'x');
  ASSERT_TRUE(set_goal_status(g, G::blocked, 10, note));
  EXPECT_EQ(g.blocked_reason, std::string(200, 'x'));
  ASSERT_EQ(g.progress.size(), 1u);
  EXPECT_EQ(g.progress[0].text, "blocked: " + std::string(291, 'x'));

  g.busy_retries = 4;
  ASSERT_TRUE(set_goal_status(g, G::active, 11));
  EXPECT_FALSE(g.blocked_reason);
  ASSERT_TRUE(set_goal_status(g, G::cancelled, 12));
  EXPECT_EQ(g.busy_retries, 0u);

  for (int i = 0; i < 31; ++i) add_goal_progress_note(g, "note " + std::to_string(i), std::nullopt, 20 + i);
  ASSERT_EQ(g.progress.size(), 30u);
  EXPECT_EQ(g.progress.front().text, "note 1");
  EXPECT_EQ(g.updated_at, 50u);
}

}  // namespace
}  // namespace cvn::cognitive
