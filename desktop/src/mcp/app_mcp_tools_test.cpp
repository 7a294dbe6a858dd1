#include "mcp/app_mcp_tools.hpp"

#include <gtest/gtest.h>

#include "brain/brain_test_util.hpp"
#include "brain/hook_slot.hpp"
#include "brain/orrin/errand_tool_schemas.hpp"
#include "brain/tamsel/owner_tool_schemas.hpp"
#include "common/json.hpp"
#include "mcp/app_mcp_hooks.hpp"
#include "store/shortcuts.hpp"

namespace cvn::mcp {
namespace {

namespace bj = boost::json;

const std::vector<std::string> kCatalogue = {"app_state",
                                             "app_chat",
                                             "app_stop",
                                             "app_chats",
                                             "app_read_chat",
                                             "app_open_chat",
                                             "app_new_chat",
                                             "app_agents",
                                             "app_workflows",
                                             "app_run_workflow",
                                             "app_navigate",
                                             "app_tamsel_list",
                                             "app_tamsel_get",
                                             "app_tamsel_checkout",
                                             "app_tamsel_comment",
                                             "app_tamsel_update",
                                             "app_settings",
                                             "app_tamsel_companies",
                                             "app_tamsel_hire",
                                             "app_tamsel_create_task",
                                             "app_tamsel_assign",
                                             "app_tamsel_run_now",
                                             "app_tamsel_approvals",
                                             "app_tamsel_decide_approval"};
const std::vector<std::string> kErrands = {"app_orrin_start", "app_orrin_list", "app_orrin_status", "app_orrin_stop"};

std::vector<std::string> names(const bj::array &tools) {
  std::vector<std::string> out;
  for (const auto &t : tools) out.emplace_back(t.at("name").as_string());
  return out;
}

bj::object find(const bj::array &tools, std::string_view name) {
  for (const auto &t : tools)
    if (t.at("name").as_string() == name) return t.as_object();
  return {};
}

std::vector<std::string> keys(const bj::object &o) {
  std::vector<std::string> out;
  for (const auto &kv : o) out.emplace_back(kv.key());
  return out;
}

class AppMcpTools : public brain::test::BrainFixture, public ::testing::Test {
 protected:
  void settings(std::string_view text) {
    store::write_local_store_value(*store, "settings", json::parse(text).value());
  }
  bj::array list() { return list_app_mcp_tools(*brain); }
  void plugin_gate_offers(bool offers) {
    brain::update_hook_slot<AppMcpHooks>(*brain, [offers](AppMcpHooks &h) {
      h.plugin_gate_tool_defs = [offers](brain::Brain &) {
        std::vector<bj::object> defs;
        if (offers)
          defs = {app_tool_def("plugin_search", "Find", bj::object{}), app_tool_def("plugin_run", "Run", bj::object{})};
        return defs;
      };
    });
  }
};

TEST_F(AppMcpTools, CatalogueComesFirstAndOrrinToolsOnlyWithTheSwitch) {
  // The settings document's default turns the persona on when the key is
  // absent.
  for (std::string_view orrin : {R"("orrin":false)", R"("orrin":"true")", R"("orrin":true)", ""}) {
    SCOPED_TRACE(orrin);
    settings("{" + std::string(orrin) + "}");
    const auto listed = names(list());
    ASSERT_GE(listed.size(), kCatalogue.size());
    EXPECT_EQ(std::vector<std::string>(listed.begin(), listed.begin() + kCatalogue.size()), kCatalogue);
    const bool on = orrin == R"("orrin":true)" || orrin.empty();
    for (const auto &e : kErrands) EXPECT_EQ(std::count(listed.begin(), listed.end(), e), on ? 1 : 0) << e;
    if (on) {
      EXPECT_EQ(std::vector<std::string>(listed.begin() + kCatalogue.size(),
                                         listed.begin() + kCatalogue.size() + kErrands.size()),
                kErrands);
    }
  }
}

TEST_F(AppMcpTools, EveryListedToolHasExactlyTheMcpKeysAndUniqueNames) {
  settings(R"({"orrin":true})");
  const bj::array tools = list();
  std::set<std::string> seen;
  for (const auto &t : tools) {
    EXPECT_EQ(keys(t.as_object()), (std::vector<std::string>{"name", "description", "inputSchema"}));
    EXPECT_TRUE(seen.insert(std::string(t.at("name").as_string())).second) << t.at("name");
  }
  // App tools: type, properties, required; the owner and errand tools add
  // additionalProperties false.
  EXPECT_EQ(json::dump(find(tools, "app_state").at("inputSchema")),
            R"({"type":"object","properties":{},"required":[]})");
  EXPECT_EQ(json::dump(find(tools, "app_read_chat").at("inputSchema").at("required")), "[]");
  EXPECT_EQ(json::dump(find(tools, "app_run_workflow").at("inputSchema").at("properties").at("input")),
            R"({"description":"A value the trigger step receives, as $json"})");
  EXPECT_EQ(json::dump(find(tools, "app_tamsel_update").at("inputSchema").at("properties").at("blockedBy")),
            R"({"type":"array","items":{"type":"string"},"description":"Identifiers of the tasks it waits on"})");
  EXPECT_EQ(
      json::dump(find(tools, "app_tamsel_approvals").at("inputSchema")),
      R"({"type":"object","properties":{"company":{"type":"string","description":"Only this company's (id, name or task prefix); every company's if left out"},)"
      R"("status":{"type":"string","enum":["pending","all"],"description":"pending (the default: still open) or all"},)"
      R"("limit":{"type":"integer","minimum":1,"maximum":200,"description":"How many, 50 if left out"}},"required":[],"additionalProperties":false})");
  EXPECT_EQ(
      json::dump(find(tools, "app_orrin_start").at("inputSchema").at("properties").at("steps")),
      R"({"type":"array","items":{"type":"string"},"maxItems":20,"description":"Optional plan: at most 20 steps, each at most 200 characters"})");
  EXPECT_EQ(
      json::dump(find(tools, "app_orrin_status").at("inputSchema").at("properties").at("waitSeconds").at("maximum")),
      "300");
  EXPECT_EQ(find(tools, "app_chat").at("inputSchema").at("properties").at("agent").at("description").as_string(),
            "Address a specific agent, as \"@dev \u2026\" would");
  EXPECT_TRUE(find(tools, "app_state")
                  .at("description")
                  .as_string()
                  .ends_with("Call this first \u2014 every other app_* tool "
                             "reads better once you know this."));
  for (const auto &def : tamsel::owner_tool_schemas())
    EXPECT_EQ(json::dump(def.at("parameters").at("additionalProperties")), "false") << def.at("name");
  EXPECT_EQ(orrin::orrin_errand_tool_schemas().size(), 4u);
}

TEST_F(AppMcpTools, PluginGateToolsNeedBothSwitchesAndAnOpenGate) {
  struct Case {
    std::string settings;
    bool gate_offers;
    bool listed;
  };
  const std::vector<Case> cases = {
      {R"({"pluginHub":true,"mcpServerExposePlugins":true})", true, true},
      {R"({"pluginHub":true})", true, false},
      {R"({"pluginHub":true,"mcpServerExposePlugins":"true"})", true, false},
      {R"({"mcpServerExposePlugins":true})", true, false},
      {R"({"pluginHub":true,"mcpServerExposePlugins":true})", false, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.settings);
    settings(c.settings);
    plugin_gate_offers(c.gate_offers);
    const auto listed = names(list());
    const bool search = std::count(listed.begin(), listed.end(), "plugin_search") == 1;
    EXPECT_EQ(search, c.listed);
    if (c.listed) {
      EXPECT_EQ(listed.back(), "plugin_run");
    }
  }
}

TEST_F(AppMcpTools, ConversionSkipsNamelessDefinitionsAndFirstNameWins) {
  brain::update_hook_slot<AppMcpHooks>(*brain, [](AppMcpHooks &h) {
    h.ide_tool_schemas = [](brain::Brain &) {
      std::vector<bj::object> defs;
      for (std::string_view text :
           {R"({"description":"no name"})", R"({"name":7})", R"({"name":""})",
            R"({"name":"ide_a","description":5,"parameters":[1],"title":"T","annotations":{}})",
            R"({"name":"ide_a","description":"second"})", R"({"name":"app_state","description":"again"})",
            R"({"name":"ide_b","description":"b","parameters":{"type":"object","required":["x"],"properties":{}}})"})
        defs.push_back(json::parse(text).value().as_object());
      return defs;
    };
  });
  const bj::array tools = list();
  const auto listed = names(tools);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), "ide_a"), 1);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), "app_state"), 1);
  EXPECT_EQ(json::dump(find(tools, "ide_a")),
            R"({"name":"ide_a","description":"","inputSchema":{"type":"object","properties":{}}})");
  EXPECT_EQ(json::dump(find(tools, "ide_b").at("inputSchema")),
            R"({"type":"object","required":["x"],"properties":{}})");
  EXPECT_FALSE(to_mcp_tool(bj::value("x")));
  EXPECT_TRUE(find(tools, "app_state").at("description").as_string().starts_with("What Corvane is doing"));
}

}  // namespace
}  // namespace cvn::mcp
