#include "mcp/tool_routing.hpp"

#include <thread>
#include <vector>

#include "mcp/app_mcp_hooks.hpp"
#include "mcp/app_tool_test_util.hpp"
#include "store/shortcuts.hpp"

namespace cvn::mcp::test {
namespace {

using RoutingTest = AppToolFixture;

// Each name reaches the family its rule names: the answer's form (text or
// JSON), its first words and the error flag tell which family answered.
TEST_F(RoutingTest, NamesReachTheirFamiliesInRuleOrder) {
  struct Row {
    std::string name;
    std::string expected;  // the text, or the JSON value of a family that answers JSON
    bool json;
    bool error;
  };
  const Row rows[] = {
      {"", "tools/call needs a tool name.", false, true},
      {"app_tamsel_hire", R"({"ok":false,"code":"unavailable","error":"app_tamsel_hire is not available in this build."})",
       true, true},
      {"app_tamsel_approvals",
       R"({"ok":false,"code":"unavailable","error":"app_tamsel_approvals is not available in this build."})", true,
       true},
      {"app_orrin_dance", R"({"ok":false,"code":"unknown_verb","error":"Orrin has no tool called app_orrin_dance."})",
       true, true},
      {"app_orrin_list", R"({"ok":false,"code":"off","error":"Orrin is switched off. Turn it on in Settings → Advanced."})",
       true, true},
      {"app_tamsel_list", "app_tamsel_list is not available in this build.", false, true},
      {"app_workflows", "{\n  \"workflows\": []\n}", false, false},
      {"app_dance", "Unknown tool: app_dance", false, true},
      {"App_State", "Unknown tool: App_State", false, true},
      {"add_task", "Added task (", false, false},
  };
  settings(R"({"orrin":false})");
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    const auto result = call(row.name, row.name == "add_task" ? R"({"text":"water the plants"})" : "{}");
    EXPECT_EQ(failed(result), row.error) << json::dump(result);
    EXPECT_EQ(result.contains("structuredContent"), row.json);
    if (row.json)
      EXPECT_EQ(value(result), row.expected);
    else
      EXPECT_TRUE(text(result).starts_with(row.expected)) << text(result);
  }
  // The agent's tool really ran, as a call of no agent.
  EXPECT_NE(json::dump(stored("tasks")).find("water the plants"), std::string::npos);
}

TEST_F(RoutingTest, AnOrrinNameNeverReachesTheAppTools) {
  const auto result = call("app_orrin_state");
  EXPECT_EQ(value(result), R"({"ok":false,"code":"unknown_verb","error":"Orrin has no tool called app_orrin_state."})");
  const std::string long_name = "app_orrin_" + std::string(100, 'x');
  EXPECT_EQ(call(long_name).at("structuredContent").at("error").as_string(),
            "Orrin has no tool called " + long_name.substr(0, 80) + ".");
}

// The code workspace's tools run on the governed path: the person's rules
// ask, the card is shown, and only an approved call reaches the runner.
TEST_F(RoutingTest, CodeWorkspaceToolsAskThePersonAsInTheChat) {
  auto runs = std::make_shared<std::atomic<int>>(0);
  fill<AppMcpHooks>([](AppMcpHooks &h) {
    h.ide_tool_schemas = [](brain::Brain &) {
      return std::vector<bj::object>{J(R"({"name":"ide_open","description":"Open a folder"})").as_object()};
    };
  });
  fill<AppToolHooks>([runs](AppToolHooks &h) {
    h.run_ide_tool = [runs](brain::Brain &, std::string name, bj::value args) -> Task<Result<std::string>> {
      runs->fetch_add(1);
      if (args.as_object().contains("fail")) co_return std::unexpected<std::string>("Tool error: no such folder");
      co_return name + " " + json::dump(args);
    };
  });
  settings(R"({"permission":{"ide_open":"ask"}})");

  auto approved = begin("ide_open", R"({"path":"/tmp/p"})");
  const auto first = card(0);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(page("confirm")[0].at("action").at("name"), "ide_open");
  answer(first, true);
  ASSERT_TRUE(ready(approved));
  EXPECT_EQ(json::dump(approved.get()), R"({"content":[{"type":"text","text":"ide_open {\"path\":\"/tmp/p\"}"}]})");

  auto declined = begin("ide_open", R"({"path":"/tmp/q"})");
  answer(card(1), false);
  ASSERT_TRUE(ready(declined));
  const auto refusal = declined.get();
  EXPECT_TRUE(failed(refusal));
  EXPECT_EQ(text(refusal), "The user did not approve this action. Ask the user how to proceed.");
  EXPECT_EQ(runs->load(), 1);

  settings(R"({"permission":{"ide_open":"deny"}})");
  const auto denied = call("ide_open", R"({"path":"/tmp/q"})");
  EXPECT_EQ(text(denied), "This action (ide_open) is denied by the user's permission rules.");
  settings(R"({})");
  const auto broken = call("ide_open", R"({"fail":true})");
  EXPECT_TRUE(failed(broken));
  EXPECT_EQ(text(broken), "Tool error: no such folder");
  EXPECT_EQ(runs->load(), 2);
}

TEST(ToolResultShape, TextImageAndTheErrorOpenings) {
  struct Row {
    std::string text;
    std::optional<std::string> image;
    std::string expected;
  };
  const Row rows[] = {
      {"", std::nullopt, R"x({"content":[{"type":"text","text":"(no output)"}]})x"},
      {"fine", std::nullopt, R"({"content":[{"type":"text","text":"fine"}]})"},
      {"", R"({"mediaType":"image/jpeg","data":"QUJD"})",
       R"({"content":[{"type":"image","data":"QUJD","mimeType":"image/jpeg"}]})"},
      {"shot", R"({})", R"({"content":[{"type":"text","text":"shot"},{"type":"image","data":"","mimeType":"image/png"}]})"},
      {"Unknown tool: x", std::nullopt, R"({"content":[{"type":"text","text":"Unknown tool: x"}],"isError":true})"},
  };
  for (const auto &row : rows) {
    std::optional<bj::value> image;
    if (row.image) image = J(*row.image);
    EXPECT_EQ(json::dump(shape_tool_result(row.text, image)), row.expected) << row.text;
  }
  const std::pair<std::string_view, bool> texts[] = {
      {"Tool error: disk full", true},
      {"MCP tool error: the Studio is not open.", true},
      {"Unknown tool: zap", true},
      {"Unknown MCP tool: zap", true},
      {"The user did not approve this action. Ask the user how to proceed.", true},
      {"This action (click) is denied by the user's permission rules on a.example.", true},
      {"Done. Unknown tool: none of ours", false},
      {"tool error: lower case", false},
      {"", false},
  };
  for (const auto &[t, error] : texts) EXPECT_EQ(is_tool_error_text(t), error) << t;
}

TEST(CountedSlotsTest, TakenOnlyBelowTheLimitAndGivenBackWhenTheHolderGoes) {
  CountedSlots slots(4);
  std::atomic<int> taken{0};
  std::vector<std::thread> racers;
  for (int i = 0; i < 16; ++i)
    racers.emplace_back([&] {
      if (slots.try_take()) taken.fetch_add(1);
    });
  for (auto &t : racers) t.join();
  EXPECT_EQ(taken.load(), 4);
  EXPECT_EQ(slots.in_use(), 4u);
  for (int i = 0; i < 4; ++i) slots.give_back();
  {
    SlotHold a(slots);
    EXPECT_TRUE(a);
    EXPECT_EQ(slots.in_use(), 1u);
  }
  EXPECT_EQ(slots.in_use(), 0u);
}

}  // namespace
}  // namespace cvn::mcp::test
