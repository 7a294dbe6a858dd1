#include "brain/providers/usage.hpp"

#include <gtest/gtest.h>

#include "common/json.hpp"

namespace cvn::providers {
namespace {

TEST(TokenUsage, ReadsEveryProviderStyle) {
  struct Case {
    std::string_view usage;
    std::optional<TokenCounts> want;
  } cases[] = {
      {R"({"prompt_tokens":10,"completion_tokens":20,"total_tokens":30})", TokenCounts{10, 20}},
      {R"({"input_tokens":10,"output_tokens":20,"cache_read_input_tokens":100})", TokenCounts{10, 20}},
      {R"({"promptTokenCount":10,"candidatesTokenCount":20,"thoughtsTokenCount":5})", TokenCounts{10, 25}},
      {R"({"thoughtsTokenCount":5})", std::nullopt},
      {R"({})", std::nullopt},
      {R"(null)", std::nullopt},
      {R"([1,2])", std::nullopt},
      {R"({"prompt_tokens":null,"input_tokens":7})", TokenCounts{7, 0}},
      {R"({"prompt_tokens":5,"input_tokens":9})", TokenCounts{5, 0}},
      {R"({"output_tokens":40})", TokenCounts{0, 40}},
      {R"({"prompt_tokens":" 12 ","completion_tokens":"abc"})", TokenCounts{12, 0}},
      {R"({"prompt_tokens":"1e3"})", TokenCounts{1000, 0}},
      {R"({"prompt_tokens":-3,"completion_tokens":7.8})", TokenCounts{0, 7}},
      {R"({"prompt_tokens":true})", TokenCounts{0, 0}},
      {R"({"prompt_tokens":1e30})", TokenCounts{18446744073709551615ULL, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_token_usage(json::parse(c.usage).value()), c.want) << c.usage;
}

TEST(TokenUsage, UsageObjectKeepsItsTwoKeysInOrder) {
  EXPECT_EQ(json::dump(make_usage_object(0, 0)), R"({"prompt_tokens":0,"completion_tokens":0})");
  EXPECT_EQ(json::dump(make_usage_object(18446744073709551615ULL, 3)),
            R"({"prompt_tokens":18446744073709551615,"completion_tokens":3})");
}

}  // namespace
}  // namespace cvn::providers
