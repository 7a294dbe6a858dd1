#include "brain/chat/agent_order.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "brain/brain_test_util.hpp"
#include "common/json.hpp"
#include "store/shortcuts.hpp"
#include "support/json_literal.hpp"

namespace cvn::chat {
namespace {

namespace bj = boost::json;
using brain::AgentDefinition;

using cvn::test::J;

AgentDefinition agent(std::string name, std::string mode = "primary", bool native = false, bool hidden = false) {
  AgentDefinition d;
  d.key = name;
  for (char& c : d.key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  d.name = std::move(name);
  d.mode = std::move(mode);
  d.native = native;
  d.hidden = hidden;
  return d;
}

std::vector<AgentDefinition> registry() {
  std::vector<AgentDefinition> r = {agent("build", "primary", true), agent("plan", "primary", true),
                                    agent("general", "subagent", true), agent("title", "primary", true, true),
                                    agent("Zed"),
                                    agent("aardvark", "subagent"),
                                    agent("Beta"),
                                    agent("beta2"),
                                    agent("Helper", "all")};
  r[7].name = "beta";  // same letters as "Beta", another key
  r[8].cloud_id = "emp-42";
  r[4].settings_id = "zed-id";
  return r;
}

std::string name_of(const AgentDefinition* a) { return a ? a->name : "<none>"; }

TEST(AgentOrder, ChoosingTheRunAgent) {
  const auto r = registry();
  struct Case {
    const char* name;
    std::optional<std::string_view> requested;
    const char* config;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"requested, trimmed and lower-cased", " PLAN ", "{}", "plan"},
      {"default agent with blanks and capitals", std::nullopt, R"({"default_agent":"Plan "})", "plan"},
      {"unusable request falls to the default", "general", R"({"default_agent":"zed"})", "Zed"},
      {"subagent as default is passed over", std::nullopt, R"({"default_agent":"aardvark"})", "build"},
      {"hidden agent as default is passed over", std::nullopt, R"({"default_agent":"title"})", "build"},
      {"0 is not used", std::nullopt, R"({"default_agent":0})", "build"},
      {"false is not used", std::nullopt, R"({"default_agent":false})", "build"},
      {"null is not used", std::nullopt, R"({"default_agent":null})", "build"},
      {"empty text is not used", std::nullopt, R"({"default_agent":""})", "build"},
      {"a list reads as its joined text", std::nullopt, R"({"default_agent":["zed"]})", "Zed"},
      {"unknown request", "nobody", "[]", "build"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(name_of(choose_run_agent(r, c.requested, J(c.config))), c.expected);
  }

  // Without "build" the first usable agent runs; without any, none.
  std::vector<AgentDefinition> no_build(r.begin() + 1, r.end());
  EXPECT_EQ(name_of(choose_run_agent(no_build, std::nullopt, J("{}"))), "plan");
  const std::vector<AgentDefinition> none = {agent("general", "subagent"), agent("x", "primary", false, true)};
  EXPECT_EQ(choose_run_agent(none, "general", J("{}")), nullptr);
}

TEST(AgentOrder, ListedOrder) {
  const auto r = registry();
  std::vector<std::string> names;
  for (const auto* a : collect_agent_profiles(r, "Zed")) names.push_back(a->name);
  // Default first even when it sorts last; "Beta" before "beta" on raw bytes;
  // subagents after every primary agent; hidden left out.
  EXPECT_EQ(names, (std::vector<std::string>{"Zed", "Beta", "beta", "build", "Helper", "plan", "aardvark",
                                             "general"}));
}

TEST(AgentOrder, References) {
  const auto r = registry();
  EXPECT_EQ(name_of(find_agent_by_reference(r, "BUILD")), "build");
  EXPECT_EQ(name_of(find_agent_by_reference(r, "EMP-42")), "Helper");
  EXPECT_EQ(name_of(find_agent_by_reference(r, "Zed-ID")), "Zed");
  EXPECT_EQ(name_of(find_agent_by_reference(r, "nobody")), "<none>");

  const auto acting = [&](AgentReference asked, std::optional<std::string> run) {
    const auto a = resolve_acting_agent(r, asked, run);
    return name_of(a.agent) + " / " + a.reference.value_or("-");
  };
  using Ref = AgentReference;
  EXPECT_EQ(acting(Ref::named(" zed "), std::nullopt), "Zed / zed");
  EXPECT_EQ(acting(Ref::named("ghost"), std::nullopt), "<none> / ghost");
  EXPECT_EQ(acting(Ref::named("plan"), std::nullopt), "plan / plan");
  // A run acting as the person's own agent keeps it over a built-in name.
  EXPECT_EQ(acting(Ref::named("plan"), "emp-42"), "Helper / emp-42");
  // A run reference that finds nothing and is no built-in key stays unresolved.
  EXPECT_EQ(acting(Ref::named("plan"), "gone-agent"), "<none> / gone-agent");
  EXPECT_EQ(acting(Ref::named("plan"), "build"), "plan / plan");
  EXPECT_EQ(acting(Ref::named("plan"), "  "), "plan / plan");
  EXPECT_EQ(acting(Ref::absent(), "build"), "build / build");
  EXPECT_EQ(acting(Ref::absent(), std::nullopt), "<none> / -");
  EXPECT_EQ(acting(Ref::named("   "), "zed-id"), "Zed / zed-id");
  EXPECT_EQ(acting(Ref::unnamed(), "build"), "<none> / -");
}

TEST(AgentOrder, EntriesAndSubtasks) {
  auto r = registry();
  r[8].description = "Does things";
  r[8].color = "#fff";
  r[8].model = "claude/x";
  EXPECT_EQ(json::dump(agent_list_entry(r[8])),
            R"({"name":"Helper","description":"Does things","color":"#fff","avatar":"","native":false,)"
            R"("cloud":true,"id":"emp-42","model":"claude/x","mode":"all"})");
  EXPECT_EQ(agent_identifier(r[4]), "zed-id");
  EXPECT_EQ(agent_identifier(r[0]), "build");

  EXPECT_EQ(collect_subtask_agents(J(R"([{"agent":"plan"},{},{"agent":null},{"agent":3},7])").as_array()),
            (std::vector<std::string>{"plan", "", "", "3", ""}));
}

struct AgentListMessage : ::testing::Test, brain::test::BrainFixture {
  void set(std::string_view key, std::string_view json) {
    store::write_local_store_value(brain->store(), key, J(json));
  }
  std::vector<std::string> listed(const bj::object& fields) const {
    std::vector<std::string> names;
    for (const auto& e : fields.at("list").as_array()) names.emplace_back(e.at("name").as_string());
    return names;
  }
};

TEST_F(AgentListMessage, ActiveAgentAndDefaultFirst) {
  set("agents", R"([{"name":"Writer","mode":"primary"},{"name":"Aide","mode":"subagent"}])");
  set("config", R"({"default_agent":"Writer"})");
  set("conversations", R"([{"id":"c_1","title":"One","agent":"plan"}])");
  set("activeConversationId", R"("c_1")");
  auto fields = agent_list_fields(*brain);
  EXPECT_EQ(fields.at("active"), "plan");
  const auto names = listed(fields);
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "Writer");
  EXPECT_EQ(std::find(names.begin(), names.end(), "title"), names.end());
  // Subagents come last.
  const auto aide = std::find(names.begin(), names.end(), "Aide");
  const auto build = std::find(names.begin(), names.end(), "build");
  ASSERT_NE(aide, names.end());
  EXPECT_LT(build, aide);

  // A conversation without an agent runs the default agent.
  set("conversations", R"([{"id":"c_1","title":"One"}])");
  EXPECT_EQ(agent_list_fields(*brain).at("active"), "Writer");
}

}  // namespace
}  // namespace cvn::chat
