#include "brain/plugins/tool_class.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.hpp"

namespace cvn::plugins {
namespace {

boost::json::value annotations(std::string_view text) { return *json::parse(text); }

TEST(ToolClass, DerivedFromHintsNameWordsAndRisk) {
  struct Case {
    std::string name;
    std::string hints;  // empty: none
    ToolClass expected;
  };
  const std::vector<Case> cases = {
      {"deleteIssue", "", ToolClass::destructive},
      {"get_status", R"({"destructiveHint":true})", ToolClass::destructive},
      {"list_issues", R"({"readOnlyHint":true})", ToolClass::read},
      {"listIssues", R"({"readOnlyHint":true})", ToolClass::write},
      {"sendMessage", "", ToolClass::destructive},
      {"create_issue", "", ToolClass::write},
      {"frobnicate", "", ToolClass::write},
      {"get_item", "", ToolClass::read},
      {"get_item", R"({"readOnlyHint":false})", ToolClass::write},
      {"refund_payment", "", ToolClass::destructive},
      {"purchase_item", "", ToolClass::destructive},
      {"share_doc", "", ToolClass::destructive},
  };
  for (const auto& c : cases) {
    const auto a = c.hints.empty() ? boost::json::value() : annotations(c.hints);
    EXPECT_EQ(derive_tool_class(c.name, c.hints.empty() ? nullptr : &a), c.expected) << c.name << " " << c.hints;
  }
}

TEST(ToolClass, ReadOnlyNameTest) {
  struct Case {
    std::string name;
    std::string hints;
    bool read_only;
  };
  const std::vector<Case> cases = {
      {"list_files", "", true},
      {"describe", "", true},
      {"get_and_delete", "", false},
      {"files_list", "", false},
      {"get_item", R"({"destructiveHint":true})", false},
      {"update_row", R"({"readOnlyHint":true})", false},
      {"Get-Files", "", true},
      {"  ls  ", "", true},
      {"!!!", "", false},
  };
  for (const auto& c : cases) {
    const auto a = c.hints.empty() ? boost::json::value() : annotations(c.hints);
    EXPECT_EQ(is_read_only_tool_name(c.name, c.hints.empty() ? nullptr : &a), c.read_only) << c.name;
  }
  EXPECT_TRUE(is_risky_tool_name("frobnicate"));
  EXPECT_FALSE(is_risky_tool_name("list_issues"));
  const auto hints = annotations(R"({"readOnlyHint":true,"destructiveHint":"yes","openWorldHint":false})");
  const auto h = read_tool_hints(&hints);
  EXPECT_EQ(h.read_only, true);
  EXPECT_FALSE(h.destructive);
  EXPECT_FALSE(h.idempotent);
  EXPECT_EQ(h.open_world, false);
  EXPECT_FALSE(read_tool_hints(nullptr).read_only);
}

}  // namespace
}  // namespace cvn::plugins
