#include "brain/agent/cost_ledger.hpp"

#include <gtest/gtest.h>

#include "common/json.hpp"

namespace cvn::agent {
namespace {

ModelCallPricing priced(CostStatus status, double cost, std::string source, std::string model = "m",
                        std::optional<providers::TokenCounts> usage = providers::TokenCounts{10, 5}) {
  ModelCallPricing p;
  p.status = status;
  p.cost = cost;
  p.source = std::move(source);
  p.model = std::move(model);
  p.usage = usage;
  return p;
}

TEST(CostLedger, CallIdsCountCallsAndFollowTheExecutionsName) {
  auto ledger = new_execution_cost("cloud", "asked");
  record_model_call_cost(ledger, priced(CostStatus::actual, 0.5, "cloud_pricing", "answered"), 1, 2);
  record_model_call_cost(ledger, priced(CostStatus::unknown, 0, "none", ""), 3, 4);
  EXPECT_EQ(record_failed_or_stopped_call(ledger, false, 5, 6), 3u);
  ASSERT_EQ(ledger.calls.size(), 3u);
  EXPECT_EQ(ledger.calls[0].call_id, "#agent#0");
  EXPECT_EQ(ledger.calls[2].call_id, "#agent#2");
  EXPECT_EQ(ledger.calls[2].source, "call_failed");
  EXPECT_EQ(ledger.calls[2].model, "answered");  // the ledger's model, taken from the priced call
  EXPECT_EQ(json::dump(write_record(ledger.calls[0])),
            R"({"callId":"#agent#0","parentExecutionId":"","component":"agent","provider":"cloud","model":"answered",)"
            R"("inputTokens":10,"outputTokens":5,"costStatus":"actual","cost":0.5,"currency":"EUR",)"
            R"("source":"cloud_pricing","startedAt":1,"finishedAt":2})");
  relabel_execution_cost(ledger, "sub-1", CostComponent::long_task_executor);
  record_failed_or_stopped_call(ledger, true, 7, 8);
  std::vector<std::string> ids;
  for (const auto& c : ledger.calls) {
    ids.push_back(c.call_id);
    EXPECT_EQ(c.parent_execution_id, "sub-1");
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"sub-1#long_task_executor#0", "sub-1#long_task_executor#1",
                                           "sub-1#long_task_executor#2", "sub-1#long_task_executor#3"}));
  EXPECT_EQ(ledger.calls.back().source, "call_stopped");
  EXPECT_FALSE(ledger.calls.back().cost);
}

TEST(CostLedger, ReportedCostsAddUpInTheFirstCurrency) {
  auto ledger = new_execution_cost("openai", "m");
  auto with_reported = [](double amount, std::string currency) {
    auto p = priced(CostStatus::estimated, amount, "vendor_reported");
    p.reported = ReportedCost{amount, std::move(currency)};
    return p;
  };
  record_model_call_cost(ledger, with_reported(0.01, "EUR"), 0, 0);
  record_model_call_cost(ledger, with_reported(0.02, "eur"), 0, 0);
  record_model_call_cost(ledger, with_reported(0.05, "USD"), 0, 0);
  ASSERT_TRUE(ledger.reported);
  EXPECT_DOUBLE_EQ(ledger.reported->amount, 0.03);
  EXPECT_EQ(ledger.reported->currency, "EUR");
}

TEST(CostLedger, KeepsTheNewestHundredCallsAndCountsThemAll) {
  auto ledger = new_execution_cost("cloud", "m");
  relabel_execution_cost(ledger, "turn-1", CostComponent::agent);
  for (int i = 0; i < 130; ++i) record_model_call_cost(ledger, priced(CostStatus::actual, 0.01, "cloud_pricing"), i, i);
  const auto cost = close_execution_cost(ledger, 99);
  EXPECT_EQ(cost.calls.size(), 100u);
  EXPECT_EQ(cost.calls_truncated, 30u);
  EXPECT_EQ(cost.model_calls, 130u);
  EXPECT_EQ(cost.calls.front().call_id, "turn-1#agent#30");
  EXPECT_EQ(cost.calls.back().call_id, "turn-1#agent#129");
  EXPECT_NEAR(*cost.actual_eur, 1.3, 1e-9);
  EXPECT_EQ(cost.usage, (Usage{1300, 650}));
  EXPECT_EQ(cost.note, "130 model call(s) priced");
  EXPECT_NEAR(priced_euros(ledger), 1.3, 1e-9);
}

TEST(CostLedger, ClosingGivesStatusSourcesAndNote) {
  struct Case {
    const char* what;
    std::vector<ModelCallPricing> calls;
    int failed;
    CostStatus status;
    const char* source;
    const char* note;
  };
  auto gbp = priced(CostStatus::unknown, 0, "none", "m", std::nullopt);
  gbp.reported = ReportedCost{0.12345, "GBP"};
  const Case cases[] = {
      {"no call", {}, 0, CostStatus::not_applicable, "no_model_call", "no model call was made"},
      {"all actual", {priced(CostStatus::actual, 1, "cloud_pricing")}, 0, CostStatus::actual, "cloud_pricing",
       "1 model call(s) priced"},
      {"actual and estimated",
       {priced(CostStatus::actual, 1, "cloud_pricing"), priced(CostStatus::estimated, 1, "configured_pricing"),
        priced(CostStatus::actual, 1, "cloud_pricing")},
       0, CostStatus::estimated, "cloud_pricing+configured_pricing", "3 model call(s) priced"},
      {"one unpriced with tokens", {priced(CostStatus::estimated, 1, "vendor_reported"), priced(CostStatus::unknown, 0, "none")},
       0, CostStatus::unknown, "vendor_reported",
       "1 of 2 model call(s) unpriced; the amounts are partial; token counts recorded, no price configured for this model"},
      {"none priced, a reported cost held", {gbp}, 0, CostStatus::unknown, "none",
       "1 model call(s), none priced; GBP 0.1235 reported by the vendor, no EUR rate configured"},
      {"failed only", {}, 2, CostStatus::unknown, "call_failed",
       "2 model call(s), none priced; the transport reported no usage"},
  };
  for (const auto& c : cases) {
    auto ledger = new_execution_cost("p", "m");
    for (const auto& p : c.calls) record_model_call_cost(ledger, p, 0, 0);
    for (int i = 0; i < c.failed; ++i) record_failed_model_call(ledger, 0, 0);
    const auto cost = close_execution_cost(ledger, 5);
    EXPECT_EQ(cost.status, c.status) << c.what;
    EXPECT_EQ(cost.source, c.source) << c.what;
    EXPECT_EQ(cost.note, c.note) << c.what;
    EXPECT_EQ(cost.unpriced_calls,
              static_cast<std::uint32_t>(std::ranges::count_if(
                  cost.calls, [](const ModelCallCost& m) { return m.cost_status == CostStatus::unknown; })))
        << c.what;
  }
  // Closed without calls: amounts, usage and reported stay null on disk.
  EXPECT_EQ(json::dump(write_record(close_execution_cost(new_execution_cost("p", "m"), 5))),
            R"({"status":"not_applicable","actualEur":null,"estimatedEur":null,"source":"no_model_call","provider":"p",)"
            R"("model":"m","executionId":"","observedAt":5,"usage":null,"reported":null,"modelCalls":0,)"
            R"("unpricedCalls":0,"calls":[],"callsTruncated":0,"note":"no model call was made"})");
}

}  // namespace
}  // namespace cvn::agent
