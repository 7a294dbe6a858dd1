#include "brain/tools/tool_families.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "brain/chat/outgoing.hpp"
#include "rt/runtime.hpp"
#include "rt/scope.hpp"
#include "support/json_literal.hpp"

namespace cvn::tools {
namespace {

using cvn::test::J;
using cvn::test::O;

TEST(ToolFamilies, NameSets) {
  const struct {
    const char* name;
    bool orrin, window, employee, chat;
  } cases[] = {
      {"orrin_set_status", true, false, false, false},  {"orrin_guide", true, false, false, false},
      {"orrin_computer", true, false, false, false},    {"orrin_window_read", true, true, false, false},
      {"orrin_window_do", true, true, false, false},    {"orrin_window", false, false, false, false},
      {"Orrin_ask", false, false, false, false},        {"tamsel_context", false, false, true, false},
      {"tamsel_read_skill", false, false, true, false}, {"tamsel_overview", false, false, false, true},
      {"tamsel_start_task", false, false, false, true}, {"tamsel_", false, false, false, false},
      {"read_page", false, false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_orrin_tool(c.name), c.orrin) << c.name;
    EXPECT_EQ(is_orrin_window_tool(c.name), c.window) << c.name;
    EXPECT_EQ(is_tamsel_employee_tool(c.name), c.employee) << c.name;
    EXPECT_EQ(is_tamsel_chat_tool(c.name), c.chat) << c.name;
  }
}

// Runs `check` inside a task whose scope carries (or not) an employee run.
bool refused_in_scope(const boost::json::object& settings, std::optional<std::string> employee_run) {
  rt::Runtime runtime{rt::RuntimeSettings{1, 1}};
  auto scope = rt::current_scope();
  if (employee_run) scope = scope->with<chat::CurrentTamselRunId>(*employee_run);
  auto task = [&settings]() -> boost::asio::awaitable<bool> { co_return owner_tool_refusal(settings).has_value(); };
  auto fut = boost::asio::co_spawn(rt::with_scope(runtime.executor(), scope), task(), boost::asio::use_future);
  return fut.get();
}

TEST(ToolFamilies, OwnerToolRefusalByRunReferenceOrMarker) {
  const std::string ok = R"({"_tamselRun":{"runId":"r-1","issueId":"i_2","agentId":"a3","companyId":"C4"}})";
  const struct {
    std::string settings;
    std::optional<std::string> marker;
    bool refused;
  } cases[] = {
      {ok, std::nullopt, true},
      {"{}", "run-7", true},
      {"{}", "", false},
      {"{}", std::nullopt, false},
      {R"({"_tamselRun":{"runId":"r 1","issueId":"i","agentId":"a","companyId":"c"}})", std::nullopt, false},
      {R"({"_tamselRun":{"runId":"r","issueId":"i","agentId":"a"}})", std::nullopt, false},
      {R"({"_tamselRun":{"runId":"","issueId":"i","agentId":"a","companyId":"c"}})", std::nullopt, false},
      {R"({"_tamselRun":{"runId":")" + std::string(65, 'x') + R"(","issueId":"i","agentId":"a","companyId":"c"}})",
       std::nullopt, false},
      {R"({"_tamselRun":"r-1"})", std::nullopt, false},
  };
  for (const auto& c : cases) EXPECT_EQ(refused_in_scope(O(c.settings), c.marker), c.refused) << c.settings;
  EXPECT_EQ(*owner_tool_refusal(O(ok)),
            "These Tamsel tools are the owner's. Work on your task with your own tamsel_ tools.");
}

TEST(ToolFamilies, PluginRunTargets) {
  using K = PluginRunRefusalKind;
  const std::string server33(33, 's');
  const struct {
    std::string args;
    std::optional<PluginRunRefusal> refusal;  // none: accepted
  } cases[] = {
      {R"(["mcp__a__b"])", PluginRunRefusal{K::not_an_object, ""}},
      {R"({"tool":"mcp__notes__find","arguments":{"q":1}})", std::nullopt},
      {R"({"tool":"mcp__notes__find","arguments":{}})", std::nullopt},
      {R"({"tool":"mcp__notes__find"})", PluginRunRefusal{K::arguments_missing, ""}},
      {R"({"tool":"mcp__notes__find","arguments":[1]})", PluginRunRefusal{K::arguments_missing, ""}},
      {R"({"tool":"mcp__studio__cut","arguments":{}})", PluginRunRefusal{K::own_tool, ""}},
      {R"({"tool":"mcp__ide__open","arguments":{}})", PluginRunRefusal{K::own_tool, ""}},
      // The prefix test is case-sensitive; the family test lower-cases.
      {R"({"tool":"mcp__Studio__cut","arguments":{}})", PluginRunRefusal{K::not_allowed, "mcp__Studio__cut"}},
      {R"({"tool":"mcp__Tamsel__x","arguments":{}})", PluginRunRefusal{K::not_allowed, "mcp__Tamsel__x"}},
      {R"({"tool":"mcp__cloud__x","arguments":{}})", PluginRunRefusal{K::not_allowed, "mcp__cloud__x"}},
      {R"({"tool":"mcp__)" + server33 + R"(__x","arguments":{}})",
       PluginRunRefusal{K::not_allowed, "mcp__" + server33 + "__x"}},
      {R"({"tool":"mcp__)" + std::string(32, 's') + R"(__x","arguments":{}})", std::nullopt},
      {R"({"tool":"mcp__a__","arguments":{}})", PluginRunRefusal{K::not_allowed, "mcp__a__"}},
      {R"({"tool":"mcp____x","arguments":{}})", PluginRunRefusal{K::not_allowed, "mcp____x"}},
      {R"({"tool":"mcp__a.b__x","arguments":{}})", PluginRunRefusal{K::not_allowed, "mcp__a.b__x"}},
      {R"({"tool":"read_page","arguments":{}})", PluginRunRefusal{K::not_allowed, "read_page"}},
      {R"({"tool":7,"arguments":{}})", PluginRunRefusal{K::not_allowed, ""}},
      {R"({"tool":"mcp__a__)" + std::string(60, 't') + R"(","arguments":{}})",
       PluginRunRefusal{K::not_allowed, "mcp__a__" + std::string(60, 't')}},
  };
  for (const auto& c : cases) {
    const auto target = plugin_run_target(J(c.args));
    if (!c.refusal) {
      ASSERT_TRUE(std::holds_alternative<PluginRunTarget>(target)) << c.args;
      EXPECT_EQ(boost::json::value(std::get<PluginRunTarget>(target).arguments), J(c.args).at("arguments")) << c.args;
    } else {
      ASSERT_TRUE(std::holds_alternative<PluginRunRefusal>(target)) << c.args;
      EXPECT_EQ(std::get<PluginRunRefusal>(target), *c.refusal) << c.args;
    }
  }
}

TEST(ToolFamilies, PluginToolGate) {
  using K = GateVerdict::Kind;
  const struct {
    std::uint8_t origin, level;
    bool exposed;
    std::uint8_t policy;
    GateVerdict verdict;
  } cases[] = {
      {2, 0, false, 0, {K::refuse, 2, 0, kPluginsNotForMcpApps}},
      {2, 2, true, 0, {K::keep, 2, 0, {}}},
      {2, 0, true, 0, {K::ask, 1, 300, {}}},
      {2, 1, true, 1, {K::ask, 1, 300, {}}},
      {1, 2, false, 0, {K::keep, 2, 0, {}}},
      {1, 1, false, 0, {K::ask, 1, 600, {}}},
      {1, 0, false, 1, {K::keep, 0, 0, {}}},
      {3, 0, false, 1, {K::refuse, 2, 0, kTryRunsReadOnly}},
      {3, 1, false, 0, {K::refuse, 2, 0, kTryRunsReadOnly}},
      {3, 0, false, 0, {K::keep, 0, 0, {}}},
      {3, 2, false, 0, {K::keep, 2, 0, {}}},
      {0, 1, false, 1, {K::keep, 1, 0, {}}},
      {0, 0, true, 1, {K::keep, 0, 0, {}}},
      {9, 1, false, 0, {K::keep, 1, 0, {}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(plugin_tool_gate_decision(c.origin, c.level, c.exposed, c.policy), c.verdict)
        << int(c.origin) << "/" << int(c.level) << "/" << c.exposed << "/" << int(c.policy);
}

}  // namespace
}  // namespace cvn::tools
