#include "brain/providers/provider_config.hpp"

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "support/json_literal.hpp"

namespace cvn::providers {
namespace {

using cvn::test::J;

ProviderConfig config_of(std::string_view settings, std::string_view provider = "openai") {
  return build_provider_config(J(settings), provider, "m", rt::CancelToken{});
}

TEST(ProviderConfigBuild, EachMemberFallsBackOnItsOwn) {
  EXPECT_EQ(config_of("{}").max_tokens, 8192);
  EXPECT_EQ(config_of(R"({"maxTokens":0})").max_tokens, 8192);
  EXPECT_EQ(config_of(R"({"maxTokens":4000.7})").max_tokens, 4000);
  EXPECT_EQ(config_of(R"({"maxTokens":"4000"})").max_tokens, 8192);
  EXPECT_EQ(config_of(R"({"maxTokens":1e300})").max_tokens, INT64_MAX);

  for (auto [settings, want] : {std::pair{R"({"showThinking":false})", false}, {"{}", true},
                                {R"({"showThinking":true})", true}, {R"({"showThinking":0})", true},
                                {R"({"showThinking":"false"})", true}}) {
    EXPECT_EQ(config_of(settings).show_thinking, want) << settings;
  }

  const auto c = config_of(R"({"reasoningEffort":"","temperature":1,"topP":"0.5","maxTokens":"x",
                                "geminiAuth":"google","_toolChoice":"  none ","_cacheKey":" k "})");
  EXPECT_EQ(c.reasoning_effort, "medium");
  EXPECT_EQ(c.openai_auth, "apikey");
  EXPECT_EQ(c.gemini_auth, "google");
  EXPECT_EQ(c.temperature, 1.0);
  EXPECT_FALSE(c.top_p);
  EXPECT_EQ(c.tool_choice, "none");
  EXPECT_EQ(c.cache_key, "k");
  EXPECT_FALSE(config_of(R"({"_toolChoice":"   "})").tool_choice);

  // Not an object at all: every default.
  const auto d = config_of("[1]", "claude");
  EXPECT_EQ(d.max_tokens, 8192);
  EXPECT_EQ(d.api_key, "");
  EXPECT_EQ(d.base_url, "");
}

TEST(ProviderConfigBuild, KeysAndAddressesByProvider) {
  const auto s = J(R"({"keys":{"claude":" sk-1 ","openai":5},"local":{"port":11434,"apiKey":"lk"},
                       "custom":{"baseUrl":"  https://x.example/v1// ","apiKey":"ck"},
                       "cloud":{"baseUrl":"https://c.example/"}})");
  auto cfg = [&](std::string_view p) { return build_provider_config(s, p, "m", rt::CancelToken{}); };
  EXPECT_EQ(cfg("claude").api_key, "sk-1");
  EXPECT_EQ(cfg("openai").api_key, "");
  EXPECT_EQ(cfg("local").api_key, "lk");
  EXPECT_EQ(cfg("local").base_url, "http://127.0.0.1:11434/v1");
  EXPECT_EQ(cfg("custom").base_url, "https://x.example/v1");
  EXPECT_EQ(cfg("custom").api_key, "ck");
  EXPECT_EQ(cfg("cloud").base_url, "https://c.example/v1");
  EXPECT_TRUE(cfg("cloud").uses_cloud_session);
  EXPECT_FALSE(cfg("claude").uses_cloud_session);
  EXPECT_EQ(cfg("gemini").base_url, "");

  ProviderEndpoints ends;
  ends.cloud = "http://127.0.0.1:9/";
  EXPECT_EQ(cloud_api_base_url(J("{}"), ends), "http://127.0.0.1:9/v1");

  for (auto port : {"0", "70000", "8080.5", "\"8080\"", "-1"}) {
    EXPECT_EQ(read_local_model_base_url(J(std::string(R"({"local":{"port":)") + port + "}}")), "") << port;
  }
}

TEST(ProviderConfigBuild, GeminiUrlEscapesTheModel) {
  ProviderEndpoints ends;
  ends.gemini = "https://g.example";
  EXPECT_EQ(gemini_model_url("gemini-2.5-flash", "generateContent", ends),
            "https://g.example/v1beta/models/gemini-2.5-flash:generateContent");
  EXPECT_EQ(gemini_model_url("a b/c?d~!'()*@\xc3\xa9", "streamGenerateContent", ends),
            "https://g.example/v1beta/models/a%20b%2Fc%3Fd~!'()*%40%C3%A9:streamGenerateContent");
}

TEST(PromptCacheKey, StableUuidShape) {
  const auto id = prompt_cache_key_for("conversation-1");
  EXPECT_EQ(id, prompt_cache_key_for("conversation-1"));
  EXPECT_NE(id, prompt_cache_key_for("conversation-2"));
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[8], '-');
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(std::string_view("89ab").find(id[19]), std::string_view::npos);
  EXPECT_EQ(prompt_cache_key_for(""), "");
  // SHA-256("abc") starts ba7816bf 8f01cfea 414140de 5dae2223.
  EXPECT_EQ(prompt_cache_key_for("abc"), "ba7816bf-8f01-4fea-8141-40de5dae2223");
}

TEST(ProviderNames, LabelsAndNamesInSentences) {
  EXPECT_EQ(provider_display_label("claude"), "Claude (Anthropic)");
  EXPECT_EQ(provider_display_label("nope"), "Selected provider");
  struct Case {
    ModelTarget target;
    std::string_view name;
  } cases[] = {
      {{"cliagent", "codex/gpt-5.1-codex"}, "Codex"},
      {{"cliagent", "claude"}, "Claude Code"},
      {{"cliagent", "mystery/x"}, "mystery"},
      {{"cliagent", ""}, "the coding assistant"},
      {{"openai", ""}, "OpenAI"},
      {{"claude", "claude-opus-4-8"}, "Claude (claude-opus-4-8)"},
      {{"custom", "llama"}, "your custom endpoint (llama)"},
      {{"cloud", "x"}, "Corvane"},
      {{"local", "x"}, "the local model"},
  };
  for (const auto& c : cases) EXPECT_EQ(provider_name_in_text(c.target), c.name) << c.target.model;
  EXPECT_TRUE(uses_chatgpt_sign_in(J(R"({"openaiAuth":"chatgpt"})"), "openai"));
  EXPECT_FALSE(uses_chatgpt_sign_in(J(R"({"openaiAuth":"chatgpt"})"), "custom"));
  EXPECT_FALSE(uses_chatgpt_sign_in(J(R"({})"), "openai"));
}

TEST(ModelTargets, DerivedTexts) {
  EXPECT_EQ(target_label({"claude", "opus"}), "claude/opus");
  EXPECT_EQ(target_label({"cloud", ""}), "cloud");
  EXPECT_EQ(route_key({"cliagent", "codex/gpt-5"}), "cliagent/codex");
  EXPECT_EQ(route_key({"gemini", "g"}), "gemini");
  EXPECT_EQ(coding_assistant_id({"cliagent", "claude"}), "claude");
}

}  // namespace
}  // namespace cvn::providers

namespace cvn::providers {
namespace {

TEST(ProviderSetUp, OnlyAnotherProviderWithWhatItNeeds) {
  struct Case {
    const char* failing;
    const char* settings;
    const char* candidate;
    bool set_up;
  };
  const Case cases[] = {
      {"gemini", R"({"keys":{"gemini":"k"}})", "gemini", false},
      {"cloud", R"({"keys":{"gemini":"k"}})", "gemini", true},
      {"cloud", R"({"keys":{"claude":" "}})", "claude", false},
      {"cloud", R"({"keys":{"claude":"k"}})", "claude", true},
      {"cloud", R"({"local":{"port":11434}})", "local", true},
      {"cloud", R"({"local":{"port":0}})", "local", false},
      {"cloud", R"({"openaiAuth":"chatgpt"})", "openai", true},
      {"cloud", R"({"openaiAuth":"ChatGPT"})", "openai", false},
      {"cloud", R"({"keys":{"openai":"k"}})", "openai", true},
      {"cloud", R"({"custom":{"baseUrl":"https://e.example/v1"},"models":{"custom":"m"}})", "custom", true},
      {"cloud", R"({"custom":{"baseUrl":" "},"models":{"custom":"m"}})", "custom", false},
      {"gemini", R"({"keys":{"cloud":"k"}})", "cloud", false},
  };
  for (const auto& c : cases) {
    const auto settings = json::parse(c.settings).value();
    EXPECT_EQ(provider_is_set_up(c.failing, settings, c.candidate), c.set_up) << c.candidate << " " << c.settings;
  }
}

}  // namespace
}  // namespace cvn::providers
