#include "brain/cloud/cloud_prices.hpp"

#include <gtest/gtest.h>

#include "brain/cloud/cloud_test_util.hpp"
#include "support/json_literal.hpp"

namespace cvn::cloud {
namespace {

namespace bj = boost::json;
using namespace std::chrono_literals;
using agent::ModelPrice;
using agent::PriceTable;
using cvn::test::CloudReply;
using cvn::test::J;

constexpr std::string_view kModels = "GET /v1/models";
// Longer than the clock moves in these tests: the token stays fresh.
constexpr std::int64_t kLongLife = 1000LL * 3600 * 1000;

TEST(CloudPriceTable, ReadsTheDataArray) {
  struct Case {
    std::string answer;
    PriceTable table;
  } cases[] = {
      {R"({"data":[{"id":"m","pricing":{"prompt_per_1m":3,"completion_per_1m":"15"}}]})", {{"m", {3, 15}}}},
      {R"({"data":[{"id":"m"},{"id":"n","pricing":null},{"id":"o","pricing":{}}]})", {}},
      {R"({"data":[{"id":"","pricing":{"prompt_per_1m":1}},{"id":null,"pricing":{"prompt_per_1m":1}}]})", {}},
      {R"({"data":[{"id":"m","pricing":{"prompt_per_1m":" 2.5 "}}]})", {{"m", {2.5, 0}}}},
      {R"({"data":[{"id":"m","pricing":{"completion_per_1m":4,"prompt_per_1m":null}}]})", {{"m", {0, 4}}}},
      {R"({"data":[{"id":"m","pricing":{"prompt_per_1m":"free","completion_per_1m":true}}]})", {}},
      {R"({"data":[{"id":"m","pricing":{"prompt_per_1m":"free","completion_per_1m":"2"}}]})", {{"m", {0, 2}}}},
      {R"({"data":[{"id":"m","pricing":{"prompt_per_1m":1}},{"id":"m","pricing":{"prompt_per_1m":2}}]})",
       {{"m", {2, 0}}}},
      {R"({"data":[{"id":42,"pricing":{"prompt_per_1m":1}},"x",null]})", {{"42", {1, 0}}}},
      {R"({"data":{"id":"m"}})", {}},
      {R"([1,2])", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_cloud_price_table(J(c.answer)), c.table) << c.answer;
}

struct CloudPrices : ::testing::Test, test::CloudFixture {
  CloudPrices() : CloudFixture(settings()) { sign_in(session("tok", kLongLife)); }
  static CloudLinkSettings settings() {
    auto s = test::quick_link_settings();
    s.model_list_limit = 300ms;
    return s;
  }
  std::optional<PriceTable> load() { return run(load_cloud_model_list(*brain)); }
  std::size_t fetches() const { return cloud.requests_to(kModels).size(); }
};

TEST_F(CloudPrices, ServedFromTheCacheForSixHundredWholeSeconds) {
  cloud.queue(std::string(kModels), CloudReply::json(200, R"({"data":[{"id":"a","pricing":{"prompt_per_1m":1}}]})"));
  cloud.queue(std::string(kModels), CloudReply::json(200, R"({"data":[{"id":"b","pricing":{"prompt_per_1m":2}}]})"));
  EXPECT_EQ(load(), (PriceTable{{"a", {1, 0}}}));
  ASSERT_EQ(fetches(), 1u);
  EXPECT_EQ(cloud.requests_to(kModels)[0].header("authorization"), "Bearer tok");
  clock.advance(599'999ms);
  EXPECT_EQ(load(), (PriceTable{{"a", {1, 0}}}));
  EXPECT_EQ(fetches(), 1u);
  clock.advance(1ms);
  EXPECT_EQ(load(), (PriceTable{{"b", {2, 0}}}));
  EXPECT_EQ(fetches(), 2u);
}

TEST_F(CloudPrices, AFailedFetchGivesTheOldListOfAnyAge) {
  cloud.queue(std::string(kModels), CloudReply::json(200, R"({"data":[{"id":"a","pricing":{"prompt_per_1m":1}}]})"));
  ASSERT_TRUE(load());
  const CloudReply failures[] = {CloudReply::json(500, R"({"data":[]})"), CloudReply::json(200, "not json"),
                                 CloudReply{200, "{}", "application/json", 5s}};
  for (const auto& failure : failures) {
    clock.advance(3600s);
    cloud.queue(std::string(kModels), failure);
    EXPECT_EQ(load(), (PriceTable{{"a", {1, 0}}})) << failure.status << " " << failure.body;
  }
  EXPECT_EQ(fetches(), 4u);
}

TEST_F(CloudPrices, NothingEverFetchedGivesNone) {
  cloud.always(std::string(kModels), CloudReply::json(502, "{}"));
  EXPECT_EQ(load(), std::nullopt);
  store->set_storage_value("cloudSession", nullptr);
  EXPECT_EQ(load(), std::nullopt);
  EXPECT_EQ(fetches(), 1u);
  // An answer without a list is a list without prices, and it is cached.
  sign_in(session("tok", kLongLife));
  cloud.queue(std::string(kModels), CloudReply::json(200, R"({"object":"list"})"));
  EXPECT_EQ(load(), PriceTable{});
  EXPECT_EQ(load(), PriceTable{});
  EXPECT_EQ(fetches(), 2u);
}

}  // namespace
}  // namespace cvn::cloud
