#include "brain/agent/cost_records.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "common/json.hpp"

namespace cvn::agent {
namespace {

// Reads the text as T and writes it back compactly; an error when unreadable.
template <class T>
Result<std::string> round_trip(std::string_view text) {
  auto r = read_record_text<T>(text);
  if (!r) return fail(std::move(r).error());
  return json::dump(write_record(*r));
}

TEST(CostRecords, ReadAndWriteByteExact) {
  using Trip = std::function<Result<std::string>(std::string_view)>;
  const Trip call = round_trip<ModelCallCost>, execution = round_trip<ExecutionCost>, row = round_trip<UsageRow>,
             totals = round_trip<TurnCost>, price = round_trip<CallPrice>,
             maybe_price = round_trip<std::optional<CallPrice>>;
  const struct {
    const char* what;
    Trip trip;
    const char* in;
    const char* out;  // null: unreadable
  } cases[] = {
      {"empty call", call, "{}",
       R"({"callId":"","parentExecutionId":"","component":"agent","provider":"","model":"","inputTokens":0,)"
       R"("outputTokens":0,"costStatus":"unknown","cost":null,"currency":"","source":"","startedAt":0,"finishedAt":0})"},
      {"priced call, keys in any order", call,
       R"({"finishedAt":9,"cost":0.005,"costStatus":"actual","component":"workflow_node","callId":"x#workflow_node#0",)"
       R"("inputTokens":1000,"outputTokens":500,"currency":"EUR","source":"cloud_pricing","startedAt":7,"extra":1})",
       R"({"callId":"x#workflow_node#0","parentExecutionId":"","component":"workflow_node","provider":"","model":"",)"
       R"("inputTokens":1000,"outputTokens":500,"costStatus":"actual","cost":0.005,"currency":"EUR",)"
       R"("source":"cloud_pricing","startedAt":7,"finishedAt":9})"},
      {"unknown status", call, R"({"costStatus":"cheap"})", nullptr},
      {"capitalised component", call, R"({"component":"Agent"})", nullptr},
      {"negative tokens", call, R"({"inputTokens":-1})", nullptr},
      {"fractional tokens", call, R"({"outputTokens":1.5})", nullptr},
      {"wrong type", call, R"({"model":3})", nullptr},
      {"repeated key", call, R"({"model":"a","model":"b"})", nullptr},
      {"empty execution", execution, "{}",
       R"({"status":"unknown","actualEur":null,"estimatedEur":null,"source":"","provider":"","model":"",)"
       R"("executionId":"","observedAt":0,"usage":null,"reported":null,"modelCalls":0,"unpricedCalls":0,)"
       R"("calls":[],"callsTruncated":0,"note":""})"},
      {"execution with a bad call", execution, R"({"calls":[{"costStatus":"free"}]})", nullptr},
      {"execution count beyond 32 bits", execution, R"({"modelCalls":4294967296})", nullptr},
      {"plain row", row, R"({"id":"r1","price":"included","eur":null,"stopped":false})",
       R"({"id":"r1","callId":"","at":0,"startedAt":0,"day":"","turnId":"","sessionId":"","title":"","kind":"turn",)"
       R"("background":false,"provider":"","model":"","inputTokens":0,"outputTokens":0,"price":"included"})"},
      {"row with errand, euros and stop", row,
       R"({"errandId":"e1","eur":0.25,"stopped":true,"kind":"check","price":"estimated"})",
       R"({"id":"","callId":"","at":0,"startedAt":0,"day":"","turnId":"","sessionId":"","errandId":"e1","title":"",)"
       R"("kind":"check","background":false,"provider":"","model":"","inputTokens":0,"outputTokens":0,)"
       R"("price":"estimated","eur":0.25,"stopped":true})"},
      {"row without price", row, R"({})",
       R"({"id":"","callId":"","at":0,"startedAt":0,"day":"","turnId":"","sessionId":"","title":"","kind":"turn",)"
       R"("background":false,"provider":"","model":"","inputTokens":0,"outputTokens":0,"price":"not_priced"})"},
      {"row of unknown kind", row, R"({"kind":"Turn"})", nullptr},
      {"totals", totals, R"({"eur":1,"calls":3})",
       R"({"eur":1.0,"calls":3,"unpriced":0,"estimated":0,"included":0,"inputTokens":0,"outputTokens":0})"},
      {"price", price, R"({"credits":3})", R"({"credits":3})"},
      {"price without credits", price, "{}", nullptr},
      {"negative price", price, R"({"credits":-1})", nullptr},
      {"no price", maybe_price, "null", "null"},
  };
  for (const auto& c : cases) {
    auto got = c.trip(c.in);
    if (!c.out) {
      EXPECT_FALSE(got) << c.what << ": " << *got;
    } else {
      ASSERT_TRUE(got) << c.what << ": " << got.error();
      EXPECT_EQ(*got, c.out) << c.what;
    }
  }
}

TEST(CostRecords, TurnTotalsCountRowsByTheirPrice) {
  const auto row = [](std::string_view text) { return read_record_text<UsageRow>(text).value(); };
  TurnCost t;
  add_usage_row(t, row(R"({"price":"actual","eur":0.5,"inputTokens":10,"outputTokens":2})"));
  add_usage_row(t, row(R"({"price":"estimated","eur":0.25})"));
  add_usage_row(t, row(R"({"price":"included","eur":0.5})"));
  add_usage_row(t, row(R"({})"));
  add_usage_row(t, row(R"({"price":"failed"})"));
  EXPECT_EQ(t, (TurnCost{0.75, 5, 2, 1, 1, 10, 2}));
  TurnCost month = t;
  month += t;
  EXPECT_EQ(month, (TurnCost{1.5, 10, 4, 2, 2, 20, 4}));
  EXPECT_GE(t.calls, t.unpriced + t.estimated + t.included);
}

TEST(CostRecords, UsageRowsTakeTheirPriceFromTheCall) {
  const auto call = [](std::string_view provider, std::string_view source, CostStatus status,
                       std::optional<double> cost) {
    ModelCallCost c;
    c.provider = std::string(provider);
    c.source = std::string(source);
    c.cost_status = status;
    c.cost = cost;
    return c;
  };
  const struct {
    ModelCallCost call;
    bool chatgpt;
    RowPrice expected;
  } cases[] = {
      {call("cloud", "call_failed", CostStatus::unknown, {}), false, {UsagePrice::failed, {}, false}},
      {call("cloud", "call_stopped", CostStatus::unknown, {}), false, {UsagePrice::not_priced, {}, true}},
      {call("cloud", "call_cut", CostStatus::unknown, {}), false, {UsagePrice::not_priced, {}, false}},
      {call("cloud", "cloud_pricing", CostStatus::actual, 0.5), false, {UsagePrice::actual, 0.5, false}},
      {call("openai", "vendor_reported", CostStatus::estimated, 0.2), true, {UsagePrice::estimated, 0.2, false}},
      {call("openai", "none", CostStatus::unknown, {}), true, {UsagePrice::included, {}, false}},
      {call("openai", "none", CostStatus::unknown, {}), false, {UsagePrice::not_priced, {}, false}},
      {call("claude", "none", CostStatus::unknown, {}), true, {UsagePrice::not_priced, {}, false}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(usage_row_price(c.call, c.chatgpt), c.expected) << c.call.provider << " " << c.call.source;
}

}  // namespace
}  // namespace cvn::agent
