#include "mcp/app_tools.hpp"

#include "mcp/app_tool_test_util.hpp"
#include "store/shortcuts.hpp"

namespace cvn::mcp::test {
namespace {

using AppToolsTest = AppToolFixture;
using cvn::test::eventually;

TEST_F(AppToolsTest, StateWithAndWithoutAStudioPage) {
  put("settings", R"({"provider":"openai","permissionMode":"ask","_private":1})");
  put("conversations", R"([{"id":"c_1","title":"One"},{"id":"c_2","title":"Two"}])");
  put("activeConversationId", R"("c_2")");
  const auto closed = J(text(call("app_state")));
  EXPECT_EQ(json::dump(closed),
            R"({"running":false,"panelOpen":true,"activeChatId":"c_2","activeAgent":"","provider":"openai",)"
            R"("permissionMode":"ask","chats":2,"workflows":0,"osToolsAvailable":true,)"
            R"("studio":{"open":false,"surface":"","projectId":"","commands":0}})");

  fill<AppToolHooks>([](AppToolHooks &h) {
    h.studio_bridge_status = [](brain::Brain &) { return StudioBridgeStatus{"video", "p-7", 12}; };
  });
  put("workflowGraphs", R"([{"id":"w1"},{"id":"w2"}])");
  const auto open = J(text(call("app_state")));
  EXPECT_EQ(json::dump(open.at("studio")), R"({"open":true,"surface":"video","projectId":"p-7","commands":12})");
  EXPECT_EQ(open.at("workflows"), 2);
  // Pretty JSON with two spaces.
  EXPECT_TRUE(text(call("app_state")).starts_with("{\n  \"running\": false,\n  \"panelOpen\": true,"));
}

TEST_F(AppToolsTest, AgentsAndWorkflowsAreListedInOrder) {
  put("config", R"({"default_agent":"plan"})");
  const auto agents = J(text(call("app_agents")));
  const auto &list = agents.at("agents").as_array();
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list[0].at("name"), "plan");
  std::vector<std::string> keys;
  for (const auto &kv : list[0].as_object()) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "description", "role", "color", "avatar", "cloud", "id", "model",
                                            "mode"}));
  EXPECT_EQ(list[0].at("role"), list[0].at("description"));

  put("workflowGraphs", R"([{"id":"w1","name":"Daily","nodes":[1,2,3]},{"name":"Off","disabled":1,"nodes":{}},7])");
  EXPECT_EQ(json::dump(J(text(call("app_workflows")))),
            R"({"workflows":[{"id":"w1","name":"Daily","enabled":true,"steps":3},)"
            R"({"id":null,"name":"Off","enabled":false,"steps":0},{"id":null,"name":null,"enabled":true,"steps":0}]})");
}

TEST_F(AppToolsTest, RunWorkflowFindsTheGraphAndClipsItsOutput) {
  put("workflowGraphs", R"([{"id":5,"name":"numeric"},{"id":"w1","name":"long"},{"id":"w2","name":"small"},)"
                        R"({"id":"w3","name":"fails"}])");
  EXPECT_EQ(text(call("app_run_workflow", R"({"id":"  "})")),
            "app_run_workflow needs a workflow id — app_workflows lists them.");

  auto seen = std::make_shared<std::vector<std::string>>();
  fill<AppToolHooks>([seen](AppToolHooks &h) {
    h.run_saved_workflow = [seen](brain::Brain &, bj::value graph, bj::value input,
                                  std::string source) -> Task<Result<WorkflowRunOutcome>> {
      seen->push_back(json::dump(graph.at("id")) + " " + json::dump(input) + " " + source);
      const auto id = graph.at("id").as_string();
      if (id == "w3") co_return WorkflowRunOutcome{false, "failed", "Step 2 broke.", "r3", nullptr};
      if (id == "w1") co_return WorkflowRunOutcome{true, "done", "Finished.", "r1", bj::value(std::string(30000, 'y'))};
      co_return WorkflowRunOutcome{true, "done", "Finished.", std::nullopt, J(R"({"a":[1,2]})")};
    };
  });
  EXPECT_EQ(text(call("app_run_workflow", R"({"id":"5"})")), "There is no workflow 5.");

  const auto long_run = J(text(call("app_run_workflow", R"({"id":"w1","input":{"q":1}})")));
  EXPECT_EQ(long_run.at("truncated"), true);
  EXPECT_EQ(long_run.at("output").as_string(), std::string(20000, 'y') + "… [truncated]");
  EXPECT_EQ(long_run.at("runId"), "r1");

  const auto small = text(call("app_run_workflow", R"({"id":"w2"})"));
  EXPECT_EQ(json::dump(J(small)),
            R"({"status":"done","message":"Finished.","runId":null,"output":{"a":[1,2]},"truncated":false})");

  const auto broke = call("app_run_workflow", R"({"id":"w3"})");
  EXPECT_TRUE(failed(broke));
  EXPECT_EQ(text(broke), "Step 2 broke.");
  EXPECT_EQ(*seen, (std::vector<std::string>{R"("w1" {"q":1} mcp)", R"("w2" {} mcp)", R"("w3" {} mcp)"}));
}

TEST_F(AppToolsTest, NavigateOpensOneOfTheTenViewsOnTheBoundPanel) {
  const std::pair<std::string, std::string> rows[] = {
      {R"({"view":"  flows "})", "Opened flows."},
      {R"({"view":"Flows"})",
       "Unknown view \"Flows\". One of: chat, messages, flows, tasks, studio, missions, calls, meetings, pcs, tamsel."},
      {R"({"view":7})",
       "Unknown view \"\". One of: chat, messages, flows, tasks, studio, missions, calls, meetings, pcs, tamsel."},
      {R"({"view":"tamsel"})", "Opened tamsel."},
  };
  for (const auto &[args, expected] : rows) EXPECT_EQ(text(call("app_navigate", args)), expected) << args;
  ASSERT_TRUE(eventually([&] { return page("panel_navigate").size() == 2; }));
  EXPECT_EQ(page("panel_navigate")[0].at("view"), "flows");
  EXPECT_EQ(page("panel_navigate")[1].at("view"), "tamsel");
}

TEST_F(AppToolsTest, SettingsHideEverySecretAndPrivateKey) {
  put("settings", R"({"provider":"openai","_cache":{"x":1},"keys":{"openai":"sk-1","anthropic":" "},)"
                  R"("cloudSession":{},"custom":{"baseUrl":"","apiKey":null},"cloud":[0,false,""],)"
                  R"("mcpServerToken":"  ","userProfile":{"name":"Ann"},"googleClientSecret":"s3",)"
                  R"("local":{"token":"t"},"mcpServers":[{"x":null}],"theme":"dark"})");
  const auto shown = J(text(call("app_settings"))).as_object();
  EXPECT_FALSE(shown.contains("_cache"));
  const std::pair<std::string, std::string> rows[] = {
      {"provider", "openai"},          {"keys", "(set, hidden)"},      {"cloudSession", "(not set)"},
      {"custom", "(not set)"},         {"cloud", "(not set)"},         {"mcpServerToken", "(not set)"},
      {"userProfile", "(set, hidden)"}, {"googleClientSecret", "(set, hidden)"}, {"local", "(set, hidden)"},
      {"mcpServers", "(not set)"},     {"theme", "dark"},
  };
  for (const auto &[key, expected] : rows) {
    ASSERT_TRUE(shown.contains(key)) << key;
    EXPECT_EQ(shown.at(key).as_string(), expected) << key;
  }
}

struct ClosedPanelTest : ::testing::Test {
  chat::test::RouterFixture fx;
};

TEST_F(ClosedPanelTest, StateAndNavigateWithoutASidePanel) {
  auto state = boost::asio::co_spawn(fx.runtime.executor(), execute_app_tool(*fx.brain, "app_state", nullptr),
                                     boost::asio::use_future);
  EXPECT_EQ(J(state.get().text).at("panelOpen"), false);
  auto nav = boost::asio::co_spawn(fx.runtime.executor(), execute_app_tool(*fx.brain, "app_navigate", J(R"({"view":"chat"})")),
                                   boost::asio::use_future);
  const auto outcome = nav.get();
  EXPECT_TRUE(outcome.is_error);
  EXPECT_EQ(outcome.text, "The side panel is not open, so there is nothing to navigate.");
}

}  // namespace
}  // namespace cvn::mcp::test
