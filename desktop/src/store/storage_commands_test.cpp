#include "store/storage_commands.hpp"

#include <gtest/gtest.h>

#include "store/shortcuts.hpp"
#include "store/store_secrets.hpp"
#include "support/store_fixture.hpp"

namespace cvn::store {
namespace {

namespace json = boost::json;
using test::J;
using test::O;

struct StorageCommandsTest : ::testing::Test, test::EventedStoreFixture {
  void hub(bool on) {
    store->set_storage_items("local", json::object{{"settings", json::object{{"pluginHub", on}}}});
    events.clear();
  }
};

TEST_F(StorageCommandsTest, StorageGetFollowsTheKeySelection) {
  EXPECT_EQ(storage_get(*store, "local", nullptr), json::object());
  store->set_storage_items("local", O(R"({"a":null})"));
  EXPECT_EQ(storage_get(*store, "local", J(R"({"a":1})")), J(R"({"a":null})"));
  EXPECT_EQ(storage_get(*store, "local", J(R"({"b":1})")), J(R"({"b":1})"));
  EXPECT_FALSE(store->read_store_value("b"));
}

TEST_F(StorageCommandsTest, StorageSetAnnouncesOnlyRealChanges) {
  EXPECT_TRUE(storage_set(*store, "local", O(R"({"k":1})")).is_null());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].area, "local");
  EXPECT_EQ(events[0].changes, O(R"({"k":{"newValue":1}})"));
  storage_set(*store, "local", O(R"({"k":1})"));
  EXPECT_EQ(events.size(), 1u) << "an equal write sends no event";

  storage_set(*store, "session", O(R"({"s":1})"));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].area, "session");
}

TEST_F(StorageCommandsTest, SettingsChangeAsksForThemeOnlyUnderTheExactAreaNameLocal) {
  storage_set(*store, "local", O(R"({"settings":{"theme":"dark"}})"));
  storage_set(*store, "Local", O(R"({"settings":{"theme":"light"}})"));
  storage_set(*store, "local", O(R"({"other":1})"));
  ASSERT_EQ(events.size(), 3u);
  EXPECT_TRUE(events[0].settings_changed);
  EXPECT_FALSE(events[1].settings_changed);
  EXPECT_EQ(events[1].area, "Local");
  EXPECT_FALSE(events[2].settings_changed);
  EXPECT_EQ(storage_changed_payload(events[1]), O(R"({"area":"Local","changes":{"settings":{"newValue":{"theme":"light"}}}})"));
}

TEST_F(StorageCommandsTest, MemoryKeysAreReducedOnlyForTheProgramsOwnLocalWrites) {
  const auto patch = O(R"({"memorySkills":[{"id":"s"}],"memoryProfile":{"facts":[]},"x":1})");
  apply_local_store_patch(*store, patch);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].changes,
            O(R"({"memorySkills":{"changed":true},"memoryProfile":{"changed":true},"x":{"newValue":1}})"));

  storage_set(*store, "local", O(R"({"memorySkills":[{"id":"t"}]})"));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].changes, O(R"({"memorySkills":{"newValue":[{"id":"t"}]}})"));

  std::vector<std::string> keys{"memorySkills"};
  remove_local_store_keys(*store, keys);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2].changes, O(R"({"memorySkills":{}})")) << "a removal stays empty";

  remove_local_store_keys(*store, keys);
  EXPECT_EQ(events.size(), 3u) << "removing absent keys announces nothing";
  apply_local_store_patch(*store, json::object());
  EXPECT_EQ(events.size(), 3u);
}

TEST_F(StorageCommandsTest, SignInKeysStayAwayFromPagesWhileThePluginHubIsOn) {
  store->set_storage_items("local", O(R"({"mcpAuth:srv":"tok","plain":1})"));
  struct Case {
    const char* settings;
    bool withheld;
  } cases[] = {
      {R"({"pluginHub":true})", true},
      {R"({"pluginHub":false})", false},
      {R"({"pluginHub":"true"})", false},
      {R"({"pluginHub":1})", false},
      {R"({})", false},
  };
  for (const auto& c : cases) {
    store->set_storage_items("local", json::object{{"settings", J(c.settings)}});
    events.clear();
    auto read = storage_get(*store, "local", J(R"(["mcpAuth:srv","plain"])"));
    EXPECT_EQ(read.as_object().contains("mcpAuth:srv"), !c.withheld) << c.settings;
    EXPECT_TRUE(read.as_object().contains("plain"));

    testing::internal::CaptureStderr();
    storage_set(*store, "session", O(R"({"mcpAuth:page":"x","ordinary":2})"));
    const std::string err = testing::internal::GetCapturedStderr();
    auto session = store->read_storage_area("session", nullptr);
    EXPECT_EQ(session.contains("mcpAuth:page"), !c.withheld) << c.settings;
    EXPECT_EQ(err.empty(), !c.withheld) << err;
    if (c.withheld) {
      EXPECT_NE(err.find("[plugins]"), std::string::npos);
      EXPECT_NE(err.find(" 1 "), std::string::npos) << err;
    }
    store->clear_storage_area("session");
  }
}

TEST_F(StorageCommandsTest, ProgramWrittenSignInKeysNeverReachPageEventsWhileTheHubIsOn) {
  hub(true);
  apply_local_store_patch(*store, O(R"({"mcpAuth:srv":"tok"})"));
  EXPECT_TRUE(events.empty());
  apply_local_store_patch(*store, O(R"({"mcpAuth:srv":"tok2","x":1})"));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].changes, O(R"({"x":{"newValue":1}})"));
  // Prefixes differing in case or without the colon are ordinary keys.
  EXPECT_TRUE(is_sign_in_key("mcpAuth:"));
  EXPECT_FALSE(is_sign_in_key("mcpauth:x"));
  EXPECT_FALSE(is_sign_in_key("mcpAuthx"));
  EXPECT_FALSE(is_sign_in_key("mcpAuth"));
}

TEST_F(StorageCommandsTest, McpServersAreOnDiskWhenTheSaveReturns) {
  auto rx = store->subscribe();
  save_mcp_servers_and_flush(*store, J(R"([{"name":"a"}])").as_array());
  EXPECT_EQ(file_json(), O(R"({"mcpServers":[{"name":"a"}]})"));
  EXPECT_TRUE(rx.try_recv()) << "the change channel is told";
  EXPECT_TRUE(events.empty()) << "the pages are not";
}

TEST_F(StorageCommandsTest, ShortcutsReadWithTheirFallbacks) {
  EXPECT_TRUE(read_local_store_value(*store, "none").is_null());
  EXPECT_TRUE(read_conversations(*store).empty());
  store->set_storage_items("local", O(R"({"conversations":{"id":"c"}})"));
  EXPECT_TRUE(read_conversations(*store).empty());
  store->set_storage_items("local", O(R"({"conversations":[{"id":"c"}]})"));
  EXPECT_EQ(read_conversations(*store).size(), 1u);

  write_local_store_value(*store, "k", J("1"));
  write_local_store_value(*store, "k", J("1"));
  write_local_store_value(*store, "k", J("1.0"));
  ASSERT_EQ(events.size(), 2u) << "an equal value is no change; 1.0 over 1 is";

  struct Case {
    const char* session;
    bool signed_in;
  } sessions[] = {
      {R"({"accessToken":"t"})", true}, {R"({"accessToken":""})", false}, {R"({"accessToken":0})", false},
      {R"({})", false},                 {R"("t")", false},
  };
  for (const auto& c : sessions) {
    store->set_storage_items("local", json::object{{"cloudSession", J(c.session)}});
    EXPECT_EQ(has_cloud_session(*store), c.signed_in) << c.session;
  }
}

TEST_F(StorageCommandsTest, CloudBaseUrlPrefersSettingsThenSessionThenTheBuiltIn) {
  struct Case {
    const char* settings;
    const char* session;
    const char* url;
  } cases[] = {
      {R"({"cloud":{"baseUrl":" https://a.example// "}})", R"({"accessToken":"t","baseUrl":"https://s.example"})",
       "https://a.example"},
      {R"({"cloud":{"baseUrl":"  "}})", R"({"accessToken":"t","baseUrl":"https://s.example/"})", "https://s.example"},
      {R"({"cloud":{"baseUrl":5}})", R"({"accessToken":"","baseUrl":"https://s.example"})", "https://built.in"},
      {R"({})", R"({"accessToken":"t","baseUrl":""})", "https://built.in"},
      // Tokens never travel in clear: plain http only to this computer.
      {R"({"cloud":{"baseUrl":"http://cloud.example"}})", R"({"accessToken":"t","baseUrl":"HTTP://127.0.0.1:9/"})",
       "HTTP://127.0.0.1:9"},
      {R"({"cloud":{"baseUrl":"ftp://x.example"}})", R"({"accessToken":"t","baseUrl":"http://127.0.0.1.evil.example"})",
       "https://built.in"},
      {R"({"cloud":{"baseUrl":"http://localhost:8080"}})", R"({})", "http://localhost:8080"},
      {R"({"cloud":{"baseUrl":"http://[::1]:1/"}})", R"({})", "http://[::1]:1"},
  };
  for (const auto& c : cases) {
    store->set_storage_items("local", json::object{{"settings", J(c.settings)}, {"cloudSession", J(c.session)}});
    EXPECT_EQ(resolve_cloud_base_url(*store, "https://built.in"), c.url) << c.settings << " " << c.session;
  }
}

}  // namespace
}  // namespace cvn::store
