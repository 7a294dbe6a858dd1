#include "brain/providers/list_filters.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include <boost/json.hpp>

#include "common/json.hpp"

namespace cvn::providers {
namespace {

namespace bj = boost::json;
using brain::PermissionDecision;
using brain::PermissionRule;

bj::array A(std::string_view text) { return bj::parse(text).as_array(); }

std::vector<std::string> names(const bj::array& defs) {
  std::vector<std::string> out;
  for (const auto& d : defs) {
    const auto* n = d.is_object() ? d.get_object().if_contains("name") : nullptr;
    out.push_back(n && n->is_string() ? std::string(n->get_string()) : "<unnamed>");
  }
  return out;
}

using Names = std::vector<std::string>;

TEST(ListFilters, SubAgentToolsByDepthPermissionAndMcpPolicy) {
  const auto defs = A(R"([{"name":"update_plan"},{"name":"spawn_subagents"},{"name":"read_page"},
                          {"name":"mcp__files__delete"},{"name":7},"not an object"])");
  const std::vector<PermissionRule> none;
  EXPECT_EQ(names(filter_sub_agent_tools(defs, 0, none, {})),
            (Names{"update_plan", "spawn_subagents", "read_page", "mcp__files__delete", "<unnamed>", "<unnamed>"}));
  EXPECT_EQ(names(filter_sub_agent_tools(defs, 1, none, {})),
            (Names{"spawn_subagents", "read_page", "mcp__files__delete", "<unnamed>", "<unnamed>"}));
  EXPECT_EQ(names(filter_sub_agent_tools(defs, 2, none, {})),
            (Names{"read_page", "mcp__files__delete", "<unnamed>", "<unnamed>"}));

  // The last matching rule decides; only a deny for every target drops a tool.
  const std::vector<PermissionRule> rules = {
      {"read_*", "*", PermissionDecision::deny},
      {"read_page", "*", PermissionDecision::allow},
      {"*", "example.com", PermissionDecision::deny},
      {"mcp__*", "*", PermissionDecision::ask},
  };
  EXPECT_EQ(names(filter_sub_agent_tools(defs, 2, rules, {})),
            (Names{"read_page", "mcp__files__delete", "<unnamed>", "<unnamed>"}));
  // Unnamed definitions are judged as the empty name.
  const std::vector<PermissionRule> deny_all = {{"*", "*", PermissionDecision::deny},
                                                {"read_page", "*", PermissionDecision::allow}};
  EXPECT_EQ(names(filter_sub_agent_tools(defs, 2, deny_all, {})), Names{"read_page"});

  McpToolDenied mcp = [](std::string_view name) { return name.starts_with("mcp__files"); };
  EXPECT_EQ(names(filter_sub_agent_tools(defs, 2, none, mcp)), (Names{"read_page", "<unnamed>", "<unnamed>"}));

  // A later rule for one site is the last match, so the blanket deny no longer decides.
  EXPECT_FALSE(is_tool_blanket_denied(rules, "read_file"));
  EXPECT_TRUE(is_tool_blanket_denied(deny_all, "click"));
  EXPECT_FALSE(is_tool_blanket_denied(rules, "read_page"));
  EXPECT_FALSE(is_tool_blanket_denied(rules, "click"));  // its only rule names one site
  EXPECT_FALSE(is_tool_blanket_denied(none, "click"));
}

TEST(ListFilters, DesktopToolSet) {
  const auto os_tools = A(R"([{"name":"run_command"},{"name":"system_type"},{"name":"list_windows"},
                              {"name":"read_disk_file"},{"name":"screenshot_desktop"},{"name":"update_plan"}])");
  const auto agent_tools = A(R"([{"name":"click"},{"name":"update_plan","d":1},{"name":"list_windows"}])");
  const auto set = build_desktop_tool_set(os_tools, agent_tools);
  EXPECT_EQ(names(set), (Names{"system_type", "list_windows", "screenshot_desktop", "update_plan", "update_plan"}));
  EXPECT_EQ(json::dump(set.back()), R"({"name":"update_plan","d":1})");
  EXPECT_FALSE(is_desktop_tool_name(bj::parse(R"({"name":"run_command"})")));
  EXPECT_FALSE(is_desktop_tool_name(bj::parse(R"("list_windows")")));
}

TEST(ListFilters, RemovesItemsByJsonEqualId) {
  const auto items = A(R"([{"id":1},{"id":"1"},{"id":1.0},{"id":null},{"x":2},3,{"id":{"a":[1,2]}},{"id":-1}])");
  auto kept = [&](std::string_view target) { return json::dump(remove_items_with_id(items, bj::parse(target))); };
  EXPECT_EQ(kept(R"({"id":1})"), R"([{"id":"1"},{"id":1.0},{"id":null},{"x":2},3,{"id":{"a":[1,2]}},{"id":-1}])");
  EXPECT_EQ(kept(R"({"id":"1"})"), R"([{"id":1},{"id":1.0},{"id":null},{"x":2},3,{"id":{"a":[1,2]}},{"id":-1}])");
  EXPECT_EQ(kept(R"({})"), R"([{"id":1},{"id":"1"},{"id":1.0},{"id":{"a":[1,2]}},{"id":-1}])");
  EXPECT_EQ(kept(R"({"id":{"a":[1,2]}})"), R"([{"id":1},{"id":"1"},{"id":1.0},{"id":null},{"x":2},3,{"id":-1}])");
  EXPECT_EQ(kept(R"({"id":-1})"), R"([{"id":1},{"id":"1"},{"id":1.0},{"id":null},{"x":2},3,{"id":{"a":[1,2]}}])");
  // NaN equals nothing, not even itself.
  bj::array with_nan{bj::object{{"id", std::nan("")}}};
  EXPECT_EQ(remove_items_with_id(with_nan, bj::object{{"id", std::nan("")}}).size(), 1u);
}

TEST(ListFilters, ModelTargetsForAProvider) {
  EXPECT_TRUE(model_targets_for_provider("claude", {}).empty());
  const auto t = model_targets_for_provider("gemini", {" gemini-3.5-flash ", "x"});
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0], (ModelTarget{"gemini", "gemini-3.5-flash"}));
  EXPECT_EQ(t[1], (ModelTarget{"gemini", "x"}));
}

}  // namespace
}  // namespace cvn::providers
