#include "mcp/mcp_entry.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "mcp/mcp_manager.hpp"

namespace cvn::mcp {
namespace {

namespace bj = boost::json;

TEST(McpEntry, FingerprintFollowsOnlyWhatStartsTheServer) {
  const auto base = bj::parse(R"({"id":"a","name":"A","enabled":true,"command":"run","args":["x"]})");
  EXPECT_EQ(mcp_entry_fingerprint(base), R"({"t":"stdio","c":"run","a":["x"],"e":{},"u":"","h":{}})");
  auto renamed = base;
  renamed.as_object()["name"] = "B";
  renamed.as_object()["permission"] = "ask";
  EXPECT_EQ(mcp_entry_fingerprint(renamed), mcp_entry_fingerprint(base));
  auto capitals = base;
  capitals.as_object()["transport"] = "HTTP";
  EXPECT_EQ(entry_transport(capitals), "stdio");
  EXPECT_NE(mcp_entry_fingerprint(capitals), mcp_entry_fingerprint(base));
}

TEST(McpEntry, BearerHeaderOnlyWhereNoTruthyAuthorizationIsGiven) {
  struct Case {
    const char* headers;  // null: no headers member
    const char* expected;
  };
  const Case cases[] = {
      {nullptr, R"({"Authorization":"Bearer tok"})"},
      {R"({"X":"1"})", R"({"X":"1","Authorization":"Bearer tok"})"},
      {R"({"authorization":"mine"})", R"({"authorization":"mine"})"},
      {R"({"AUTHORIZATION":"mine"})", R"({"AUTHORIZATION":"mine"})"},
      {R"({"Authorization":""})", R"({"Authorization":"Bearer tok"})"},
      {R"({"authorization":null,"X":"1"})", R"({"authorization":"Bearer tok","X":"1"})"},
  };
  for (const auto& c : cases) {
    bj::object entry{{"id", "a"}};
    if (c.headers) entry["headers"] = bj::parse(c.headers);
    auto out = with_bearer_header(entry, "tok");
    EXPECT_EQ(out.at("headers"), bj::parse(c.expected)) << (c.headers ? c.headers : "none");
  }
}

TEST(McpEntry, HeadersGivenTwiceAndCommandLines) {
  EXPECT_EQ(duplicate_header_name(bj::parse(R"({"headers":{"X-A":"1","x-a":"2"}})")), "x-a");
  EXPECT_EQ(duplicate_header_name(bj::parse(R"({"headers":{"X-A":"1","X-B":"2"}})")), std::nullopt);
  auto argv = stdio_command_line(bj::parse(R"({"command":"node","args":[1,"a",null,"b c"]})"));
  EXPECT_EQ(argv.value(), (std::vector<std::string>{"node", "a", "b c"}));
  // Shell syntax reaches the program as text, never a shell.
  EXPECT_EQ(stdio_command_line(bj::parse(R"j({"command":"echo","args":["$(id)"]})j")).value()[1], "$(id)");
  EXPECT_EQ(stdio_command_line(bj::parse(R"({"command":""})")).error(), "stdio server needs a command");
}

TEST(McpEntry, ToolItemsAsParsed) {
  EXPECT_FALSE(parse_mcp_tool(bj::parse(R"({"description":"x"})")));
  EXPECT_FALSE(parse_mcp_tool(bj::parse(R"({"name":""})")));
  auto t = parse_mcp_tool(bj::parse(R"({"name":"n","annotations":[1]})"));
  ASSERT_TRUE(t);
  EXPECT_EQ(bj::value(t->input_schema), bj::parse(R"({"type":"object","properties":{}})"));
  EXPECT_TRUE(t->annotations.is_null());
}

TEST(McpEntry, ModelFacingNames) {
  EXPECT_EQ(mcp_tool_name("a", "search"), "mcp__a__search");
  EXPECT_EQ(mcp_tool_name("my.srv", "run"), "mcp__my_srv__run");
  const auto long_tool = mcp_tool_name("s1", std::string(100, 'x'));
  EXPECT_EQ(long_tool.size(), 64u);
  EXPECT_EQ(long_tool.substr(0, 55), "mcp__s1__" + std::string(46, 'x'));
  EXPECT_EQ(long_tool[55], '_');
  EXPECT_EQ(long_tool.find_first_not_of("0123456789abcdef", 56), std::string::npos);
  const std::string long_server(60, 's');
  EXPECT_EQ(mcp_tool_name(long_server, "t"), ("mcp__" + long_server + "__t").substr(0, 64));
}

}  // namespace
}  // namespace cvn::mcp
