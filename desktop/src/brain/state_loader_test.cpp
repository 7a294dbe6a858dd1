#include "brain/state_loader.hpp"

#include <gtest/gtest.h>

#include "brain/settings/settings_document.hpp"
#include "common/json.hpp"
#include "store/shortcuts.hpp"
#include "support/store_fixture.hpp"

namespace cvn::brain {
namespace {

namespace bj = boost::json;
using store::test::J;
using store::test::O;

struct LoaderTest : ::testing::Test, store::test::EventedStoreFixture {
  void seed(std::string_view json) { store->set_storage_items("local", O(json)); }
  bj::value get(std::string_view key) { return store::read_local_store_value(*store, key); }
  void load() {
    events.clear();
    brain_state_loader(*store);
  }
};

TEST_F(LoaderTest, EmptyStoreGetsDefaultsOneNewChatAndEmptyCollections) {
  auto changes = store->subscribe();
  load();

  EXPECT_TRUE(cvn::json::deep_equal(get("settings"), repaired_settings(nullptr)));
  EXPECT_EQ(get("settings").at("provider"), "cloud");
  EXPECT_TRUE(get("settings").as_object().contains("embedding"));

  const auto list = get("conversations").as_array();
  ASSERT_EQ(list.size(), 1u);
  const auto& chat = list[0].as_object();
  EXPECT_EQ(chat.at("title"), "New chat");
  const std::string id(chat.at("id").as_string());
  ASSERT_EQ(id.size(), 10u);
  EXPECT_TRUE(id.starts_with("c_"));
  for (char c : id.substr(2)) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) << id;
  EXPECT_TRUE(chat.at("createdAt").is_number());
  EXPECT_EQ(get("activeConversationId"), chat.at("id"));

  for (auto key : {"tasks", "workflows", "workflowGraphs", "agents", "cloudAgents", "mcpServers"})
    EXPECT_EQ(get(key), bj::array()) << key;
  EXPECT_EQ(get("sitePermissions"), bj::object());
  EXPECT_EQ(get("config"), bj::object());

  // The repair is announced like a patch: on the change channel and to the pages.
  auto announced = changes.try_recv();
  ASSERT_TRUE(announced && announced->value);
  EXPECT_EQ(announced->value->area, "local");
  EXPECT_TRUE(announced->value->changes.contains("conversations"));
  EXPECT_EQ(events.size(), 1u);
}

TEST_F(LoaderTest, SecondRunWritesNothing) {
  seed(R"({"messages": [{"role": "user", "text": "hi"}], "sitePermissions": "x"})");
  load();
  const auto before = store->read_storage_area("local", nullptr);
  auto changes = store->subscribe();
  load();
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(changes.try_recv());
  EXPECT_TRUE(cvn::json::deep_equal(store->read_storage_area("local", nullptr), before));
}

TEST_F(LoaderTest, ImportsTheOldMessageListAsTheActiveConversation) {
  seed(R"({"messages": [{"role": "user", "text": "a"}, {"role": "assistant", "text": "b"}, {"role": "user", "text": "c"}],
           "activeConversationId": "c_old"})");
  load();
  const auto list = get("conversations").as_array();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].at("title"), "Imported chat");
  const std::string id(list[0].at("id").as_string());
  EXPECT_EQ(get("activeConversationId"), bj::value(id));
  EXPECT_EQ(get("conv:" + id).as_array().size(), 3u);
  EXPECT_FALSE(store->read_store_value("messages"));
}

TEST_F(LoaderTest, ImportGoesInFrontOfExistingConversations) {
  seed(R"({"messages": [{"role": "user", "text": "a"}],
           "conversations": [{"id": "c_keep0001", "title": "Kept"}], "activeConversationId": "c_keep0001"})");
  load();
  const auto list = get("conversations").as_array();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].at("title"), "Imported chat");
  EXPECT_EQ(list[1].at("id"), "c_keep0001");
  EXPECT_EQ(get("activeConversationId"), list[0].at("id"));
}

TEST_F(LoaderTest, EmptyMessagesAreRemovedAndOtherFormsLeftAlone) {
  seed(R"({"messages": [], "conversations": [{"id": "c_a"}], "activeConversationId": "c_a"})");
  load();
  EXPECT_FALSE(store->read_store_value("messages"));
  EXPECT_EQ(get("conversations").as_array().size(), 1u);

  seed(R"({"messages": "not a list"})");
  load();
  EXPECT_EQ(get("messages"), "not a list");
}

TEST_F(LoaderTest, SelectionMovesToTheFirstConversationWhenItNamesNone) {
  for (const char* active : {R"("c_gone")", "5", "null"}) {
    seed(std::string(R"({"conversations": [{"id": "c_first"}, {"id": "5"}], "activeConversationId": )") + active +
         "}");
    load();
    EXPECT_EQ(get("activeConversationId"), "c_first") << active;
  }
  seed(R"({"activeConversationId": "5"})");
  load();
  EXPECT_EQ(get("activeConversationId"), "5");
}

TEST_F(LoaderTest, MistypedCollectionsBecomeEmpty) {
  seed(R"({"tasks": "x", "workflows": {}, "workflowGraphs": 3, "agents": [1], "cloudAgents": null,
           "mcpServers": true, "sitePermissions": [{"site": "a"}], "config": [], "conversations": {"id": "c_x"}})");
  load();
  EXPECT_EQ(get("tasks"), bj::array());
  EXPECT_EQ(get("workflows"), bj::array());
  EXPECT_EQ(get("workflowGraphs"), bj::array());
  EXPECT_EQ(get("agents"), J("[1]"));
  EXPECT_EQ(get("cloudAgents"), bj::array());
  EXPECT_EQ(get("mcpServers"), bj::array());
  EXPECT_EQ(get("sitePermissions"), J(R"([{"site": "a"}])"));
  EXPECT_EQ(get("config"), bj::object());
  EXPECT_EQ(get("conversations").as_array().size(), 1u);
  EXPECT_EQ(get("conversations").as_array()[0].at("title"), "New chat");

  seed(R"({"sitePermissions": "text"})");
  load();
  EXPECT_EQ(get("sitePermissions"), bj::object());
}

TEST_F(LoaderTest, FlatSettingsAreMigratedOnDisk) {
  seed(R"({"settings": {"provider": "openai", "apiKey": "sk-1", "model": "gpt-x"}})");
  load();
  const auto s = get("settings").as_object();
  EXPECT_EQ(s.at("provider"), "openai");
  EXPECT_EQ(s.at("keys").at("openai"), "sk-1");
  EXPECT_EQ(s.at("models").at("openai"), "gpt-x");
  EXPECT_EQ(s.at("permissionMode"), "auto");
  EXPECT_EQ(s.at("stream"), true);
  EXPECT_EQ(s.at("bridgeEnabled"), false);
}

// One stored settings value, a JSON pointer into its repaired form and the
// value expected there.
struct RepairCase {
  const char* stored;
  const char* pointer;
  const char* expected;
};

template <std::size_t N>
void expect_repaired(const RepairCase (&cases)[N]) {
  for (const auto& c : cases) {
    const auto repaired = bj::value(repaired_settings(J(c.stored)));
    boost::system::error_code ec;
    const auto* got = repaired.find_pointer(c.pointer, ec);
    ASSERT_NE(got, nullptr) << c.stored << " " << c.pointer;
    EXPECT_TRUE(cvn::json::deep_equal(*got, J(c.expected)))
        << c.stored << " " << c.pointer << " gave " << cvn::json::dump(*got);
  }
}

// The settings repair alone, case by case.
TEST(RepairedSettings, FlatForm) {
  const auto defaults = build_default_settings();
  const RepairCase cases[] = {
      {R"({"provider": "mistral", "apiKey": "k"})", "/provider", R"("claude")"},
      {R"({"provider": "mistral", "apiKey": "k"})", "/keys/claude", R"("k")"},
      {R"({"provider": "custom", "apiKey": "k", "baseUrl": "http://h"})", "/custom/apiKey", R"("k")"},
      {R"({"provider": "custom", "apiKey": "k", "baseUrl": "http://h"})", "/custom/baseUrl", R"("http://h")"},
      {R"({"provider": "custom", "apiKey": "k", "custom": {"model": "m"}})", "/custom/model", R"("m")"},
      {R"({"provider": "gemini", "apiKey": "k"})", "/models/gemini", R"("")"},
      {R"({"apiKey": "k", "model": 0})", "/models/claude", R"("")"},
      {R"({"apiKey": "k", "maxSteps": "0"})", "/maxSteps", "40"},
      {R"({"apiKey": "k", "maxSteps": "many"})", "/maxSteps", "40"},
      {R"({"apiKey": "k", "maxSteps": "25"})", "/maxSteps", "25"},
      {R"({"apiKey": "k", "maxTokens": 1000.5})", "/maxTokens", "1000.5"},
      {R"({"apiKey": "k", "permissionMode": "ask"})", "/permissionMode", R"("ask")"},
      {R"({"apiKey": "k", "permissionMode": "ASK"})", "/permissionMode", R"("auto")"},
      {R"({"apiKey": "k", "stream": false})", "/stream", "false"},
      {R"({"apiKey": "k", "stream": 0})", "/stream", "true"},
      {R"({"apiKey": "k", "bridgeEnabled": "yes"})", "/bridgeEnabled", "true"},
      {R"({"apiKey": "k", "bridgePort": "9300"})", "/bridgePort", "9300"},
      {R"({"apiKey": "k", "bridgePort": 0})", "/bridgePort", "9234"},
      {R"({"apiKey": "k", "embedding": "kept as given"})", "/embedding", R"("kept as given")"},
      // Not the flat form: `apiKey` is no text.
      {R"({"provider": "openai", "apiKey": 5})", "/provider", R"("openai")"},
  };
  expect_repaired(cases);
  // Keys of the old provider's form stay under `keys` only for the provider.
  const auto custom = bj::value(repaired_settings(J(R"({"provider": "custom", "apiKey": "k"})")));
  EXPECT_EQ(custom.at("keys"), defaults.at("keys"));
}

TEST(RepairedSettings, MergesDefaultsAndRetiresOldValues) {
  const RepairCase cases[] = {
      {R"({"maxSteps": 12})", "/maxSteps", "40"},
      {R"({"maxSteps": 12.5})", "/maxSteps", "12.5"},
      {R"({"maxSteps": 13})", "/maxSteps", "13"},
      {R"({"models": {"gemini": "gemini-1.5-pro"}})", "/models/gemini", R"("")"},
      {R"({"models": {"gemini": "gemini-2.0-flash"}})", "/models/gemini", R"("")"},
      {R"({"models": {"gemini": "gemini-2.5-pro"}})", "/models/gemini", R"("gemini-2.5-pro")"},
      {R"({"models": {"gemini": "gemini-1"}})", "/models/gemini", R"("gemini-1")"},
      {R"({"models": {"openai": "o3"}})", "/models/claude", R"("")"},
      {R"({"models": {"openai": "o3"}})", "/models/openai", R"("o3")"},
      {R"({"keys": "sk-text"})", "/keys/claude", R"("")"},
      {R"({"theme": "dark", "ownKey": 1})", "/ownKey", "1"},
      {R"({"theme": "dark"})", "/theme", R"("dark")"},
  };
  expect_repaired(cases);
  EXPECT_EQ(bj::value(repaired_settings(J(R"({"keys": "sk-text"})"))).at("keys"),
            build_default_settings().at("keys"));
}

}  // namespace
}  // namespace cvn::brain
