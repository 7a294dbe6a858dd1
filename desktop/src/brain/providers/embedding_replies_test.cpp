#include "brain/providers/embedding_replies.hpp"

#include <gtest/gtest.h>

#include "common/json.hpp"

namespace cvn::providers {
namespace {

namespace bj = boost::json;

bj::value parse(std::string_view text) { return json::parse(text).value(); }

std::string values_error(std::string_view text) {
  const bj::value v = parse(text);
  auto r = read_embedding_values(&v);
  return r ? "" : r.error();
}

TEST(EmbeddingReplies, ValuesAreOneTo8192FiniteNumbers) {
  std::string many = "[1";
  for (int i = 1; i < 8192; ++i) many += ",0.5";
  EXPECT_EQ(values_error(many + "]"), "");
  EXPECT_EQ(values_error(many + ",1]"), kValuesOutsideLimit);
  EXPECT_EQ(values_error("[]"), kValuesOutsideLimit);
  EXPECT_EQ(values_error(R"("1,2")"), kMissingValues);
  EXPECT_EQ(values_error("[1,\"2\"]"), kValuesNotFinite);
  EXPECT_EQ(values_error("[1,null]"), kValuesNotFinite);
  EXPECT_EQ(values_error("[1,1e999]"), kValuesNotFinite);
  EXPECT_EQ(read_embedding_values(nullptr).error(), kMissingValues);
  const bj::value ints = parse("[3,-2,0.25]");
  EXPECT_EQ(*read_embedding_values(&ints), (std::vector<double>{3.0, -2.0, 0.25}));
}

TEST(EmbeddingReplies, GeminiEntriesFailAsAWhole) {
  auto good = read_embedding_entries(parse(R"([{"values":[1,2]},{"values":[3]}])").as_array());
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, (std::vector<std::vector<double>>{{1, 2}, {3}}));
  EXPECT_EQ(read_embedding_entries(parse(R"([{"values":[1]},{"other":[1]}])").as_array()).error(), kMissingValues);
  EXPECT_EQ(read_embedding_entries(parse(R"([{"values":[1]},[1]])").as_array()).error(), kMissingValues);
  EXPECT_TRUE(read_embedding_entries(bj::array())->empty());
}

TEST(EmbeddingReplies, IndexedEntriesKeepTheirOrderAndCheckTheIndexFirst) {
  auto good = read_indexed_embedding_entries(
      parse(R"([{"index":1,"embedding":[1]},{"index":0,"embedding":[2]}])").as_array());
  ASSERT_TRUE(good);
  ASSERT_EQ(good->size(), 2u);
  EXPECT_EQ((*good)[0].first, 1u);
  EXPECT_EQ((*good)[1].first, 0u);
  for (const char* index : {"0.0", "-1", "\"0\"", "2e0", "null"}) {
    const std::string entries = std::string(R"([{"index":)") + index + R"(,"embedding":"bad"}])";
    EXPECT_EQ(read_indexed_embedding_entries(parse(entries).as_array()).error(), kBadBatchIndex) << index;
  }
  EXPECT_EQ(read_indexed_embedding_entries(parse(R"([{"embedding":[1]}])").as_array()).error(), kBadBatchIndex);
  EXPECT_EQ(read_indexed_embedding_entries(parse(R"([{"index":0}])").as_array()).error(), kMissingValues);
}

}  // namespace
}  // namespace cvn::providers
