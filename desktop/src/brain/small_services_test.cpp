#include "brain/small_services.hpp"

#include <gtest/gtest.h>

#include "brain/brain_test_util.hpp"
#include "common/json.hpp"

namespace cvn::brain {
namespace {

namespace bj = boost::json;
using store::test::J;
using store::test::O;

TEST(McpToolName, SanitisedAndCut) {
  EXPECT_EQ(mcp_tool_name_cut("my server.v2", "files/read"), "mcp__my_server_v2__files_read");
  EXPECT_EQ(mcp_tool_name_cut("a-b", "Z9"), "mcp__a-b__Z9");
  EXPECT_EQ(mcp_tool_name_cut("\u00e9", "x"), "mcp_____x");  // one "_" per character, not per byte
  const std::string server(30, 's');
  const std::string tool(43, 't');  // 5 + 30 + 2 + 43 = 80 bytes joined
  const std::string cut = mcp_tool_name_cut(server, tool);
  EXPECT_EQ(cut.size(), 64u);
  EXPECT_EQ(cut, ("mcp__" + server + "__" + tool).substr(0, 64));
}

TEST(ImageAttachment, MediaTypesAndDataUrls) {
  struct Case {
    const char* value;
    const char* expected;  // null: nothing
  };
  const Case cases[] = {
      {R"({"mediaType": "image/png", "data": "data:image/png;base64,AAAA"})",
       R"({"mediaType": "image/png", "data": "AAAA"})"},
      {R"({"mediaType": "image/jpeg", "data": "AAAA"})", R"({"mediaType": "image/jpeg", "data": "AAAA"})"},
      {R"({"mediaType": "image/webp", "data": "data:;base64,AAAA"})",
       R"({"mediaType": "image/webp", "data": "data:;base64,AAAA"})"},
      {R"({"mediaType": "image/png", "data": "data:image/png;charset=x;base64,AAAA"})",
       R"({"mediaType": "image/png", "data": "data:image/png;charset=x;base64,AAAA"})"},
      {R"({"mediaType": "image/png", "data": "data:image/png;base64,"})", R"({"mediaType": "image/png", "data": ""})"},
      {R"({"mediaType": "image/png", "data": "data:image/png"})",
       R"({"mediaType": "image/png", "data": "data:image/png"})"},
      {R"({"mediaType": "image/gif", "data": "AAAA"})", nullptr},
      {R"({"mediaType": "IMAGE/PNG", "data": "AAAA"})", nullptr},
      {R"({"mediaType": "image/png", "data": ""})", nullptr},
      {R"({"mediaType": "image/png", "data": 5})", nullptr},
      {R"({"data": "AAAA"})", nullptr},
      {R"("image/png")", nullptr},
  };
  for (const auto& c : cases) {
    const auto got = image_attachment_from_json(J(c.value));
    if (!c.expected) {
      EXPECT_FALSE(got) << c.value;
      continue;
    }
    ASSERT_TRUE(got) << c.value;
    EXPECT_EQ(cvn::json::dump(*got), cvn::json::dump(J(c.expected))) << c.value;
  }
}

TEST(RandomBase36, AppendsLowercaseLettersAndDigits) {
  std::string id = "c_";
  random_base36_chars(id, 8);
  ASSERT_EQ(id.size(), 10u);
  EXPECT_TRUE(id.starts_with("c_"));
  for (char c : id.substr(2)) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) << id;
}

struct BrainServices : ::testing::Test, test::BrainFixture {};

TEST_F(BrainServices, ContextMenusAreWrittenToTheSessionArea) {
  register_context_menus(*store);
  const auto session = store->read_storage_area("session", nullptr);
  EXPECT_EQ(cvn::json::dump(session.at("__contextMenus")),
            R"([{"id":"ask-selection","title":"Ask Corvane about \"%s\"","contexts":["selection"]},)"
            R"({"id":"summarize-page","title":"Summarize this page with Corvane","contexts":["page"]}])");
  EXPECT_FALSE(store->read_store_value("__contextMenus"));
}

TEST_F(BrainServices, RemoteApprovalScopeFollowsTheSettings) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"remoteApprovalScope": "none"})", "none"},
      {R"({"remoteApprovalScope": 5})", "all"},
      {R"({})", "all"},
  };
  for (const auto& [settings, scope] : cases) {
    brain->set_remote_approval_scope("before");
    store->set_storage_items("local", bj::object{{"settings", J(settings)}});
    refresh_remote_approval_scope(*brain);
    EXPECT_EQ(brain->remote_approval_scope(), scope) << settings;
  }
}

TEST_F(BrainServices, SwitchesAreOnOnlyForTheJsonTrue) {
  const std::tuple<const char*, bool, bool> cases[] = {
      {R"({})", false, true},
      {R"({"pluginHub": true, "orrin": false})", true, false},
      {R"({"pluginHub": "true", "orrin": "true"})", false, false},
      {R"({"pluginHub": 1, "orrin": 1})", false, false},
  };
  for (const auto& [settings, hub, orrin] : cases) {
    store->set_storage_items("local", bj::object{{"settings", J(settings)}});
    EXPECT_EQ(is_plugin_hub_enabled(*store), hub) << settings;
    EXPECT_EQ(is_orrin_enabled(*store), orrin) << settings;
  }
}

TEST_F(BrainServices, ModuleStatesAreMadeOnceAndKept) {
  struct Counter {
    int n = 0;
  };
  brain->state<Counter>().n += 2;
  brain->state<Counter>().n += 3;
  EXPECT_EQ(brain->state<Counter>().n, 5);
  EXPECT_EQ(brain->state<std::string>(), "");
}

}  // namespace
}  // namespace cvn::brain
