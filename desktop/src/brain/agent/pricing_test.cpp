#include "brain/agent/pricing.hpp"

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "support/json_literal.hpp"

namespace cvn::agent {
namespace {

namespace bj = boost::json;

using cvn::test::J;

TEST(Pricing, ConfiguredPricesAndRate) {
  const auto read = [](std::string_view settings) { return read_pricing_settings(J(settings)); };
  auto p = read(R"({"pricing":{"models":{"a":{"promptPer1m":" 3.5 "},"b":{"promptPer1m":-1,"completionPer1m":0},)"
                R"("c":{"promptPer1m":0,"completionPer1m":10},"d":{"promptPer1m":"x","completionPer1m":true},)"
                R"("e":{"promptPer1m":-0.0,"completionPer1m":"inf"},"f":"cheap"},"usdToEur":"0.9"}})");
  EXPECT_EQ(p.models, (PriceTable{{"a", {3.5, 0}}, {"c", {0, 10}}}));
  EXPECT_EQ(p.usd_to_eur, 0.9);
  for (const char* settings : {R"({"pricing":{}})", R"({"pricing":{"usdToEur":"abc"}})", R"({"pricing":[1]})", "{}",
                               R"({"pricing":{"usdToEur":-2,"models":[]}})"}) {
    auto empty = read(settings);
    EXPECT_EQ(empty.usd_to_eur, 0) << settings;
    EXPECT_TRUE(empty.models.empty()) << settings;
  }
  EXPECT_EQ(read_price_number(J("\"  \"")), std::nullopt);
  EXPECT_EQ(read_price_number(J("null")), std::nullopt);
  EXPECT_EQ(read_price_number(J("7")), 7.0);
}

TEST(Pricing, MeteredPriceOfAnAnswer) {
  const PriceTable list{{"m1", {2, 8}}};
  const auto usage = J(R"({"prompt_tokens":1000,"completion_tokens":"500"})");
  EXPECT_EQ(metered_call_price("m1", &usage, &list), (MeteredPrice{true, 0.006}));
  EXPECT_EQ(metered_call_price("m2", &usage, &list), MeteredPrice{});
  EXPECT_EQ(metered_call_price("m1", nullptr, &list), MeteredPrice{});
  EXPECT_EQ(metered_call_price("m1", &usage, nullptr), MeteredPrice{});
  const auto odd = J(R"({"prompt_tokens":[1],"completion_tokens":null})");
  EXPECT_EQ(metered_call_price("m1", &odd, &list), (MeteredPrice{true, 0}));
}

TEST(Pricing, OneCallForTheLedger) {
  const PriceTable cloud{{"m", {2, 6}}};
  PricingSettings configured;
  configured.models = {{"openai/gpt-x", {1, 1}}, {"gpt-x", {10, 10}}};
  const auto usage = J(R"({"prompt_tokens":1000,"completion_tokens":500})");
  struct Case {
    const char* what;
    ReplyFacts reply;
    PricingContext context;
    CostStatus status;
    double cost;
    const char* source;
  };
  const Case cases[] = {
      {"cloud list", {"m", usage, {}, {}}, {"cloud", "", {}, &cloud}, CostStatus::actual, 0.005, "cloud_pricing"},
      {"reported in euros", {"m", {}, ReportedCost{0.01, "eur"}, {}}, {"cloud", "", {}, &cloud},
       CostStatus::estimated, 0.01, "vendor_reported"},
      {"reported in dollars", {"m", {}, ReportedCost{0.02, "USD"}, {}}, {"claude", "", {{}, 0.9}, nullptr},
       CostStatus::estimated, 0.02 * 0.9, "vendor_reported_converted"},
      {"dollars without a rate", {"m", {}, ReportedCost{0.02, "USD"}, {}}, {"claude", "", {}, nullptr},
       CostStatus::unknown, 0, "none"},
      {"pounds fall through", {"gpt-x", usage, ReportedCost{1, "GBP"}, {}}, {"custom", "", configured, nullptr},
       CostStatus::estimated, 0.015, "configured_pricing"},
      {"provider/model first", {"gpt-x", usage, {}, {}}, {"openai", "", configured, nullptr}, CostStatus::estimated,
       0.0015, "configured_pricing"},
      {"the asked model when the reply names none", {"  ", usage, {}, {}}, {"custom", "gpt-x", configured, nullptr},
       CostStatus::estimated, 0.015, "configured_pricing"},
  };
  for (const auto& c : cases) {
    auto p = price_model_call(c.reply, c.context);
    EXPECT_EQ(p.status, c.status) << c.what;
    EXPECT_DOUBLE_EQ(p.cost, c.cost) << c.what;
    EXPECT_EQ(p.source, c.source) << c.what;
  }
  auto pounds = price_model_call(cases[4].reply, cases[4].context);
  EXPECT_EQ(pounds.reported, (ReportedCost{1, "GBP"}));
  EXPECT_EQ(pounds.usage, (providers::TokenCounts{1000, 500}));
}

TEST(Pricing, NodeCallsTakeProviderAndPricesFromTheSettings) {
  const auto usage = J(R"({"prompt_tokens":1000,"completion_tokens":0})");
  const auto settings = [](std::string_view auth) {
    return J(R"({"provider":"openai","openaiAuth":")" + std::string(auth) +
             R"(","models":{"openai":"gpt-x","custom":"c-1"},"pricing":{"models":{"gpt-x":{"promptPer1m":4},"c-1":{"promptPer1m":8}}}})");
  };
  auto keyed = price_node_model_call(settings("apiKey"), ReplyFacts{{}, usage, {}, {}}, nullptr);
  EXPECT_EQ(keyed.source, "configured_pricing");
  EXPECT_DOUBLE_EQ(keyed.cost, 0.004);
  EXPECT_EQ(keyed.model, "gpt-x");
  // Through the ChatGPT sign-in nothing is priced.
  auto signed_in = price_node_model_call(settings("chatgpt"), ReplyFacts{{}, usage, {}, {}}, nullptr);
  EXPECT_EQ(signed_in.status, CostStatus::unknown);
  EXPECT_EQ(signed_in.source, "none");
  // A reply served by another provider is priced as that provider's call.
  auto routed = price_node_model_call(settings("chatgpt"), ReplyFacts{{}, usage, {}, "custom/c-1"}, nullptr);
  EXPECT_DOUBLE_EQ(routed.cost, 0.008);
  EXPECT_EQ(routed.model, "c-1");
}

}  // namespace
}  // namespace cvn::agent
