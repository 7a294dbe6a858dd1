#include "brain/settings/settings_document.hpp"

#include <gtest/gtest.h>

#include <boost/json/value.hpp>

#include "common/json.hpp"
#include "support/json_literal.hpp"

namespace cvn::brain {
namespace {

namespace bj = boost::json;

using cvn::test::J;

bj::object read_with(std::string_view stored_json) { return settings_document_from(J(stored_json)); }

TEST(DefaultSettings, HasEveryKeyInOrderWithItsType) {
  const bj::object d = build_default_settings();
  ASSERT_EQ(d.size(), 72u);
  EXPECT_EQ(d.begin()->key(), "provider");
  EXPECT_EQ((d.end() - 1)->key(), "pricing");
  // Spot checks of the places that are easy to get wrong.
  std::vector<std::string> keys;
  for (const auto& kv : d) keys.emplace_back(kv.key());
  EXPECT_EQ(keys[13], "maxTokens");
  EXPECT_EQ(keys[14], "maxSteps");
  EXPECT_EQ(keys[46], "maxSubagents");
  EXPECT_EQ(keys[68], "tamselWeb");

  EXPECT_TRUE(d.at("taskBudgetEuro").is_int64());
  EXPECT_EQ(json::dump(d.at("taskBudgetEuro")), "2");
  EXPECT_EQ(json::dump(d.at("cognitive").at("maxCostPerSessionEuro")), "2");
  EXPECT_TRUE(d.at("cognitive").at("maxCostPerCycleEuro").is_double());
  EXPECT_EQ(d.at("cognitive").at("maxCostPerCycleEuro").get_double(), 0.5);
  ASSERT_TRUE(d.contains("temperature"));
  EXPECT_TRUE(d.at("temperature").is_null());
  EXPECT_TRUE(d.at("autoSwitch").at("skip").get_array().empty());
  EXPECT_TRUE(d.at("pricing").at("models").get_object().empty());
  EXPECT_EQ(d.at("models").get_object().size(), 7u);
  EXPECT_EQ(d.at("cliAgents").at("agents").get_object().size(), 5u);
  EXPECT_EQ(d.at("cliAgents").at("agents").at("opencode"), J(R"({"enabled":false})"));
  EXPECT_EQ(d.at("reasoningEffort"), "high");
  EXPECT_FALSE(d.contains("embedding"));
  EXPECT_FALSE(d.contains("locale"));
}

TEST(DefaultSettings, EachCallIsAFreshDocument) {
  bj::object a = build_default_settings();
  const bj::object b = build_default_settings();
  EXPECT_TRUE(json::deep_equal(a, b));
  a["keys"].get_object()["claude"] = "changed";
  EXPECT_EQ(build_default_settings().at("keys").at("claude"), "");
  EXPECT_EQ(b.at("keys").at("claude"), "");
}

TEST(ReadSettings, NothingStoredGivesDefaultsWithMediumEffort) {
  bj::object expected = build_default_settings();
  expected["reasoningEffort"] = "medium";
  for (const char* stored : {"null", "\"text\"", "[1,2]", "{}", "7", "true"}) {
    SCOPED_TRACE(stored);
    EXPECT_TRUE(json::deep_equal(read_with(stored), expected));
  }
}

struct LimitCase {
  const char* key;
  const char* stored;  // JSON of the stored value; nullptr: absent
  std::int64_t want;
};

TEST(ReadSettings, NumberLimitsRoundAndClamp) {
  const LimitCase cases[] = {
      {"maxTokens", "100", 256},      {"maxTokens", "\"20000\"", 20000},
      {"maxTokens", "50000", 32000},  {"maxTokens", "8191.5", 8192},
      {"maxTokens", "\"abc\"", 8192}, {"maxTokens", "[1]", 8192},
      {"maxTokens", "{}", 8192},      {"maxTokens", "true", 256},
      {"maxTokens", "\"\"", 256},     {"maxTokens", "null", 8192},
      {"maxTokens", nullptr, 8192},   {"maxTokens", "1e300", 32000},
      {"maxSteps", "0", 0},           {"maxSteps", "-3", 0},
      {"maxSteps", "500", 120},       {"maxSteps", "null", 40},
      {"maxSteps", "\"x\"", 40},      {"maxSteps", "\"inf\"", 40},
      {"maxSteps", "7.5", 8},         {"memoryHalfLifeDays", "0.4", 1},
      {"memoryHalfLifeDays", "\" 12 \"", 12}, {"ragTopK", "11", 10},
      {"memoryRecallK", "-1", 1},     {"memoryEpisodeMax", "5", 20},
      {"memorySkillMax", "9999", 500}, {"memoryFactMax", "\"15.2\"", 15},
      {"maxSubagents", "0", 1},       {"maxSubagents", "4.49", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + (c.stored ? c.stored : "(absent)"));
    bj::object stored;
    if (c.stored) stored[c.key] = J(c.stored);
    const bj::object doc = settings_document_from(stored);
    ASSERT_TRUE(doc.at(c.key).is_int64());
    EXPECT_EQ(doc.at(c.key).get_int64(), c.want);
  }
}

TEST(ReadSettings, WordsSwitchesAndSignInModes) {
  struct Case {
    const char* stored;
    const char* key;
    const char* want;  // JSON of the result
  };
  const Case cases[] = {
      {R"({"reasoningEffort":"HIGH"})", "reasoningEffort", R"("medium")"},
      {R"({"reasoningEffort":"minimal"})", "reasoningEffort", R"("minimal")"},
      {R"({"reasoningEffort":"medium"})", "reasoningEffort", R"("medium")"},
      {R"({"longTaskManagerEffort":"medium"})", "longTaskManagerEffort", R"("medium")"},
      {R"({"longTaskAuditorEffort":"Low"})", "longTaskAuditorEffort", R"("")"},
      {R"({"longTaskExecutorEffort":3})", "longTaskExecutorEffort", R"("")"},
      {R"({"showThinking":false})", "showThinking", "false"},
      {R"({"planning":0})", "planning", "true"},
      {R"({"finishCheck":"false"})", "finishCheck", "true"},
      {R"({"openaiAuth":"ChatGPT"})", "openaiAuth", R"("apikey")"},
      {R"({"openaiAuth":"chatgpt"})", "openaiAuth", R"("chatgpt")"},
      {R"({"geminiAuth":"google"})", "geminiAuth", R"("google")"},
      {R"({"geminiAuth":true})", "geminiAuth", R"("apikey")"},
      {R"({"googleProject":12})", "googleProject", R"("")"},
      {R"({"googleClientSecret":"s"})", "googleClientSecret", R"("s")"},
      // Keys without a rule pass unchanged, wrong type or not.
      {R"({"theme":5})", "theme", "5"},
      {R"({"temperature":0.7})", "temperature", "0.7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_TRUE(json::deep_equal(read_with(c.stored).at(c.key), J(c.want)));
  }
}

TEST(ReadSettings, MergesElevenObjectsOneLevelDeep) {
  const bj::object doc = read_with(R"({
    "models": {"claude": "x"},
    "custom": "not an object",
    "local": {"port": 5},
    "cliAgents": {"agents": {"codex": {"enabled": true}}},
    "cognitive": {"mode": "on", "extra": 1}
  })");
  const auto& models = doc.at("models").get_object();
  EXPECT_EQ(models.size(), 7u);
  EXPECT_EQ(models.at("claude"), "x");
  EXPECT_EQ(models.at("openai"), "");
  EXPECT_TRUE(json::deep_equal(doc.at("custom"), build_default_settings().at("custom")));
  // `local` is taken whole.
  EXPECT_TRUE(json::deep_equal(doc.at("local"), J(R"({"port":5})")));
  // The sub-object inside `cliAgents` is not merged further.
  const auto& cli = doc.at("cliAgents").get_object();
  EXPECT_EQ(cli.at("access"), "read-only");
  EXPECT_TRUE(json::deep_equal(cli.at("agents"), J(R"({"codex":{"enabled":true}})")));
  // A sub-key of its own goes after the defaults' sub-keys.
  const auto& cog = doc.at("cognitive").get_object();
  EXPECT_EQ(cog.at("mode"), "on");
  EXPECT_EQ((cog.end() - 1)->key(), "extra");
}

TEST(ReadSettings, StoredKeysKeepDefaultPlacesAndUnknownKeysFollow) {
  const bj::value stored = J(R"({"locale":"de","pricing":{"usdToEur":0.9},"provider":"claude"})");
  const bj::value before = stored;
  const bj::object doc = settings_document_from(stored);
  EXPECT_TRUE(json::deep_equal(stored, before));  // input untouched
  ASSERT_EQ(doc.size(), 73u);
  EXPECT_EQ(doc.begin()->key(), "provider");
  EXPECT_EQ(doc.begin()->value(), "claude");
  EXPECT_EQ((doc.end() - 2)->key(), "pricing");
  EXPECT_EQ((doc.end() - 1)->key(), "locale");
  EXPECT_EQ(doc.at("pricing").at("usdToEur").get_double(), 0.9);
  EXPECT_TRUE(doc.at("pricing").at("models").is_object());
}

}  // namespace
}  // namespace cvn::brain
