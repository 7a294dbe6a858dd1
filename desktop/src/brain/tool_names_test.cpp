#include "brain/tool_names.hpp"

#include <gtest/gtest.h>

namespace cvn::brain {
namespace {

TEST(McpToolName, SanitisedAndCut) {
  EXPECT_EQ(mcp_tool_name_cut("my server.v2", "files/read"), "mcp__my_server_v2__files_read");
  EXPECT_EQ(mcp_tool_name_cut("a-b", "Z9"), "mcp__a-b__Z9");
  EXPECT_EQ(mcp_tool_name_cut("\u00e9", "x"), "mcp_____x");  // one "_" per character, not per byte
  const std::string server(30, 's');
  const std::string tool(43, 't');  // 5 + 30 + 2 + 43 = 80 bytes joined
  const std::string cut = mcp_tool_name_cut(server, tool);
  EXPECT_EQ(cut.size(), 64u);
  EXPECT_EQ(cut, ("mcp__" + server + "__" + tool).substr(0, 64));
}

}  // namespace
}  // namespace cvn::brain
