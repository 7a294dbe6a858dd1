#include "brain/settings/loose_values.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json/value.hpp>

#include "common/json.hpp"
#include "common/text.hpp"
#include "support/json_literal.hpp"

namespace cvn::brain {
namespace {

namespace bj = boost::json;

using cvn::test::J;

TEST(LooseValues, NumberValue) {
  struct Case {
    const char* json;
    std::optional<double> want;
  };
  const Case cases[] = {
      {R"(" 42 ")", 42},     {R"("")", 0},        {R"("   ")", 0},      {R"("4x")", std::nullopt},
      {"[]", 0},             {R"(["7"])", 7},     {"[1,2]", std::nullopt}, {"{}", std::nullopt},
      {"true", 1},           {"false", 0},        {"null", 0},          {"-2.5", -2.5},
      {R"("1e3")", 1000},    {"[[3]]", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(json_number_value(J(c.json)), c.want);
  }
}

TEST(LooseValues, StringValue) {
  struct Case {
    const char* json;
    const char* want;
  };
  const Case cases[] = {
      {R"([1,"a",null])", "1,a,null"},
      {"[]", ""},
      {R"({"a":1})", "[object Object]"},
      {"{}", "[object Object]"},
      {"false", "false"},
      {"null", "null"},
      {"12", "12"},
      {"-3", "-3"},
      {"0.25", "0.25"},
      {R"(" x ")", " x "},
      {"[[1,2],3]", "1,2,3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(json_string_value(J(c.json)), c.want);
  }
}

TEST(LooseValues, Truthy) {
  const std::pair<const char*, bool> cases[] = {
      {"0", false},  {"0.5", true}, {R"("")", false}, {R"("0")", true}, {R"(" ")", true},
      {"[]", true},  {"{}", true},  {"null", false},  {"false", false}, {"-1", true},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(json_truthy(J(text)), want);
  }
}

TEST(LooseValues, Entries) {
  const bj::value list = J(R"(["x","y"])");
  const auto e = json_entries(list);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].first, "0");
  EXPECT_EQ(*e[0].second, "x");
  EXPECT_EQ(e[1].first, "1");
  EXPECT_EQ(*e[1].second, "y");
  EXPECT_TRUE(json_entries(J("5")).empty());
  EXPECT_TRUE(json_entries(J(R"("ab")")).empty());
  const bj::value obj = J(R"({"b":1,"a":2})");
  const auto o = json_entries(obj);
  ASSERT_EQ(o.size(), 2u);
  EXPECT_EQ(o[0].first, "b");
  EXPECT_EQ(o[1].first, "a");
}

TEST(LooseValues, TextRules) {
  EXPECT_EQ(normalize_whitespace("\t one \t  two\n"), "one two");
  EXPECT_EQ(normalize_whitespace(" \u3000\n "), "");
  EXPECT_EQ(provider_vendor_name("Claude"), "Claude");
  EXPECT_EQ(provider_vendor_name("claude"), "anthropic");
  EXPECT_EQ(provider_vendor_name("gemini"), "google");
  EXPECT_EQ(provider_vendor_name("openai"), "openai");
  EXPECT_EQ(common::trim_unicode("\u00a0 x y\u2028", common::InvalidBytes::replace), "x y");
  EXPECT_EQ(common::lower_unicode("ÄBC Straße", common::InvalidBytes::replace), "äbc straße");
  EXPECT_EQ(clean_avatar(" a b "), "ab");
  EXPECT_EQ(clean_avatar("abcdefghijklmnopqrst"), "abcdefghijklmnop");
  EXPECT_EQ(clean_avatar("\U0001F600\u0007"), "\U0001F600");
}

TEST(LooseValues, NameOrder) {
  std::vector<std::string> names = {"beta", "Alpha", "alpha", "al", "Beta", "ÄRGER"};
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return compare_names_ignoring_case(a, b) < 0;
  });
  // Lower-cased byte order puts the non-ASCII "ärger" last; capitals first
  // among names equal but for case.
  EXPECT_EQ(names, (std::vector<std::string>{"al", "Alpha", "alpha", "Beta", "beta", "ÄRGER"}));
  EXPECT_EQ(compare_names_ignoring_case("same", "same"), std::strong_ordering::equal);
}

TEST(LooseValues, MessageFilesTextSize) {
  EXPECT_EQ(message_files_text_size(J(R"({"files":[{"text":"abc"},{"name":"x"},3]})")), 3u);
  EXPECT_EQ(message_files_text_size(J(R"({"files":"abc"})")), 0u);
  EXPECT_EQ(message_files_text_size(J(R"({"files":[{"text":"ä"},{"text":5}]})")), 2u);
  EXPECT_EQ(message_files_text_size(J("[1]")), 0u);
}

}  // namespace
}  // namespace cvn::brain
