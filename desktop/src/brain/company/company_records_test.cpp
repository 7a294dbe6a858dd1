#include "brain/company/company_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/json/parse.hpp>

#include "brain/cognitive/record_lists.hpp"
#include "brain/company/rhythm_records.hpp"
#include "common/json.hpp"
#include "support/json_literal.hpp"

namespace cvn::company {
namespace {

using cvn::test::J;

TEST(CompanyRecords, MissingKeysTakeTheirDefaults) {
  auto goal = read_record<CompanyGoal>(J(R"({"id":"cg_1","title":"Grow"})"));
  ASSERT_TRUE(goal);
  EXPECT_EQ(goal->status, GoalStatus::proposed);
  EXPECT_EQ(goal->source, CompanyGoalSource::user);
  EXPECT_EQ(goal->priority, 0);
  EXPECT_FALSE(goal->progress);

  auto decision = read_record<CompanyDecisionItem>(J("{}"));
  ASSERT_TRUE(decision);
  EXPECT_EQ(decision->kind, DecisionKind::other);
  EXPECT_EQ(decision->status, DecisionStatus::open);

  auto profile = read_record<CompanyProfile>(J(R"({"vision":null})"));
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->version, 1u);
  EXPECT_FALSE(profile->vision);

  auto event = read_record<CompanyEvent>(J("{}"));
  ASSERT_TRUE(event);
  EXPECT_EQ(event->kind, CompanyEventKind::goal_created);
  EXPECT_EQ(cvn::json::dump(write_record(event->refs)),
            R"({"goalId":null,"objectiveId":null,"projectId":null,"workItemId":null,"kpiId":null})");

  auto period = read_record<OperatingPeriod>(J(R"({"morningPlan":null,"costSummary":{"actualEur":3}})"));
  ASSERT_TRUE(period);
  EXPECT_EQ(period->kind, PeriodKind::daily);
  EXPECT_EQ(period->status, PeriodStatus::planned);
  EXPECT_FALSE(period->morning_plan);
  EXPECT_EQ(period->cost_summary.actual_eur, 3.0);

  auto item = read_record<CompanyWorkItem>(J(R"({"estimatedCostEuro":3})"));
  ASSERT_TRUE(item);
  EXPECT_EQ(item->estimated_cost_euro, 3.0);
  EXPECT_EQ(item->spend, SpendSummary{});

  auto call = read_record<CompanyOverheadCall>(J(R"({"call":{"callId":"x#agent#0"}})"));
  ASSERT_TRUE(call);
  EXPECT_EQ(call->call_id(), "x#agent#0");
}

TEST(CompanyRecords, WritingGivesEveryKeyInOrderWithNulls) {
  CompanyGoal goal;
  const std::string text = cvn::json::dump(write_record(goal));
  EXPECT_EQ(text,
            R"({"id":"","parentId":null,"title":"","description":"","source":"user","priority":0,)"
            R"("status":"proposed","owner":null,"createdAt":0,"updatedAt":0,"targetDate":null,"successCriteria":[],)"
            R"("constraints":[],"budgetEuro":null,"progress":null,"blockedReason":null,"linkedKpiIds":[],)"
            R"("linkedProjectIds":[],"cognitiveGoalId":null})");
  auto item = write_record(CompanyWorkItem{});
  EXPECT_EQ(item.as_object().size(), 24u);
  EXPECT_TRUE(item.at("cognitiveGoalId").is_null());
  auto kpi = write_record(CompanyKpi{});
  EXPECT_EQ(kpi.as_object().size(), 17u);
  EXPECT_EQ(kpi.at("direction").as_string(), "higher_is_better");
}

TEST(CompanyRecords, WrongValuesMakeTheRecordUnreadable) {
  const std::pair<const char*, const char*> goal_cases[] = {
      {"status", R"("done")"}, {"source", R"("User")"},      {"budgetEuro", R"("1200")"},
      {"priority", "256"},     {"priority", "50.0"},         {"targetDate", "-5"},
  };
  for (const auto& [key, value] : goal_cases) {
    auto v = J(std::string("{\"") + key + "\":" + value + "}");
    EXPECT_FALSE(read_record<CompanyGoal>(v)) << key << " " << value;
  }
  EXPECT_FALSE(read_record<CompanyProfile>(J(R"({"name":null})")));
  EXPECT_FALSE(read_record<CompanyProfile>(J(R"({"version":4294967296})")));
  EXPECT_FALSE(read_record<CompanyDepartment>(J(R"({"enabled":1})")));
  EXPECT_FALSE(read_record<CompanyKpi>(J(R"({"direction":"target-range"})")));
  EXPECT_FALSE(read_record<CompanyWorkItem>(J(R"({"spend":null})")));
  EXPECT_FALSE(read_record<CompanyDecisionItem>(J(R"({"resolvedAt":1.5})")));
  EXPECT_FALSE(read_record<OperatingPeriod>(J(R"({"kind":"monthly"})")));
  EXPECT_FALSE(read_record<OperatingPeriod>(J(R"({"closingReview":{"facts":{"kind":"yearly"}}})")));
  EXPECT_FALSE(read_record<CompanyEvent>(J(R"({"kind":"daily_review"})")));
}

TEST(CompanyRecords, ListsLeaveOutOnlyTheItemsThatDoNotRead) {
  const auto stored = J(R"({"version":1,"items":[{"id":"cw_1"},{"id":"cw_2","status":"done"},{"id":"cw_3"}]})");
  auto items = cognitive::read_record_list<CompanyWorkItem>(&stored);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].id, "cw_3");
}

TEST(CompanyRecords, ProfileParsingRepairsOnlyTheVersion) {
  auto zero = parse_company_profile(J(R"({"version":0,"name":"Acme"})"));
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->version, 1u);
  EXPECT_EQ(zero->name, "Acme");
  EXPECT_EQ(parse_company_profile(J(R"({"version":2})"))->version, 2u);
  EXPECT_FALSE(parse_company_profile(J(R"("Acme")")));
  EXPECT_FALSE(parse_company_profile(J(R"({"idSeq":-1})")));
}

}  // namespace
}  // namespace cvn::company
