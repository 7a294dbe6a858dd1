#include "mcp/mcp_results.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

namespace cvn::mcp {
namespace {

namespace bj = boost::json;

TEST(McpResults, TextsTheModelReads) {
  struct Case {
    const char* result;
    std::string text;
    bool is_error;
  };
  const Case cases[] = {
      {R"({"content":[{"type":"text","text":"a"},{"type":"image","data":"x"},{"type":"text","text":"b"}]})",
       "a\n[image omitted]\nb", false},
      {R"({"content":[],"other":1})", R"({"content":[],"other":1})", false},
      {R"({"isError":true,"content":[{"type":"text","text":"boom"}]})", "MCP tool error: boom", true},
      {R"({"content":[{"type":"text","text":12.0}]})", "12", false},
      {R"({"content":[{"type":"text","text":0.5}]})", "0.5", false},
      {R"({"content":[{"type":"text","text":[1,[2,3]]}]})", "1,2,3", false},
      {R"({"content":[{"type":"text","text":{"a":1}}]})", "[object Object]", false},
      {R"({"content":[{"type":"resource","resource":{"uri":"file:///x"}}]})", "file:///x", false},
      {R"({"content":[{"type":"resource","resource":{"text":"body","uri":"u"}}]})", "body", false},
      {R"({"content":[{"type":"other","v":1}, 5, null, [1]]})", "{\"type\":\"other\",\"v\":1}\n5\nnull\n[1]", false},
      {R"({"content":[{"type":"text","text":"  padded  "}]})", "padded", false},
      {R"("done")", "done", false},
      {"null", "(no result)", false},
  };
  for (const auto& c : cases) {
    auto out = mcp_result_to_tool_result(bj::parse(c.result));
    EXPECT_EQ(out.text, c.text) << c.result;
    EXPECT_EQ(out.is_error, c.is_error) << c.result;
    EXPECT_FALSE(out.blocked);
  }
}

TEST(McpResults, AFailedRequestIsAToolError) {
  auto out = mcp_result_to_tool_result(McpAnswer(fail("MCP tools/call timed out")));
  EXPECT_EQ(out.text, "MCP tool error: MCP tools/call timed out");
  EXPECT_TRUE(out.is_error);
  EXPECT_FALSE(out.blocked);
}

}  // namespace
}  // namespace cvn::mcp
