#include "brain/plugins/plugin_tokenizer.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace cvn::plugins {
namespace {

using Words = std::vector<std::string>;

TEST(PluginTokenizer, FoldsSplitsDropsStopWordsAndStems) {
  const std::vector<std::pair<std::string, Words>> cases = {
      {"Über die Straße", {"strass"}},
      {"x2 a", {"x2"}},
      {"analyses status analysis axis this", {"analys", "status", "analysis", "axis"}},
      {"والكتاب", {"كتاب"}},
      {"الكتاب وكتب", {"كتاب", "كتب"}},
      {"Creating issues", {"creat", "issu"}},
      {"boxes wishes churches buzzes", {"box", "wish", "church", "buzz"}},
      {"tables table thing string", {"tabl", "tabl", "thing", "str"}},
      {"listed class passes", {"list", "class", "pass"}},
      {"Café ÆON naïve", {"cafe", "æon", "naiv"}},
      {"please, hello and thanks!", {}},
      {"", {}},
      {"getURLParser", {"get", "url", "parser"}},
  };
  for (const auto& [text, tokens] : cases) EXPECT_EQ(tokenize_plugin_text(text), tokens) << text;
}

TEST(PluginTokenizer, SplitsIdentifiersByCaseDigitsAndUnicodeClasses) {
  const std::vector<std::pair<std::string, Words>> cases = {
      {"getURLParser", {"get", "url", "parser"}},
      {"page2Size", {"page2", "size"}},
      {"ABC", {"abc"}},
      {"hello-world_x", {"hello", "world", "x"}},
      {"ÜberSicht", {"über", "sicht"}},
      {"日本語テキスト", {"日本語テキスト"}},
      {"x²y", {"x²y"}},
      {"a©b", {"a", "b"}},
      {"İstanbul", {"i\u0307stanbul"}},
  };
  for (const auto& [text, words] : cases) EXPECT_EQ(split_identifier_words(text), words) << text;
}

TEST(PluginTokenizer, QueryTokensComeFromTheFirstTwoThousandCharacters) {
  std::string text(1995, ' ');
  text += "alpha beta alpha";
  EXPECT_EQ(query_token_set(text), (std::set<std::string>{"alpha"}));
  EXPECT_EQ(query_token_set("Issues issue ISSUE"), (std::set<std::string>{"issu"}));
}

// Three tools of three plugins; "issu" is in tool 0's name and twice in tool
// 1's description, "creat" in tool 2's parameters.
PluginToolIndex three_tools() {
  PluginToolIndex index;
  index.tools = {
      {"mcp__a__t0", "", {2, 1, 4, 0}, 0, 0, 0},
      {"mcp__b__t1", "", {1, 1, 6, 2}, 1, 0, 0},
      {"mcp__c__t2", "", {3, 1, 2, 1}, 2, 0, 1},
  };
  index.dictionary = {{"creat", 0}, {"issu", 1}};
  index.postings = {{{2, {0, 0, 0, 1}}}, {{0, {1, 0, 0, 0}}, {1, {0, 0, 2, 0}}}};
  index.average_field_length = {2.0f, 1.0f, 4.0f, 1.0f};
  return index;
}

TEST(PluginToolScoring, Bm25fOverTheAllowedPluginsMatchesHandComputedScores) {
  const auto index = three_tools();
  const std::set<std::string> query{"issu", "creat", "nowher"};
  const auto all = score_plugin_tools(index, {0, 1, 2}, query);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_NEAR(all[0], 0.3357169, 1e-5);
  EXPECT_NEAR(all[1], 0.2575362, 1e-5);
  EXPECT_NEAR(all[2], 0.2884792, 1e-5);

  const auto without_b = score_plugin_tools(index, {0, 2}, query);
  EXPECT_EQ(without_b[1], 0.0f);
  EXPECT_EQ(without_b[0], all[0]);

  EXPECT_EQ(score_plugin_tools(index, {}, query), (std::vector<float>{0, 0, 0}));
  EXPECT_EQ(score_plugin_tools(index, {0, 1, 2}, {}), (std::vector<float>{0, 0, 0}));
  EXPECT_TRUE(score_plugin_tools(PluginToolIndex{}, {0}, query).empty());

  std::vector<std::uint64_t> relevance;
  for (const float s : all) relevance.push_back(integer_relevance(s));
  EXPECT_EQ(relevance, (std::vector<std::uint64_t>{3357, 2575, 2885}));
  EXPECT_EQ(rank_by_relevance(relevance), (std::vector<std::uint32_t>{0, 2, 1}));
}

TEST(PluginToolScoring, IntegerRelevanceRoundsAndClamps) {
  EXPECT_EQ(integer_relevance(-1.0f), 0u);
  EXPECT_EQ(integer_relevance(std::nanf("")), 0u);
  EXPECT_EQ(integer_relevance(0.00015f), 2u);
  EXPECT_EQ(integer_relevance(1e30f), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(slate_relevance(0.3f, 0.2f), 4000u);
  EXPECT_EQ(rank_by_relevance({5, 9, 5, 9}), (std::vector<std::uint32_t>{1, 3, 0, 2}));
}

}  // namespace
}  // namespace cvn::plugins
