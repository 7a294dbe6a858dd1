#include "brain/agent/loop_helpers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "common/json.hpp"
#include "common/json_convert.hpp"
#include "support/json_literal.hpp"

namespace cvn::agent {
namespace {

namespace bj = boost::json;

using cvn::test::J;

TEST(LoopHelpers, ReadingNumbers) {
  const struct {
    const char* value;
    double loose;    // json_value_to_f64
    double leading;  // parse_json_number
  } cases[] = {
      {R"(" 12.5 ")", 12.5, 12.5},
      {R"("")", 0, NAN},
      {R"("3 EUR")", NAN, 3},
      {R"("  7kg")", NAN, 7},
      {R"("-1.5e2x")", NAN, -150},
      {R"("1e")", NAN, 1},
      {R"("EUR 3")", NAN, NAN},
      {R"("inf")", INFINITY, NAN},
      {R"("nan")", NAN, NAN},
      {R"("0x10")", NAN, 0},
      {"[1]", NAN, NAN},
      {"null", 0, NAN},
      {"true", 1, NAN},
      {"42", 42, 42},
  };
  const auto same = [](double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; };
  for (const auto& c : cases) {
    EXPECT_PRED2(same, json_value_to_f64(J(c.value)), c.loose) << c.value;
    EXPECT_PRED2(same, parse_json_number(J(c.value)), c.leading) << c.value;
  }
}

TEST(LoopHelpers, TextsAndTools) {
  EXPECT_TRUE(std::regex_match(today_date_text(), std::regex(R"(\d{4}-\d{2}-\d{2})")));
  EXPECT_EQ(first_non_blank(std::string(" \t"), "  second "), "second");
  EXPECT_EQ(first_non_blank(std::nullopt, " x"), "x");
  EXPECT_EQ(first_non_blank(std::string(" a "), "b"), "a");
  EXPECT_EQ(first_non_blank(std::nullopt, "  "), std::nullopt);
  EXPECT_EQ(message_text(J(R"({"text":"hi"})").as_object()), "hi");
  EXPECT_EQ(message_text(J(R"({"text":5})").as_object()), std::nullopt);

  std::vector<bj::object> tools;
  for (const char* name : {"ide", "ide_open", "tamsel_new_task", "read_file", "tamsel_hire", "ide_"})
    tools.push_back(bj::object{{"name", name}});
  drop_owner_and_ide_tools(tools);
  std::vector<std::string> left;
  for (const auto& t : tools) left.emplace_back(t.at("name").as_string());
  EXPECT_EQ(left, (std::vector<std::string>{"ide", "read_file", "tamsel_hire"}));

  PluginSlate slate{bj::object{{"name", "plugin_run"}}, std::string("\nUse plugins.")};
  std::string system = "Base.";
  apply_plugin_slate(std::move(slate), tools, system);
  EXPECT_EQ(tools.back().at("name"), "plugin_run");
  EXPECT_EQ(system, "Base.\nUse plugins.");
  apply_plugin_slate({}, tools, system);
  EXPECT_EQ(system, "Base.\nUse plugins.");
}

TEST(LoopHelpers, RetrievalHitsFitTheBudget) {
  std::size_t budget = 100;
  EXPECT_EQ(fit_retrieval_hits({std::string(60, 'a'), std::string(50, 'b'), "c"}, budget),
            std::vector<std::string>{std::string(60, 'a')});
  EXPECT_EQ(budget, 38u);
  std::size_t wide = 5;  // characters, not bytes
  EXPECT_EQ(fit_retrieval_hits({"ééé", "x"}, wide).size(), 1u);
}

TEST(LoopHelpers, LongestErrandSecret) {
  ErrandSecrets secrets;
  secrets.by_errand["t:e1"] = {{"12345678", true, {std::string(30, 'v')}, std::nullopt}};
  secrets.by_errand["t:e2"] = {{"12345678", true, {std::string(30, 'v')}, 1000}};
  secrets.by_errand["t:e3"] = {{"", false, {}, std::nullopt}};
  EXPECT_EQ(longest_errand_secret_length(secrets, "t:e1", 2000), 31u);
  EXPECT_EQ(longest_errand_secret_length(secrets, "t:e2", 999), 31u);
  EXPECT_EQ(longest_errand_secret_length(secrets, "t:e2", 1000), 1u);
  EXPECT_EQ(longest_errand_secret_length(secrets, "t:e3", 0), 1u);
  EXPECT_EQ(longest_errand_secret_length(secrets, "t:none", 0), 0u);
  secrets.by_errand["t:e4"] = {{"ünïcödé-and-more-text", true, {}, std::nullopt}};
  EXPECT_EQ(longest_errand_secret_length(secrets, "t:e4", 0), 3u * 21 + 1);
}

TEST(LoopHelpers, CappedReply) {
  EXPECT_EQ(capped_reply_text("  ", {}, false), std::nullopt);
  EXPECT_EQ(capped_reply_text("done", {}, true), std::nullopt);
  EXPECT_EQ(capped_reply_text("done", [](std::string_view t) { return "[" + std::string(t) + "]"; }, false), "[done]");
  // 19999 bytes, then a two-byte character across the limit.
  const std::string reply = std::string(19'999, 'a') + "é" + "tail";
  EXPECT_EQ(capped_reply_text(reply, {}, false), std::string(19'999, 'a'));
  const std::string exact = std::string(19'998, 'a') + "é" + "b";
  EXPECT_EQ(capped_reply_text(exact, {}, false)->size(), 20'000u);
}

TEST(LoopHelpers, SettleAnswers) {
  const struct {
    const char* answer;
    bool settled;
    bool leaving;
    std::optional<std::string> doc;
  } cases[] = {
      {R"({"ok":true,"data":{"readyState":"complete","doc":"d1"}})", true, false, "d1"},
      {R"({"ok":true,"data":{"readyState":"loading"}})", false, false, std::nullopt},
      {R"({"ok":1,"data":{"readyState":"interactive","leaving":true}})", false, true, std::nullopt},
      {R"({"ok":true,"data":{"leaving":"true","doc":7}})", true, false, std::nullopt},
      {R"({"ok":false,"data":{"readyState":"complete"}})", false, false, std::nullopt},
      {R"({"data":{}})", false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto a = J(c.answer);
    EXPECT_EQ(page_is_settled(a), c.settled) << c.answer;
    EXPECT_EQ(settle_leaving(a), c.leaving) << c.answer;
    EXPECT_EQ(settle_doc(a), c.doc) << c.answer;
  }
}

}  // namespace
}  // namespace cvn::agent
