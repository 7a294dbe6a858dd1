#include "brain/reactions.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "brain/brain_test_util.hpp"
#include "rt/rt_test_util.hpp"
#include "store/shortcuts.hpp"

namespace cvn::brain {
namespace {

namespace bj = boost::json;
using store::test::O;
using test::BrainFixture;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

struct ReactionTest : ::testing::Test, BrainFixture {
  // The calls one announcement leads to.
  std::vector<std::string> react(std::vector<std::string> keys, std::string area = "local") {
    store::StoreChange change{std::move(area), {}};
    for (auto& k : keys) change.changes.emplace(k, bj::object());
    rec.take();
    rt::test::run_task(runtime, react_to_store_change(brain, std::move(change)));
    return rec.take();
  }
};

TEST_F(ReactionTest, ChangedKeysLeadToTheirCallsInTableOrder) {
  struct Case {
    std::vector<std::string> keys;
    std::vector<std::string> calls;
  };
  // The settings switch `orrin` is on by default and the recording hooks say
  // remote control of the code workspace is off by default.
  const std::vector<Case> cases = {
      {{"settings"},
       {"sync_bridge", "sync_remote_control", "refresh_tool_rules", "revoke_code_web_grants", "sync_graph_schedules",
        "sync_workflow_webhook_listener", "sync_mail_triggers", "sync_own_mcp_server", "sync_cognitive_runtime"}},
      {{"cloudSession"},
       {"sync_remote_control", "sync_chat_live_socket", "sync_call_socket", "sync_cloud_employees",
        "sync_graph_schedules"}},
      {{"workflowGraphs"},
       {"index personal", "sync_graph_schedules", "sync_workflow_webhook_listener", "sync_mail_triggers"}},
      {{"workflowGraphs", "settings"},
       {"index personal", "sync_bridge", "sync_remote_control", "refresh_tool_rules", "revoke_code_web_grants",
        "sync_graph_schedules", "sync_workflow_webhook_listener", "sync_workflow_webhook_listener",
        "sync_mail_triggers", "sync_own_mcp_server", "sync_cognitive_runtime"}},
      {{"memoryEpisodes@employee:42", "memoryProfile", "memoryProfileX", "memorySkills@team:1", "knowledge"},
       {"index employee:42", "index personal", "index personal"}},
      {{"sitePermissions"}, {"refresh_tool_rules"}},
      {{"config"}, {"refresh_tool_rules", "send_agent_list"}},
      {{"mcpServers"}, {"refresh_tool_rules"}},
      {{"agents", "activeAgent", "cloudAgents"}, {"send_agent_list"}},
      {{"tasks"}, {"sync_cognitive_tasks"}},
      {{"conversations"}, {"prune_deleted_conversations"}},
      {{"conv:c_1", "mcpAuth:github", "unknown"}, {}},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& k : c.keys) label += k + " ";
    EXPECT_THAT(react(c.keys), ElementsAreArray(c.calls)) << label;
  }
}

TEST_F(ReactionTest, SessionAreaCausesNothing) {
  EXPECT_TRUE(react({"settings", "workflowGraphs", "tasks"}, "session").empty());
  EXPECT_TRUE(react({"settings"}, "Local").empty());
}

TEST_F(ReactionTest, McpToolsRefresherIsBumpedForServersAndSignIns) {
  react({"mcpAuth:github"});
  EXPECT_EQ(brain->mcp_tools_refresher().count(), 1u);
  react({"mcpServers", "mcpAuth:x"});
  EXPECT_EQ(brain->mcp_tools_refresher().count(), 2u);
  react({"settings"});
  EXPECT_EQ(brain->mcp_tools_refresher().count(), 2u);
}

TEST_F(ReactionTest, PersonaBrowserClosesWhenThePersonaIsSwitchedOff) {
  store->set_storage_items("local", O(R"({"settings": {"orrin": false}})"));
  const auto calls = react({"settings"});
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "stop_orrin_browser"), 1);
}

TEST_F(ReactionTest, PluginHubSwitchIsFollowedOnceInEachDirection) {
  store->set_storage_items("local", O(R"({"settings": {"pluginHub": true}})"));
  testing::internal::CaptureStderr();
  auto calls = react({"settings"});
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("[plugins] the Plugin Hub is on\n"));
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "load_plugin_hub"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "sync_plugins"), 1);
  EXPECT_TRUE(brain->plugin_hub_on());
  EXPECT_EQ(brain->mcp_tools_refresher().count(), 1u);

  // The same switch again: nothing printed, nothing loaded.
  testing::internal::CaptureStderr();
  calls = react({"settings"});
  EXPECT_THAT(testing::internal::GetCapturedStderr(), ::testing::Not(HasSubstr("Plugin Hub")));
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "load_plugin_hub"), 0);

  store->set_storage_items("local", O(R"({"settings": {"pluginHub": false}})"));
  testing::internal::CaptureStderr();
  calls = react({"settings"});
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("[plugins] the Plugin Hub is off\n"));
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "load_plugin_hub"), 0);
  EXPECT_FALSE(brain->plugin_hub_on());
  EXPECT_EQ(brain->mcp_tools_refresher().count(), 2u);
}

TEST_F(ReactionTest, NewSignInsSettleWaitingPluginsOnlyWhileTheHubIsOnAndLoaded) {
  store->set_storage_items("local", O(R"({
      "mcpAuth:github": {"accessToken": "t"},
      "mcpAuth:slack": {"access": "a"},
      "mcpAuth:gone": {"accessToken": ""},
      "mcpAuth:text": "token"})"));
  const std::vector<std::string> all = {"mcpAuth:github", "mcpAuth:slack", "mcpAuth:gone", "mcpAuth:text",
                                        "mcpAuth:absent"};
  // Hub switched off in the settings, or not loaded: nothing.
  EXPECT_TRUE(react(all).empty());
  brain->exchange_plugin_hub(true);
  EXPECT_TRUE(react(all).empty());

  store->set_storage_items("local", O(R"({"settings": {"pluginHub": true}})"));
  EXPECT_THAT(react(all), ElementsAreArray({"has_waiting_sign_in github,slack", "settle_waiting_sign_ins"}));
  // A sign-out leaves no token: nothing to settle.
  EXPECT_TRUE(react({"mcpAuth:gone"}).empty());
}

TEST(SignInSettling, FailedSaveIsReported) {
  BrainFixture fx([](test::Recorder& r) {
    auto h = test::recording_hooks(r);
    h.settle_waiting_sign_ins = [](Brain&, const std::vector<std::string>&, std::uint64_t) -> Status {
      return fail("disk full");
    };
    return h;
  });
  fx.store->set_storage_items("local", O(R"({"settings": {"pluginHub": true}, "mcpAuth:a": {"access": 1}})"));
  fx.brain->exchange_plugin_hub(true);
  testing::internal::CaptureStderr();
  react_to_hub_key_changes(*fx.brain, {"a"});
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("[plugins] a new sign-in was not recorded: disk full\n"));
}

TEST(IndexOwner, KeysAndTheirOwners) {
  const std::pair<const char*, const char*> cases[] = {
      {"knowledge", "personal"},
      {"memoryEpisodes", "personal"},
      {"memorySkills", "personal"},
      {"memoryProfile", "personal"},
      {"workflowGraphs", "personal"},
      {"memoryEpisodes@employee:42", "employee:42"},
      {"knowledge@employee:a@b", "employee:a@b"},
      {"memoryProfileX", nullptr},
      {"memoryProfile@team:1", nullptr},
      {"workflowGraphs@employee:1", nullptr},
      {"settings", nullptr},
  };
  for (const auto& [key, owner] : cases) {
    const auto got = index_owner_of_key(key);
    if (owner)
      EXPECT_EQ(got, std::optional<std::string>(owner)) << key;
    else
      EXPECT_FALSE(got) << key;
  }
}

}  // namespace
}  // namespace cvn::brain
