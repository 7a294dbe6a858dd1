#include "brain/agent/tool_index.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/json_literal.hpp"

namespace cvn::agent {
namespace {

namespace bj = boost::json;
using cvn::test::J;
using Names = std::vector<std::string>;

bj::object tool(std::string name, std::string description = "", bj::value required = nullptr) {
  bj::object params{{"type", "object"}};
  if (!required.is_null()) params["required"] = required;
  return bj::object{{"name", name}, {"description", description}, {"parameters", params}};
}

TEST(SubAgentTools, ReadToolsDependOnImagesAndTheParentsBrowser) {
  struct Case {
    bool images, browser;
    Names expected;
  };
  const std::vector<Case> cases = {
      {false, true, {"read_page", "get_current_url", "list_tabs", "find_text", "wait"}},
      {true, true,
       {"read_page", "screenshot", "screenshot_elements", "get_current_url", "list_tabs", "find_text", "wait"}},
      {false, false,
       {"read_page", "get_current_url", "list_tabs", "list_controls", "list_windows", "find_text", "wait",
        "get_tasks", "get_workflows", "list_workflow_graphs", "search_memory", "recall", "read_disk_file",
        "read_clipboard"}},
  };
  for (const auto& c : cases) EXPECT_EQ(sub_agent_read_tool_names(c.images, c.browser), c.expected);
}

TEST(SubAgentTools, PreferredToolsAreListedAndNeedNothing) {
  const Names list = {"read_page", "read_clipboard", "wait", "read_disk_file"};
  struct Case {
    bj::object tool;
    bool preferred;
  };
  const std::vector<Case> cases = {
      {tool("read_page"), true},
      {tool("read_page", "", bj::array{}), true},
      {tool("read_page", "", bj::value("path")), true},  // `required` not an array
      {tool("read_disk_file", "", bj::array{"path"}), false},
      {tool("read_clipboard"), false},
      {tool("wait"), false},
      {tool("click"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_preferred_tool(c.tool, list), c.preferred) << bj::serialize(c.tool);
}

TEST(ToolIndex, PreferredFirstFirstSentencesAndBadNamesLeftOut) {
  const std::vector<bj::object> tools = {
      tool("click", "Clicks a thing. Then more."),
      tool("read_page", "Reads a page. Use it first."),
      tool("none", "x"),
      tool("my tool", "x"),
      tool(std::string(121, 'a'), "x"),
      tool("back`tick", "x"),
      tool("click", "A second click"),
      tool("lines", "First\nline\x7f. Second"),
      tool("long", std::string(200, 'x')),
  };
  const auto index = build_tool_index(tools, Names{"read_page"});
  const std::vector<ToolIndexEntry> expected = {{"read_page", "Reads a page"},
                                                {"click", "Clicks a thing"},
                                                {"lines", "First line"},
                                                {"long", std::string(160, 'x')}};
  EXPECT_EQ(index.entries, expected);
  EXPECT_EQ(index.preferred, Names{"read_page"});
}

TEST(ToolIndex, StopsAtTheEntryAndSizeLimits) {
  std::vector<bj::object> many;
  for (int i = 0; i < 130; ++i) many.push_back(tool("t" + std::to_string(i), "d"));
  EXPECT_EQ(build_tool_index(many, {}).entries.size(), 120u);

  std::vector<bj::object> big;  // 100 + 160 bytes each: the 93rd passes 24000
  for (int i = 0; i < 100; ++i) big.push_back(tool(std::string(97, 'n') + std::to_string(100 + i), std::string(160, 'd')));
  EXPECT_EQ(build_tool_index(big, {}).entries.size(), 92u);
}

TEST(ToolUtilities, KeysSchemaWordsModifiersAndCodeWorkspaceTools) {
  const std::vector<bj::object> tools = {J(R"({"name":"a","parameters":{"type":"object"}})").as_object(),
                                         J(R"({"description":"no name"})").as_object()};
  EXPECT_EQ(tool_definition_keys(tools),
            (Names{std::string("\"a\"\0{\"type\":\"object\"}", 21), std::string("null\0null", 9)}));

  for (auto w : {"null", "array", "string", "number", "object", "integer", "boolean"})
    EXPECT_EQ(json_schema_type_name(w), w);
  EXPECT_EQ(json_schema_type_name("date"), "value");

  const bj::array mods = J(R"([" Ctrl ","SHIFT"])").as_array();
  EXPECT_EQ(collect_key_modifiers(std::vector<bj::value>(mods.begin(), mods.end())).value(), (Names{"ctrl", "shift"}));
  const std::vector<bj::value> bad = {bj::value(1)};
  EXPECT_EQ(collect_key_modifiers(bad).error(), "modifiers is a list of key names, like [\"ctrl\"].");

  const Names ide = {"ide_open", "ide_workspace", "ide_read", "ide"};
  EXPECT_TRUE(is_ide_tool("ide_read", &ide));
  EXPECT_FALSE(is_ide_tool("ide_read", nullptr));  // no session
  EXPECT_FALSE(is_ide_tool("ide_open", &ide));
  EXPECT_FALSE(is_ide_tool("ide_workspace", &ide));
  EXPECT_FALSE(is_ide_tool("ide_write", &ide));
}

}  // namespace
}  // namespace cvn::agent
