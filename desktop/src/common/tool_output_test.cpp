#include "common/tool_output.hpp"

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

namespace cvn::common {
namespace {

TEST(ToolOutput, FailureBuildersMarkAnErrorNeverABlock) {
  const std::string sentence = "MCP tool error: the Studio is not open.";
  for (const ToolOutput& out :
       {make_tool_failure_output(sentence), make_tool_failure_output_owned(sentence)}) {
    EXPECT_EQ(out.text, sentence);
    EXPECT_FALSE(out.image.has_value());
    EXPECT_TRUE(out.is_error);
    EXPECT_FALSE(out.blocked);
  }
}

TEST(ToolOutput, OwnedBuilderTakesTheTextOver) {
  std::string message(1000, 'x');
  const char* buffer = message.data();
  const ToolOutput out = make_tool_failure_output_owned(std::move(message));
  EXPECT_EQ(out.text.data(), buffer);
}

TEST(ToolOutput, ErrorResultFitsAnyResult) {
  const Result<int> r = make_error_result("That clip's media is not in the library any more.");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "That clip's media is not in the library any more.");
  const Status s = make_error_result("");
  EXPECT_FALSE(s.has_value());
}

}  // namespace
}  // namespace cvn::common

namespace cvn::common {
namespace {

TEST(ToolOutput, BuildersSetAtMostOneFlag) {
  struct Case {
    ToolOutput out;
    std::string text;
    bool is_error;
    bool blocked;
  };
  const Case cases[] = {
      {text_tool_result("done"), "done", false, false},
      {make_tool_error_output("refused"), "refused", false, true},
      {into_tool_error_output("refused"), "refused", false, true},
      {make_tool_failure_output("failed"), "failed", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.out.text, c.text);
    EXPECT_EQ(c.out.is_error, c.is_error) << c.text;
    EXPECT_EQ(c.out.blocked, c.blocked) << c.text;
    EXPECT_FALSE(c.out.image.has_value());
  }
}

TEST(ToolOutput, FromValueTakesAStringOrTheContentAndImage) {
  auto plain = tool_result_from_value(boost::json::value("done"));
  EXPECT_EQ(plain.text, "done");
  EXPECT_FALSE(plain.image.has_value());

  auto with_image = tool_result_from_value(boost::json::parse(R"({"content":"x","image":{"b":1}})"));
  EXPECT_EQ(with_image.text, "x");
  ASSERT_TRUE(with_image.image.has_value());
  EXPECT_EQ(*with_image.image, boost::json::parse(R"({"b":1})"));

  auto empty = tool_result_from_value(boost::json::parse(R"({"other":1})"));
  EXPECT_EQ(empty.text, "");
  EXPECT_FALSE(empty.is_error || empty.blocked);
}

}  // namespace
}  // namespace cvn::common
