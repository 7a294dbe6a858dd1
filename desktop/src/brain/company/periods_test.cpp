#include "brain/company/periods.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cvn::company {
namespace {

OperatingPeriod period(std::string id, PeriodKind kind, std::string key, std::uint64_t start, PeriodStatus status) {
  OperatingPeriod p;
  p.id = std::move(id);
  p.kind = kind;
  p.key = std::move(key);
  p.start_at = start;
  p.status = status;
  return p;
}

TEST(CompanyPeriods, OpeningANewWeekClosesTheLastOne) {
  std::vector<OperatingPeriod> periods = {
      period("cop_1", PeriodKind::weekly, "2026-W06", 100, PeriodStatus::open),
      period("cop_2", PeriodKind::daily, "2026-02-08", 150, PeriodStatus::open),
  };
  const std::vector<ProgressMark> snapshot = {{"cg_1", "goal", 40.0}};
  auto r = open_company_period(periods, PeriodKind::weekly, "2026-W07", 200, 300, snapshot, "cop_3", 210);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, "cop_3");
  EXPECT_TRUE(r->created);
  EXPECT_EQ(r->closed_ids, (std::vector<std::string>{"cop_1"}));
  EXPECT_EQ(periods[0].status, PeriodStatus::closed);
  EXPECT_EQ(periods[0].closed_at, 210u);
  EXPECT_EQ(periods[1].status, PeriodStatus::open);
  EXPECT_EQ(periods[2].progress_at_open, snapshot);
  EXPECT_EQ(periods[2].opened_at, 210u);

  // Again: the open period is found and left alone.
  auto again = open_company_period(periods, PeriodKind::weekly, "2026-W07", 200, 300, {}, "cop_4", 220);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, "cop_3");
  EXPECT_FALSE(again->created);
  EXPECT_EQ(periods[2].updated_at, 210u);
  EXPECT_EQ(periods.size(), 3u);
}

TEST(CompanyPeriods, ClosedKeysAndPlannedPeriods) {
  std::vector<OperatingPeriod> periods = {
      period("cop_1", PeriodKind::daily, "2026-02-07", 100, PeriodStatus::open),
      period("cop_2", PeriodKind::daily, "2026-02-08", 200, PeriodStatus::closed),
  };
  auto refused = open_company_period(periods, PeriodKind::daily, "2026-02-08", 200, 300, {}, "cop_3", 5);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the daily period 2026-02-08 is already closed");
  EXPECT_EQ(periods[0].status, PeriodStatus::open);

  std::vector<OperatingPeriod> planned = {period("cop_9", PeriodKind::daily, "2026-02-09", 300, PeriodStatus::planned)};
  ASSERT_TRUE(open_company_period(planned, PeriodKind::daily, "2026-02-09", 300, 400, {{"a", "goal", 1.0}}, "x", 10));
  ASSERT_TRUE(set_period_status(planned[0], PeriodStatus::reviewing, 11));
  ASSERT_TRUE(set_period_status(planned[0], PeriodStatus::open, 12));
  EXPECT_EQ(planned[0].opened_at, 10u);
  planned[0].status = PeriodStatus::planned;  // as if planned again
  ASSERT_TRUE(open_company_period(planned, PeriodKind::daily, "2026-02-09", 300, 400, {{"b", "goal", 2.0}}, "x", 20));
  EXPECT_EQ(planned[0].progress_at_open.at(0).id, "a");

  ASSERT_TRUE(set_period_status(planned[0], PeriodStatus::closed, 30));
  auto reopen = set_period_status(planned[0], PeriodStatus::open, 31);
  ASSERT_FALSE(reopen);
  EXPECT_EQ(reopen.error(), "a daily period cannot go from closed to open");
}

TEST(CompanyPeriods, FocusAndPause) {
  auto p = period("cop_1", PeriodKind::daily, "d", 0, PeriodStatus::planned);
  auto paused = set_period_paused(p, true, 1);
  ASSERT_FALSE(paused);
  EXPECT_EQ(paused.error(), "the daily period is planned");

  p.status = PeriodStatus::open;
  std::vector<CompanyWorkItem> items;
  std::vector<std::string> wanted;
  for (int i = 0; i < 15; ++i) {
    CompanyWorkItem w;
    w.id = "cw_" + std::to_string(i);
    w.status = i == 1 ? WorkItemStatus::completed : WorkItemStatus::ready;
    items.push_back(w);
    wanted.push_back(w.id);
    if (i == 2) wanted.push_back("cw_2");
    if (i == 3) wanted.push_back("cw_missing");
  }
  auto focus = set_period_focus(p, wanted, items, 5);
  ASSERT_TRUE(focus);
  ASSERT_EQ(focus->size(), 12u);
  EXPECT_EQ(focus->front(), "cw_0");
  EXPECT_EQ((*focus)[1], "cw_2");
  EXPECT_EQ(focus->back(), "cw_12");
  EXPECT_EQ(p.priority_work_ids, *focus);
}

TEST(CompanyPeriods, SettlingADecision) {
  CompanyDecisionItem d;
  d.id = "cq_1";
  ASSERT_TRUE(settle_company_decision(d, true, "   \t ", 9));
  EXPECT_EQ(d.status, DecisionStatus::dismissed);
  EXPECT_EQ(d.resolution, "dismissed");
  EXPECT_EQ(d.resolved_at, 9u);
  auto again = settle_company_decision(d, false, "fine", 10);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "decision cq_1 is already dismissed");

  CompanyDecisionItem n;
  ASSERT_TRUE(settle_company_decision(n, false, "  go   ahead ", 3));
  EXPECT_EQ(n.resolution, "go ahead");
}

}  // namespace
}  // namespace cvn::company
