#include "brain/agent/agent_model.hpp"

#include <gtest/gtest.h>

#include "brain/agent/agent_hooks.hpp"
#include "brain/agent/run_registry.hpp"
#include "brain/agent/run_registry_task.hpp"
#include "brain/brain_test_util.hpp"
#include "brain/settings/agent_registry.hpp"
#include "common/json.hpp"
#include "support/json_literal.hpp"
#include "rt/rt_test_util.hpp"

namespace cvn::agent {
namespace {

namespace bj = boost::json;

using cvn::test::J;

TEST(AgentModel, AppliesTheAgentsModel) {
  const struct {
    std::string name;
    std::string settings;
    std::string model;
    bool explicit_model;
    std::string after;
    bool changed;
  } cases[] = {
      {"blank model", R"({"provider":"claude"})", "  ", false, R"({"provider":"claude"})", false},
      {"a local route over custom", R"({"provider":"custom","models":{"custom":"m"}})", "local/qwen", false,
       R"({"provider":"local","models":{"custom":"m","local":"qwen"}})", true},
      {"a coding assistant route", R"({"provider":"claude"})", "cliagent/codex", false,
       R"({"provider":"cliagent","models":{"cliagent":"codex"}})", true},
      {"custom keeps its provider", R"({"provider":"custom","models":{"custom":"m"}})", "gpt-5", false,
       R"({"provider":"custom","models":{"custom":"gpt-5"}})", true},
      {"the flag lets it move custom", R"({"provider":"custom"})", "gpt-5", true,
       R"({"provider":"openai","models":{"openai":"gpt-5"}})", true},
      {"another provider's model", R"({"provider":"claude","models":{"claude":"c"}})", "openai/gpt-5", false,
       R"({"provider":"openai","models":{"claude":"c","openai":"gpt-5"}})", true},
      {"openrouter stays on custom", R"({"provider":"custom"})", "openrouter/meta/llama", false,
       R"({"provider":"custom","models":{"custom":"meta/llama"}})", true},
      {"unknown name: the own provider", R"({"provider":"gemini","models":5})", "mystery-1", false,
       R"({"provider":"gemini","models":{"gemini":"mystery-1"}})", true},
  };
  for (const auto& c : cases) {
    brain::AgentDefinition agent;
    agent.model = c.model;
    agent.model_explicit = c.explicit_model;
    const auto [after, changed] = apply_agent_model(J(c.settings), agent);
    EXPECT_EQ(after, J(c.after)) << c.name;
    EXPECT_EQ(changed, c.changed) << c.name;
  }
}

TEST(AgentModel, ReplyWording) {
  const struct {
    std::string failed, kind, next, text;
  } cases[] = {
      {"claude/opus", "quota", "openai/gpt", "Claude (opus) used up its quota — continuing on OpenAI (gpt)."},
      {"nonsense", "not-available", "cloud", "The model isn't available — continuing on Corvane."},
      {"local/q", "weird", "gemini/g", "the local model stopped with an error — continuing on Gemini (g)."},
      {"gemini", "not-found", "custom/x", "Gemini doesn't have that model — continuing on your custom endpoint (x)."},
  };
  for (const auto& c : cases) EXPECT_EQ(provider_failure_wording(c.failed, c.kind, c.next), c.text) << c.kind;

  const std::string advice = " sent back an empty reply. Send your message again, or pick another model.";
  EXPECT_EQ(empty_reply_warning(std::nullopt), "The model" + advice);
  EXPECT_EQ(empty_reply_warning(std::string("bogus/x")), "The model" + advice);
  EXPECT_EQ(empty_reply_warning(std::string("local/q")), "The local model" + advice);
  EXPECT_EQ(upper_first_letter("ßtraße"), "SStraße");
  EXPECT_EQ(upper_first_letter("éa"), "Éa");
  EXPECT_EQ(upper_first_letter(""), "");

  const struct {
    std::string failure;
    std::string_view phrase;
  } reasons[] = {
      {"Gemini: your daily/free-tier quota is used up", " (free-tier quota used up for that model)"},
      {"429 Too Many Requests", " (rate-limited)"},
      {"Rate limit reached", " (rate-limited)"},
      {"404 model not found", " (model not found for your key)"},
      {"503 Service Unavailable", " (provider temporarily overloaded)"},
      {"The provider is Overloaded", " (provider temporarily overloaded)"},
      {"Bad key", ""},
      {"", ""},
  };
  for (const auto& r : reasons) EXPECT_EQ(fallback_reason_phrase(r.failure), r.phrase) << r.failure;
}

TEST(AgentModel, CountsNameOccurrences) {
  const std::vector<bj::object> tools = {J(R"({"name":"a"})").as_object(), J(R"({"name":"b"})").as_object(),
                                         J(R"({"name":"a"})").as_object(), J(R"({"title":"x"})").as_object()};
  EXPECT_EQ(count_name_occurrences(tools), (std::vector<std::size_t>{2, 1, 2, 1}));
  EXPECT_EQ(slate_token_estimate(10), 4u);
  EXPECT_EQ(slate_token_estimate(9), 3u);
  EXPECT_EQ(slate_token_estimate(1'000'000), 65535u);
}

struct AgentModelBrain : ::testing::Test, brain::test::BrainFixture {
  void put(std::string_view key, std::string_view value) {
    store->set_storage_items("local", bj::object{{key, J(value)}});
  }
};

TEST_F(AgentModelBrain, ConversationAgent) {
  put("conversations", R"([{"id":"c1","agent":"  writer "},{"id":"c2","agent":"  "},{"id":"c3"},{"id":"c1","agent":"other"}])");
  EXPECT_EQ(conversation_agent(*store, "c1"), "writer");
  EXPECT_EQ(conversation_agent(*store, "c2"), std::nullopt);
  EXPECT_EQ(conversation_agent(*store, "nope"), std::nullopt);
  EXPECT_EQ(conversation_agent_or_active(*store, "c3"), "");
  put("activeAgent", R"("coder")");
  EXPECT_EQ(conversation_agent_or_active(*store, "c3"), "coder");
  EXPECT_EQ(conversation_agent_or_active(*store, "c1"), "writer");
}

TEST_F(AgentModelBrain, OwnBrowserAndTamselRunThroughTheHookTable) {
  EXPECT_FALSE(current_run_uses_own_browser(*brain));
  auto hooks = *agent_hooks(*brain);
  hooks.agent_browser_port = [](brain::Brain&, RunOrigin) { return std::optional<std::uint16_t>(9333); };
  hooks.has_chrome_session = [](brain::Brain&, const std::string&) { return false; };
  set_agent_hooks(*brain, hooks);
  const auto background = register_agent_run(*brain, new_run_request(RunOrigin::workflow, "wf"));
  const auto panel = register_agent_run(*brain, new_run_request(RunOrigin::panel, "chat"));
  ASSERT_TRUE(background && panel);
  const auto inside = [&](const std::string& run) {
    return rt::test::run_task(runtime, with_current_run(run, [](brain::Brain& b) -> boost::asio::awaitable<bool> {
                                co_return current_run_uses_own_browser(b);
                              }(*brain)));
  };
  EXPECT_TRUE(inside(*background));
  EXPECT_FALSE(inside(*panel));
  hooks.has_chrome_session = [](brain::Brain&, const std::string&) { return true; };
  set_agent_hooks(*brain, hooks);
  EXPECT_TRUE(inside(*panel));

  EXPECT_EQ(tamsel_run_of_current_task(*brain, J(R"({"_tamselRun":{"runId":"r"}})")), std::nullopt);
  hooks.tamsel_run_of_current_task = [](brain::Brain&, const bj::value& args) -> std::optional<bj::object> {
    if (!args.as_object().contains("_tamselRun")) return std::nullopt;
    return bj::object{{"id", "r"}};
  };
  set_agent_hooks(*brain, hooks);
  EXPECT_EQ(tamsel_run_of_current_task(*brain, J(R"({"_tamselRun":{"runId":"r"}})")), (bj::object{{"id", "r"}}));
}

TEST_F(AgentModelBrain, PluginWrappersWithAndWithoutAHub) {
  const auto call = [&] {
    return rt::test::run_task(runtime, call_plugin_tool(*brain, bj::object{{"name", "p__x"}}));
  };
  // No hub: the empty answers.
  EXPECT_FALSE(plugin_slate_for_turn(*brain, "c1", "hi").tool);
  EXPECT_TRUE(route_plugin_tools(*brain, {}, "q").empty());
  EXPECT_EQ(call(), std::nullopt);

  auto hooks = *agent_hooks(*brain);
  hooks.plugin_hub_loaded = [](brain::Brain&) { return true; };
  hooks.build_plugin_slate = [](brain::Brain&, const std::string&, const std::string&) {
    PluginTurnSlate s;
    s.slate.tool = bj::object{{"name", "plugin_search"}};
    s.tools = 1;
    return s;
  };
  hooks.route_plugin_tools = [](brain::Brain&, const std::vector<bj::object>& tools, const std::string&) {
    return tools;
  };
  hooks.call_plugin_tool = [](brain::Brain&, const bj::object&) -> boost::asio::awaitable<std::optional<std::string>> {
    co_return std::string("ran");
  };
  set_agent_hooks(*brain, hooks);
  // The slate also needs the setting to be the boolean true.
  EXPECT_FALSE(plugin_slate_for_turn(*brain, "c1", "hi").tool);
  put("settings", R"({"pluginHub":true})");
  EXPECT_TRUE(plugin_slate_for_turn(*brain, "c1", "hi").tool);
  EXPECT_EQ(route_plugin_tools(*brain, {bj::object{{"name", "t"}}}, "q").size(), 1u);
  EXPECT_EQ(call(), "ran");
}

}  // namespace
}  // namespace cvn::agent
