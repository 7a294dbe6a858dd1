#include "brain/company/kpi_values.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace cvn::company {
namespace {

using D = KpiDirection;
using S = KpiStatus;

TEST(CompanyKpiValues, StatusFollowsDirectionAndTarget) {
  struct Case {
    D direction;
    std::optional<double> target;
    double value;
    S status;
  };
  const Case cases[] = {
      {D::higher_is_better, 100, 100, S::achieved}, {D::higher_is_better, 100, 85, S::on_track},
      {D::higher_is_better, 100, 84.9, S::off_target}, {D::lower_is_better, 10, 10, S::achieved},
      {D::lower_is_better, 10, 11.5, S::on_track},  {D::lower_is_better, 10, 11.6, S::off_target},
      {D::target_range, 50, 45, S::achieved},       {D::target_range, 50, 55, S::achieved},
      {D::target_range, 50, 40, S::on_track},       {D::target_range, 50, 37, S::off_target},
      {D::higher_is_better, std::nullopt, 5, S::unknown}, {D::informational, 3, -1, S::on_track},
      {D::informational, std::nullopt, 1, S::unknown},
  };
  for (const auto& c : cases) {
    CompanyKpi k;
    k.direction = c.direction;
    k.target = c.target;
    record_kpi_value(k, c.value, KpiSource::manual, std::nullopt, 1);
    EXPECT_EQ(k.status, c.status) << to_string(c.direction) << " " << c.value;
  }
}

TEST(CompanyKpiValues, EvidenceAndHistoryStayBounded) {
  CompanyKpi k;
  record_kpi_value(k, 5, KpiSource::manual, "run 1", 1);
  record_kpi_value(k, 5, KpiSource::manual, "run 1", 2);
  EXPECT_EQ(k.history.size(), 1u);
  EXPECT_EQ(k.updated_at, 2u);
  record_kpi_value(k, 5, KpiSource::manual, "run 2", 3);
  EXPECT_EQ(k.history.size(), 2u);
  record_kpi_value(k, 6, KpiSource::tool_outcome, " \t ", 4);
  EXPECT_FALSE(k.history.back().evidence_ref);
  EXPECT_EQ(k.evidence_refs, (std::vector<std::string>{"run 1", "run 2"}));
  EXPECT_EQ(k.source, KpiSource::tool_outcome);

  CompanyKpi many;
  for (int i = 0; i < 21; ++i) record_kpi_value(many, i, KpiSource::manual, "e" + std::to_string(i), i);
  EXPECT_EQ(many.evidence_refs.size(), 20u);
  EXPECT_EQ(many.evidence_refs.front(), "e1");
  record_kpi_value(many, 100, KpiSource::manual, "e5", 50);  // a repeated text is not added again
  EXPECT_EQ(many.evidence_refs.size(), 20u);
  EXPECT_EQ(many.evidence_refs.front(), "e1");
  for (int i = 0; i < 10; ++i) record_kpi_value(many, 200 + i, KpiSource::manual, std::nullopt, 60 + i);
  EXPECT_EQ(many.history.size(), 30u);  // 32 distinct observations
  EXPECT_EQ(many.history.front().value, 2);
}

TEST(CompanyKpiValues, MetricsFeedTheKpisInScope) {
  auto kpi = [](std::string id, std::optional<std::string> goal, std::optional<std::string> project) {
    CompanyKpi k;
    k.id = std::move(id);
    k.goal_id = std::move(goal);
    k.project_id = std::move(project);
    k.metric_key = "signups";
    return k;
  };
  std::vector<CompanyKpi> kpis = {kpi("ck_1", "cg_1", std::nullopt), kpi("ck_2", std::nullopt, "cp_1"),
                                  kpi("ck_3", std::nullopt, "cp_9"), kpi("ck_4", std::nullopt, std::nullopt)};
  kpis.push_back(kpi("ck_5", "cg_1", std::nullopt));
  kpis.back().metric_key = "other";
  const MetricScope scope{"cg_1", "cp_1", std::nullopt};
  auto fed = apply_metric_observations(kpis, scope, {{"signups", "weekly", 12}, {"signups", std::nullopt, 13}},
                                       "run r_1", 7);
  EXPECT_EQ(fed, (std::vector<std::string>{"ck_1", "ck_2", "ck_4", "ck_1", "ck_2", "ck_4"}));
  EXPECT_EQ(kpis[0].evidence_refs, (std::vector<std::string>{"run r_1: weekly", "run r_1"}));
  EXPECT_FALSE(kpis[2].current_value);
  EXPECT_FALSE(kpis[4].current_value);
}

}  // namespace
}  // namespace cvn::company
