#include "brain/providers/provider_ids.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "support/temp_dir.hpp"

namespace cvn::providers {
namespace {

namespace json = boost::json;

json::value settings(std::string_view text) { return json::parse(text); }

TEST(ProviderIds, ReadsProviderAndModel) {
  EXPECT_EQ(read_provider_id(settings(R"({"provider":"claude"})")), "claude");
  EXPECT_EQ(read_provider_id(settings(R"({"provider":"Claude"})")), "cloud");
  EXPECT_EQ(read_provider_id(settings(R"({"provider":3})")), "cloud");
  EXPECT_EQ(read_provider_id(settings(R"({})")), "cloud");

  EXPECT_EQ(resolve_provider_model(settings(R"({"models":{"claude":"   "}})"), "claude"), "claude-opus-4-8");
  EXPECT_EQ(resolve_provider_model(settings(R"({"models":{"claude":" x "}})"), "claude"), "x");
  EXPECT_EQ(resolve_provider_model(settings(R"({})"), "custom"), "");
  EXPECT_EQ(resolve_provider_model(settings(R"({})"), "cloud"), "cvnf-large");

  auto t = resolve_model_target(settings(R"({"provider":"cliagent","models":{"cliagent":" codex/o3 "}})"));
  EXPECT_EQ(t, (ModelTarget{"cliagent", "codex/o3"}));
  EXPECT_EQ(resolve_model_target(settings(R"({"provider":"cliagent"})")), (ModelTarget{"cliagent", ""}));
  EXPECT_EQ(resolve_model_target(settings(R"({"provider":"openai"})")), (ModelTarget{"openai", "gpt-5.5"}));
}

TEST(ProviderIds, ParsesReferences) {
  struct Case {
    const char* text;
    std::optional<ModelTarget> want;
  };
  const Case cases[] = {
      {"openai/gpt-5.5", ModelTarget{"openai", "gpt-5.5"}},
      {"custom/org/model", ModelTarget{"custom", "org/model"}},
      {"gemini", ModelTarget{"gemini", ""}},
      {"  claude/ m  ", ModelTarget{"claude", "m"}},
      {"claude /m", std::nullopt},
      {"anthropic/m", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_model_target(c.text), c.want);
  }
}

TEST(ProviderIds, SaysWhyAProviderIsNotReady) {
  const std::string no_local = "The local model is not running. Open the Models panel and start it first.";
  const std::string no_url =
      "No custom endpoint URL set. Open the extension settings and enter a base URL (e.g. "
      "https://openrouter.ai/api/v1).";
  const std::string no_model =
      "No model set for the custom endpoint. Open the extension settings and enter a model id.";
  struct Case {
    const char* json;
    const char* provider;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {R"({})", "cloud", std::nullopt},
      {R"({"local":{"port":8080}})", "local", std::nullopt},
      {R"({"local":{"port":0}})", "local", no_local},
      {R"({"local":{"port":65536}})", "local", no_local},
      {R"({"local":{"port":"8080"}})", "local", no_local},
      {R"({"local":{"port":8080.5}})", "local", no_local},
      {R"({"custom":{"baseUrl":"///"}})", "custom", no_url},
      {R"({"custom":{"baseUrl":"http://h/v1"}})", "custom", no_model},
      {R"({"custom":{"baseUrl":"http://h/v1"},"models":{"custom":"m"}})", "custom", std::nullopt},
      {R"({"openaiAuth":"chatgpt"})", "openai", std::nullopt},
      {R"({"openaiAuth":"ChatGPT"})", "openai",
       "No API key set for OpenAI (ChatGPT). Open the extension settings and add your key."},
      {R"({"geminiAuth":"google"})", "gemini", std::nullopt},
      {R"({"keys":{"claude":"   "}})", "claude",
       "No API key set for Claude (Anthropic). Open the extension settings and add your key."},
      {R"({"keys":{"claude":"sk"}})", "claude", std::nullopt},
      {R"({})", "other", "No API key set for Selected provider. Open the extension settings and add your key."},
      {R"({})", "cliagent",
       "Coding assistants on this PC are switched off. Switch one on from the model picker, or in Settings → "
       "Assistants on this PC."},
  };
  test::TempDir empty;
  const ProgramSearch nothing{{empty.path()}, std::nullopt};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.provider) + " " + c.json);
    EXPECT_EQ(check_provider_ready(settings(c.json), c.provider, nothing), c.want);
  }
}

TEST(ProviderIds, AutoSwitchIsOnOnlyForTrue) {
  EXPECT_TRUE(read_auto_switch_enabled(settings(R"({"autoSwitch":{"enabled":true}})")));
  EXPECT_FALSE(read_auto_switch_enabled(settings(R"({"autoSwitch":{"enabled":1}})")));
  EXPECT_FALSE(read_auto_switch_enabled(settings(R"({})")));
}

}  // namespace
}  // namespace cvn::providers
