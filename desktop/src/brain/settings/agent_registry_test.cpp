#include "brain/settings/agent_registry.hpp"

#include <gtest/gtest.h>

#include <boost/json/value.hpp>

#include "common/json.hpp"
#include "support/json_literal.hpp"

namespace cvn::brain {
namespace {

namespace bj = boost::json;
using enum PermissionDecision;

using cvn::test::J;

std::vector<AgentDefinition> registry(std::string_view config, std::string_view agents = "null",
                                      std::string_view cloud_agents = "null") {
  return build_agent_registry(J(config), J(agents), J(cloud_agents));
}

const AgentDefinition& at(const std::vector<AgentDefinition>& r, std::string_view key) {
  const auto* d = find_agent_profile(r, key);
  if (!d) throw std::runtime_error("no agent " + std::string(key));
  return *d;
}

std::vector<std::string> keys(const std::vector<AgentDefinition>& r) {
  std::vector<std::string> out;
  for (const auto& d : r) out.push_back(d.key);
  return out;
}

const std::vector<std::string> kBuiltins = {"build", "plan", "general", "explore", "reason", "title",
                                            "longtask-manager", "longtask-executor", "longtask-auditor"};

TEST(AgentRegistry, BuiltinsGetTheGlobalRulesLast) {
  const auto r = registry(R"({"permission":{"bash":"ask"}})");
  ASSERT_EQ(keys(r), kBuiltins);
  for (const auto& d : r) {
    SCOPED_TRACE(d.key);
    EXPECT_TRUE(d.native);
    EXPECT_EQ(d.name, d.key);
    EXPECT_FALSE(d.prompt.empty());
    ASSERT_FALSE(d.permission.empty());
    EXPECT_EQ(d.permission.back(), (PermissionRule{"bash", "*", ask}));
  }
  EXPECT_EQ(at(r, "general").mode, "subagent");
  EXPECT_EQ(at(r, "title").mode, "primary");
  EXPECT_TRUE(at(r, "title").hidden);
  EXPECT_EQ(at(r, "longtask-manager").temperature, 0.2);
  // explore: everything denied except its read tools.
  const auto& explore = at(r, "explore").permission;
  EXPECT_EQ(match_permission_rules(explore, "read_page", "x"), allow);
  EXPECT_EQ(match_permission_rules(explore, "click", "x"), deny);
  EXPECT_EQ(match_permission_rules(at(r, "plan").permission, "fill", "x"), deny);
  EXPECT_EQ(match_permission_rules(at(r, "plan").permission, "read_page", "x"), ask);
  EXPECT_EQ(match_permission_rules(at(r, "longtask-auditor").permission, "run_command", "x"), allow);
}

TEST(AgentRegistry, CustomAgents) {
  const auto r = registry("{}", R"([
    {"name": "Build", "prompt": "mine", "id": 7},
    {"name": "  Research   Bot ", "description": "first", "color": "#fff"},
    {"name": "research bot", "description": "second", "temperature": "0.3"},
    {"name": "Off", "enabled": false},
    {"name": "", "prompt": "nameless"},
    {"name": 0},
    "not an object",
    {"name": 42, "enabled": "false"}
  ])");
  EXPECT_EQ(keys(r).size(), kBuiltins.size() + 3);
  // The built-in `build` is left as it was.
  EXPECT_NE(at(r, "build").prompt, "mine");
  const auto& renamed = at(r, "build (custom)");
  EXPECT_EQ(renamed.name, "Build (custom)");
  EXPECT_EQ(renamed.prompt, "mine");
  EXPECT_EQ(renamed.mode, "subagent");
  EXPECT_FALSE(renamed.native);
  EXPECT_EQ(renamed.settings_id, "7");
  // Names equal but for case and spacing share one definition.
  const auto& bot = at(r, "research bot");
  EXPECT_EQ(bot.name, "research bot");
  EXPECT_EQ(bot.description, "second");
  EXPECT_EQ(bot.color, "#fff");
  EXPECT_EQ(bot.temperature, 0.3);
  EXPECT_EQ(bot.settings_id, std::nullopt);
  // A truthy number is a name.
  EXPECT_EQ(at(r, "42").name, "42");
}

TEST(AgentRegistry, Employees) {
  const auto r = registry(R"({"permission":"allow"})", "[]", R"([
    {"name": "Ana", "model": "gpt-x", "role": "  Sales   lead ", "id": " e1 ", "governed": "unchecked",
     "allowed_tools": ["read_page", 3, "  "], "approval_tools": ["fill"], "task_step_cap": 2.5,
     "avatar": "a b", "instructions": "  do it  "},
    {"name": "Bo", "model": "openai/gpt-5", "role": "", "task_step_cap": 500, "governed": false,
     "allowed_tools": [1, " "]},
    {"name": "Cy", "model": "   ", "task_step_cap": "x", "id": ""},
    {"name": "plan", "role": "Planner"}
  ])");
  const auto& ana = at(r, "ana");
  EXPECT_EQ(ana.name, "Ana");
  EXPECT_EQ(ana.mode, "all");
  EXPECT_EQ(ana.model, "cloud/gpt-x");
  EXPECT_TRUE(ana.model_explicit);
  EXPECT_EQ(ana.description, "Sales lead");
  EXPECT_EQ(ana.prompt, "do it");
  EXPECT_EQ(ana.cloud_id, "e1");
  EXPECT_TRUE(ana.governed);
  EXPECT_TRUE(ana.unchecked);
  EXPECT_EQ(ana.steps, 3u);
  EXPECT_EQ(ana.avatar, "ab");
  EXPECT_EQ(ana.permission, (std::vector<PermissionRule>{{"*", "*", allow},
                                                          {"*", "*", deny},
                                                          {"read_page", "*", allow},
                                                          {"fill", "*", ask}}));
  EXPECT_EQ(match_permission_rules(ana.permission, "bash", "x"), deny);

  const auto& bo = at(r, "bo");
  EXPECT_EQ(bo.model, "openai/gpt-5");
  EXPECT_EQ(bo.description, kEmployeeDescription);
  EXPECT_EQ(bo.steps, 120u);
  EXPECT_FALSE(bo.governed);
  EXPECT_FALSE(bo.unchecked);
  // Nothing usable in allowed_tools leaves the rules as they were.
  EXPECT_EQ(bo.permission, (std::vector<PermissionRule>{{"*", "*", allow}}));

  const auto& cy = at(r, "cy");
  EXPECT_EQ(cy.model, "");
  EXPECT_FALSE(cy.model_explicit);
  EXPECT_EQ(cy.steps, std::nullopt);
  EXPECT_EQ(cy.cloud_id, std::nullopt);

  EXPECT_EQ(at(r, "plan (employee)").description, "Planner");
  EXPECT_EQ(at(r, "plan").description, "Plan mode. Reads and researches but never acts on pages.");
}

TEST(AgentRegistry, EmployeeStepCaps) {
  const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
      {"0", std::nullopt},   {"-4", std::nullopt}, {"\"no\"", std::nullopt}, {"null", std::nullopt},
      {"500", 120u},         {"2.5", 3u},          {"2.4", 2u},              {"\"7\"", 7u},
      {"0.2", 1u},
  };
  for (const auto& [cap, want] : cases) {
    SCOPED_TRACE(cap);
    const auto r = registry("{}", "[]", std::string(R"([{"name":"E","task_step_cap":)") + cap + "}]");
    EXPECT_EQ(at(r, "e").steps, want);
  }
}

TEST(AgentRegistry, ConfigEntriesChangeAddAndRemove) {
  const auto r = registry(R"({"agent": {
      "plan": {"disable": true},
      "explore": {"disable": "yes", "model": "anthropic/claude-x"},
      "Reviewer": {"prompt": "review", "steps": 9},
      "  ": {"prompt": "ignored"},
      "general": "not an object",
      "build": {"tools": {"bash": false, "fetch": 1}, "permission": {"bash": "ask"}}
    }})",
                          R"([{"name":"Mine","description":"m"}])");
  EXPECT_EQ(find_agent_profile(r, "plan"), nullptr);
  const auto& explore = at(r, "explore");
  EXPECT_EQ(explore.model, "anthropic/claude-x");
  EXPECT_TRUE(explore.model_explicit);
  EXPECT_TRUE(explore.native);

  const auto& reviewer = at(r, "reviewer");
  EXPECT_EQ(reviewer.name, "Reviewer");
  EXPECT_EQ(reviewer.mode, "all");
  EXPECT_EQ(reviewer.steps, 9u);
  EXPECT_FALSE(reviewer.model_explicit);
  // New names follow in the order first upserted.
  EXPECT_EQ(keys(r).back(), "reviewer");
  EXPECT_EQ(keys(r)[keys(r).size() - 2], "mine");

  // The permission entry replaces the tool switch for the same tool.
  EXPECT_EQ(at(r, "build").permission,
            (std::vector<PermissionRule>{{"bash", "*", ask}, {"fetch", "*", allow}}));

  // A list of entries is keyed by position.
  const auto listed = registry(R"({"agent": [{"description": "zero"}]})");
  EXPECT_EQ(at(listed, "0").description, "zero");
}

TEST(AgentRegistry, ApplyAgentConfigReadsLoosely) {
  AgentDefinition base;
  base.steps = 5;
  base.budget_euro = 3;
  base.temperature = 0.1;
  base.prompt = "old";

  struct Case {
    const char* cfg;
    std::function<void(const AgentDefinition&)> check;
  };
  const Case cases[] = {
      {R"({"temperature":"0.7"})", [](const auto& d) { EXPECT_EQ(d.temperature, 0.7); }},
      {R"({"temperature":"warm"})", [](const auto& d) { EXPECT_EQ(d.temperature, std::nullopt); }},
      {R"({"temperature":null})", [](const auto& d) { EXPECT_EQ(d.temperature, 0.1); }},
      {R"({"budgetEuro":0})", [](const auto& d) { EXPECT_EQ(d.budget_euro, std::nullopt); }},
      {R"({"budgetEuro":"much"})", [](const auto& d) { EXPECT_EQ(d.budget_euro, std::nullopt); }},
      {R"({"dailyBudgetEuro":"1.5"})", [](const auto& d) { EXPECT_EQ(d.daily_budget_euro, 1.5); }},
      {R"({"steps":"many"})", [](const auto& d) { EXPECT_EQ(d.steps, 5u); }},
      {R"({"maxSteps":12})", [](const auto& d) { EXPECT_EQ(d.steps, 12u); }},
      {R"({"steps":null,"maxSteps":200})", [](const auto& d) { EXPECT_EQ(d.steps, 120u); }},
      {R"({"top_p":0.5,"topP":0.9})", [](const auto& d) { EXPECT_EQ(d.top_p, 0.9); }},
      {R"({"prompt":"","instructions":"inst"})", [](const auto& d) { EXPECT_EQ(d.prompt, "old"); }},
      {R"({"prompt":null,"instructions":" inst "})", [](const auto& d) { EXPECT_EQ(d.prompt, "inst"); }},
      {R"({"mode":"Primary"})", [](const auto& d) { EXPECT_EQ(d.mode, ""); }},
      {R"({"mode":"primary","hidden":"x"})",
       [](const auto& d) {
         EXPECT_EQ(d.mode, "primary");
         EXPECT_TRUE(d.hidden);
       }},
      {R"({"avatar":"abcdefghijklmnopqrst"})", [](const auto& d) { EXPECT_EQ(d.avatar, "abcdefghijklmnop"); }},
      {R"({"description":5,"color":true})",
       [](const auto& d) {
         EXPECT_EQ(d.description, "5");
         EXPECT_EQ(d.color, "true");
       }},
      {R"({"model":"  "})", [](const auto& d) { EXPECT_EQ(d.model, ""); }},
      {R"({"permission":"deny"})",
       [](const auto& d) { EXPECT_EQ(d.permission, (std::vector<PermissionRule>{{"*", "*", deny}})); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cfg);
    c.check(apply_agent_config(base, J(c.cfg)));
  }
  const std::string long_prompt(9000, 'p');
  EXPECT_EQ(apply_agent_config(base, bj::object{{"prompt", long_prompt}}).prompt.size(), kAgentPromptLimit);
  EXPECT_EQ(apply_agent_config(base, J("[1]")).prompt, "old");
}

}  // namespace
}  // namespace cvn::brain
