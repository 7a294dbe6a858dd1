#include "brain/plugins/tool_names.hpp"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace cvn::plugins {
namespace {

TEST(PluginPrefixes, DerivedFromDisplayNamesAndUniqueAmongTaken) {
  const auto none_taken = [](std::string_view) { return false; };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"GitHub Enterprise!", "github_enterprise"},
      {"3D Tools", "p3d_tools"},
      {"日本", "p"},
      {std::string(40, 'x'), std::string(24, 'x')},
      {"plugin", "plugin_2"},
      {"  My -- Files  ", "my_files"},
      {"abcdefghijklmnopqrstuvw xyz", "abcdefghijklmnopqrstuvw"},
  };
  for (const auto& [name, prefix] : cases) EXPECT_EQ(make_plugin_prefix(name, none_taken), prefix) << name;

  std::set<std::string> taken{"github", "github_2"};
  const auto is_taken = [&](std::string_view p) { return taken.contains(std::string(p)); };
  EXPECT_EQ(make_plugin_prefix("GitHub", is_taken), "github_3");
  EXPECT_EQ(make_plugin_prefix("GitHub", [](std::string_view) { return true; }), "github_99");

  for (const std::string& good : std::vector<std::string>{"a", "gh_2", std::string(24, 'a')}) EXPECT_TRUE(is_valid_plugin_prefix(good)) << good;
  for (const std::string& bad : std::vector<std::string>{"", "2a", "a__b", "a_", "Ab", "a-b", std::string(25, 'a'), "mcp", "cloud"})
    EXPECT_FALSE(is_valid_plugin_prefix(bad)) << bad;
}

TEST(PluginToolNames, RoutedNamesAreSanitisedAndShortenedWithAHash) {
  EXPECT_EQ(routed_tool_name("github", "list issues (beta)"), "mcp__github__list_issues__beta_");
  EXPECT_EQ(routed_tool_name("gh", "größe"), "mcp__gh__gr__e");
  const std::string long_name(52, 'a');
  EXPECT_EQ(routed_tool_name("github", long_name),
            "mcp__github__" + std::string(42, 'a') + "_c7591611");
  const auto one = routed_tool_name("github", long_name + "x");
  const auto two = routed_tool_name("github", long_name + "y");
  EXPECT_EQ(one.size(), 64u);
  EXPECT_NE(one, two);
  EXPECT_EQ(one.substr(0, 55), two.substr(0, 55));
}

TEST(PluginToolNames, RecognisedAndSplit) {
  struct Case {
    std::string name;
    bool plugin_tool;
  };
  const std::vector<Case> cases = {
      {"mcp__a__b", true},
      {"mcp__gh__list-issues", true},
      {"mcp__ide__build", false},
      {"mcp__studio__x", false},
      {"mcp____x", false},
      {"mcp__a__", false},
      {"mcp__a b__c", false},
      {"mcp__" + std::string(33, 'a') + "__t", false},
      {"mcp__" + std::string(32, 'a') + "__t", true},
      {"mcp__a__" + std::string(57, 'b'), false},
      {"mcp__a__" + std::string(56, 'b'), true},
      {"tool", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_plugin_tool_name(c.name), c.plugin_tool) << c.name;

  const auto parts = parse_plugin_tool_name("mcp__my_files__read__all");
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->plugin, "my_files");
  EXPECT_EQ(parts->tool, "read__all");
  EXPECT_FALSE(parse_plugin_tool_name("mcp__x"));
  EXPECT_FALSE(parse_plugin_tool_name("mcp__a__b\nc"));
  EXPECT_FALSE(parse_plugin_tool_name("mcp__a__b\u2028"));
}

TEST(PluginToolNames, SharedNamesAndDisplayTexts) {
  EXPECT_EQ(collect_shared_names({{"a", 1}, {"b", 2}, {"c", 3}}), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(clean_display_text(" Hello\u200B\nWorld ", 5), "Hello");
  EXPECT_EQ(clean_display_text("\u202Eabc\uFEFF  ", 10), "abc");
  std::string s = "ärger";
  truncate_chars_in_place(s, 2);
  EXPECT_EQ(s, "är");
  truncate_chars_in_place(s, 9);
  EXPECT_EQ(s, "är");
}

}  // namespace
}  // namespace cvn::plugins
