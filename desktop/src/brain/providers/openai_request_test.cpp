#include "brain/providers/openai_request.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "brain/providers/openai_stream_test_util.hpp"
#include "common/json.hpp"

namespace cvn::providers {
namespace {

using test::js_array;

using test::BodyCase;

constexpr const char* kHi = R"J([{"role":"user","text":"Hi"}])J";
constexpr const char* kThreeTools =
    R"J([{"name":"web_search","description":"d1","parameters":{"type":"object"}},{"name":"run_command","description":"d2","parameters":{}},{"name":"click"}])J";

TEST(OpenAiRequestTest, BodiesPerProviderAreByteExact) {
  const std::vector<BodyCase> cases = {
      {"openai plain model sends sampling", [](auto& c) {
         c.provider = "openai"; c.model = "gpt-4o"; c.temperature = 0.5; c.top_p = 0.9;
       }, kHi, "[]", "Be brief.",
       R"J({"model":"gpt-4o","messages":[{"role":"system","content":"Be brief."},{"role":"user","content":"Hi"}],"max_completion_tokens":8192,"temperature":0.5,"top_p":0.9})J"},
      {"openai reasoning model: effort, no sampling, derived cache key", [](auto& c) {
         c.provider = "openai"; c.model = "gpt-5.4-mini"; c.temperature = 0.5; c.reasoning_effort = "minimal";
         c.cache_key = "conv-1";
       }, kHi, "[]", "",
       R"J({"model":"gpt-5.4-mini","messages":[{"role":"user","content":"Hi"}],"max_completion_tokens":8192,"reasoning_effort":"none","prompt_cache_key":"{CK}"})J"},
      {"capitals are a reasoning model; a capital effort is medium", [](auto& c) {
         c.provider = "openai"; c.model = "GPT-5"; c.reasoning_effort = "High";
       }, kHi, "[]", "",
       R"J({"model":"GPT-5","messages":[{"role":"user","content":"Hi"}],"max_completion_tokens":8192,"reasoning_effort":"medium"})J"},
      {"chat-latest is not a reasoning model", [](auto& c) {
         c.provider = "openai"; c.model = "gpt-5-chat-latest"; c.temperature = 0.2; c.max_tokens = 300;
       }, kHi, "[]", "",
       R"J({"model":"gpt-5-chat-latest","messages":[{"role":"user","content":"Hi"}],"max_completion_tokens":300,"temperature":0.2})J"},
      {"o and a digit reasons, o and a letter does not", [](auto& c) {
         c.provider = "openai"; c.model = "o3-mini"; c.reasoning_effort = "low"; c.top_p = 0.3;
       }, kHi, "[]", "",
       R"J({"model":"o3-mini","messages":[{"role":"user","content":"Hi"}],"max_completion_tokens":8192,"reasoning_effort":"low"})J"},
      {"o and a letter", [](auto& c) {
         c.provider = "openai"; c.model = "omni-x"; c.top_p = 0.3;
       }, kHi, "[]", "",
       R"J({"model":"omni-x","messages":[{"role":"user","content":"Hi"}],"max_completion_tokens":8192,"top_p":0.3})J"},
      {"custom: max_tokens, sampling even for a reasoning id, no effort, no cache key, tool choice none ignored",
       [](auto& c) {
         c.provider = "custom"; c.model = "o3"; c.temperature = 1.0; c.cache_key = "conv-1"; c.tool_choice = "none";
       }, kHi, R"J([{"name":"click"}])J", "",
       R"J({"model":"o3","messages":[{"role":"user","content":"Hi"}],"max_tokens":8192,"temperature":1.0,"tools":[{"type":"function","function":{"name":"click","description":null,"parameters":null}}],"tool_choice":"auto"})J"},
      {"custom: a temperature that is not finite is null", [](auto& c) {
         c.provider = "custom"; c.model = "m"; c.temperature = std::nan("");
       }, kHi, "[]", "",
       R"J({"model":"m","messages":[{"role":"user","content":"Hi"}],"max_tokens":8192,"temperature":null})J"},
      {"local caps max_tokens at 1024 and offers only its short tool list", [](auto& c) {
         c.provider = "local"; c.model = "llama"; c.top_p = 0.5;
       }, kHi, kThreeTools, "",
       R"J({"model":"llama","messages":[{"role":"user","content":"Hi"}],"max_tokens":1024,"top_p":0.5,"tools":[{"type":"function","function":{"name":"run_command","description":"d2","parameters":{}}},{"type":"function","function":{"name":"click","description":null,"parameters":null}}],"tool_choice":"auto"})J"},
      {"local under 1024 keeps its limit; one Orrin tool offers all", [](auto& c) {
         c.provider = "local"; c.model = "llama"; c.max_tokens = 300;
       }, kHi, R"J([{"name":"web_search"},{"name":"orrin_ask"}])J", "",
       R"J({"model":"llama","messages":[{"role":"user","content":"Hi"}],"max_tokens":300,"tools":[{"type":"function","function":{"name":"web_search","description":null,"parameters":null}},{"type":"function","function":{"name":"orrin_ask","description":null,"parameters":null}}],"tool_choice":"auto"})J"},
      {"cloud: max_tokens only", [](auto& c) {
         c.provider = "cloud"; c.model = "cvn-1"; c.temperature = 0.1; c.cache_key = "conv-1";
       }, kHi, "[]", "",
       R"J({"model":"cvn-1","messages":[{"role":"user","content":"Hi"}],"max_tokens":8192})J"},
      {"openai tool choice none", [](auto& c) {
         c.provider = "openai"; c.model = "gpt-4o"; c.tool_choice = "none";
       }, kHi, R"J([{"name":"click"}])J", "",
       R"J({"model":"gpt-4o","messages":[{"role":"user","content":"Hi"}],"max_completion_tokens":8192,"tools":[{"type":"function","function":{"name":"click","description":null,"parameters":null}}],"tool_choice":"none"})J"},
      {"openai tool choice None is auto", [](auto& c) {
         c.provider = "openai"; c.model = "gpt-4o"; c.tool_choice = "None";
       }, kHi, R"J([{"name":"click"}])J", "",
       R"J({"model":"gpt-4o","messages":[{"role":"user","content":"Hi"}],"max_completion_tokens":8192,"tools":[{"type":"function","function":{"name":"click","description":null,"parameters":null}}],"tool_choice":"auto"})J"},
      {"conversation shapes", [](auto& c) { c.provider = "custom"; c.model = "m"; },
       R"J([{"role":"system","text":"ignored"},
           {"role":"user","text":"one"},{"role":"user","text":"two","images":[{"mediaType":"image/png","data":"AAA"},{"data":"BBB"}]},
           {"role":"assistant","text":"","toolCalls":[{"id":"c1","name":"a","args":null},{"id":"c2","name":"b","args":false},{"name":"c","args":0},{"id":"c4","args":""},{"id":"c5","name":"e","args":[]},{"id":"c6","name":"f","args":{"x":1}}]},
           {"role":"assistant"},
           {"role":"tool","results":[{"id":"c1","content":5,"image":{"mediaType":"image/jpeg","data":"J1"}},{"id":7,"content":{"a":1}},{"content":true,"image":{"mediaType":"image/png","data":"P2"}},{"id":"c4","content":null,"image":null}]},
           {"role":"tool","results":[{"id":"c5","content":"plain"}]},
           {"role":"tool"}])J",
       "[]", "S",
       R"J({"model":"m","messages":[{"role":"system","content":"S"},{"role":"user","content":[{"type":"text","text":"one\n\ntwo"},{"type":"image_url","image_url":{"url":"data:image/png;base64,AAA"}},{"type":"image_url","image_url":{"url":"data:;base64,BBB"}}]},{"role":"assistant","content":null,"tool_calls":[{"id":"c1","type":"function","function":{"name":"a","arguments":"{}"}},{"id":"c2","type":"function","function":{"name":"b","arguments":"{}"}},{"id":null,"type":"function","function":{"name":"c","arguments":"{}"}},{"id":"c4","type":"function","function":{"name":"","arguments":"{}"}},{"id":"c5","type":"function","function":{"name":"e","arguments":"[]"}},{"id":"c6","type":"function","function":{"name":"f","arguments":"{\"x\":1}"}}]},{"role":"assistant","content":null},{"role":"tool","tool_call_id":"c1","content":"5"},{"role":"tool","tool_call_id":7,"content":"{\"a\":1}"},{"role":"tool","tool_call_id":null,"content":"true"},{"role":"tool","tool_call_id":"c4","content":""},{"role":"user","content":[{"type":"text","text":"(Screenshot from the tool call above)"},{"type":"image_url","image_url":{"url":"data:image/jpeg;base64,J1"}},{"type":"image_url","image_url":{"url":"data:image/png;base64,P2"}}]},{"role":"tool","tool_call_id":"c5","content":"plain"}],"max_tokens":8192})J"},
      {"a user message with an image and no text keeps an empty text part", [](auto& c) {
         c.provider = "custom"; c.model = "m";
       }, R"J([{"role":"user","images":[{"mediaType":"image/png","data":"Q"}]},{"role":"assistant","text":"ok"},{"role":"user","images":[]}])J",
       "[]", "",
       R"J({"model":"m","messages":[{"role":"user","content":[{"type":"text","text":""},{"type":"image_url","image_url":{"url":"data:image/png;base64,Q"}}]},{"role":"assistant","content":"ok"},{"role":"user","content":""}],"max_tokens":8192})J"},
  };
  const std::string ck = prompt_cache_key_for("conv-1");
  ASSERT_EQ(ck.size(), 36u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProviderConfig config;
    c.set(config);
    const auto body = build_chat_completions_body(config, js_array(c.conversation), js_array(c.tools), c.system);
    EXPECT_EQ(json::dump(body), test::replace_all(c.expected, "{CK}", ck));
  }
}

TEST(OpenAiRequestTest, AddressesAndLabels) {
  ProviderEndpoints ends;
  ends.openai = "http://127.0.0.1:9";
  ProviderConfig c;
  c.provider = "openai";
  EXPECT_EQ(chat_completions_url(c, ends), "http://127.0.0.1:9/v1/chat/completions");
  EXPECT_EQ(compat_provider_label(c), "OpenAI");
  for (auto [provider, label] : {std::pair{"custom", "the custom endpoint"}, std::pair{"local", "the local model"},
                                 std::pair{"cloud", "the Corvane cloud"}}) {
    c.provider = provider;
    c.base_url = "http://h/v1";
    EXPECT_EQ(chat_completions_url(c, ends), "http://h/v1/chat/completions");
    EXPECT_EQ(compat_provider_label(c), label);
  }
}

TEST(OpenAiRequestTest, ApiKeyHeadersInOrder) {
  const OpenAiCallSettings settings;
  using H = HeaderList;
  struct Case {
    const char* provider;
    const char* base_url;
    const char* key;
    H expected;
  };
  const std::vector<Case> cases = {
      {"openai", "", "sk-1", H{{"content-type", "application/json"}, {"authorization", "Bearer sk-1"}}},
      {"local", "http://127.0.0.1:8080/v1", "", H{{"content-type", "application/json"}}},
      {"custom", "https://OpenRouter.AI/api/v1", "or-key",
       H{{"content-type", "application/json"},
         {"authorization", "Bearer or-key"},
         {"HTTP-Referer", "https://corvane.app"},
         {"X-OpenRouter-Title", "Corvane"}}},
      {"custom", "https://example.test/v1", "", H{{"content-type", "application/json"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base_url);
    ProviderConfig config;
    config.provider = c.provider;
    config.base_url = c.base_url;
    config.api_key = c.key;
    EXPECT_EQ(api_key_headers(config, settings), c.expected);
  }
}

TEST(OpenAiRequestTest, CloudHeadersUseTheDeviceLinkToken) {
  test::HostedClientFixture f;
  ProviderConfig config;
  config.provider = "cloud";
  config.uses_cloud_session = true;
  config.api_key = "ignored";

  auto none = f.run(chat_completions_headers(f.env, config, f.openai));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), kCloudSignInNeeded);

  f.openai.cloud_token = [](const ModelCallEnv&) -> boost::asio::awaitable<Result<std::string>> { co_return "dev-token"; };
  auto ok = f.run(chat_completions_headers(f.env, config, f.openai));
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (HeaderList{{"content-type", "application/json"}, {"authorization", "Bearer dev-token"}}));

  f.openai.cloud_token = [](const ModelCallEnv&) -> boost::asio::awaitable<Result<std::string>> {
    co_return fail("Your Corvane link expired — link this computer again.");
  };
  auto refused = f.run(chat_completions_headers(f.env, config, f.openai));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Your Corvane link expired — link this computer again.");
}

}  // namespace
}  // namespace cvn::providers
