#include "common/tool_output.hpp"

#include <gtest/gtest.h>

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
