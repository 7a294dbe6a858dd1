#include "brain/providers/anthropic_request.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "brain/providers/gemini_stream_test_util.hpp"
#include "common/json.hpp"

namespace cvn::providers {
namespace {

namespace bj = boost::json;

using hosted_test::arr;

ProviderConfig config_for(std::string model) {
  ProviderConfig c;
  c.provider = "claude";
  c.model = std::move(model);
  c.api_key = "sk-ant-api03-x";
  return c;
}

const char* const kHiMessages = R"("messages":[{"role":"user","content":[{"type":"text","text":"hi"}]}])";

TEST(AnthropicBody, SamplingThinkingAndEffortFollowTheModel) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string model;
    std::optional<double> temperature, top_p;
    std::string effort;
    bool show_thinking;
    std::string after_messages;
  } cases[] = {
      {"claude-opus-4-8", 0.5, 0.9, "medium", true,
       R"(,"thinking":{"type":"adaptive","display":"summarized"},"output_config":{"effort":"medium"})"},
      {"claude-sonnet-4-6", 0.5, {}, "high", false,
       R"(,"temperature":0.5,"thinking":{"type":"adaptive","display":"omitted"},"output_config":{"effort":"high"})"},
      {"claude-opus-4-6", {}, 0.25, "minimal", true,
       R"(,"top_p":0.25,"thinking":{"type":"adaptive","display":"summarized"},"output_config":{"effort":"low"})"},
      {"claude-haiku-4-5", 1.0, inf, "high", true, R"(,"temperature":1.0,"top_p":null)"},
      {"CLAUDE-Opus-4-7", 0.5, {}, "High", true,
       R"(,"thinking":{"type":"adaptive","display":"summarized"},"output_config":{"effort":"medium"})"},
      {"my-Fable-2", 0.5, {}, "low", true,
       R"(,"thinking":{"type":"adaptive","display":"summarized"},"output_config":{"effort":"low"})"},
      {"claude-opus-4-9", {}, {}, "", true,
       R"(,"thinking":{"type":"adaptive","display":"summarized"},"output_config":{"effort":"medium"})"},
      {"claude-3-5-sonnet", {}, {}, "high", true, ""},
  };
  for (const auto& c : cases) {
    auto cfg = config_for(c.model);
    cfg.temperature = c.temperature;
    cfg.top_p = c.top_p;
    cfg.reasoning_effort = c.effort;
    cfg.show_thinking = c.show_thinking;
    const auto body = build_anthropic_body(cfg, arr(R"([{"role":"user","text":"hi"}])"), {}, "");
    EXPECT_EQ(json::dump(body), R"({"model":")" + c.model + R"(","max_tokens":8192,)" + kHiMessages +
                                    c.after_messages + "}")
        << c.model;
  }
}

TEST(AnthropicBody, OnlyTheNearestAssistantMessageDecidesThinking) {
  const std::string calls = R"("toolCalls":[{"id":"1","name":"t","args":{}}])";
  struct Case {
    std::string name;
    std::string conversation;
    bool thinking;
  } cases[] = {
      {"no assistant message", R"([{"role":"user","text":"a"}])", true},
      {"tools, no thinking, another provider",
       R"([{"role":"assistant",)" + calls + R"(,"servedBy":"openai/gpt-5.4-mini"}])", false},
      {"tools, no thinking, Claude", R"([{"role":"assistant",)" + calls + R"(,"servedBy":"claude/claude-opus-4-6"}])",
       true},
      {"servedBy missing", R"([{"role":"assistant",)" + calls + "}]", true},
      {"servedBy null", R"([{"role":"assistant",)" + calls + R"(,"servedBy":null}])", true},
      {"servedBy empty", R"([{"role":"assistant",)" + calls + R"(,"servedBy":""}])", true},
      {"servedBy is the bare word claude", R"([{"role":"assistant",)" + calls + R"(,"servedBy":"claude"}])", false},
      {"thinking entries present",
       R"([{"role":"assistant",)" + calls + R"(,"thinking":[{"type":"thinking"}],"servedBy":"gemini/x"}])", true},
      {"no tool calls", R"([{"role":"assistant","text":"a","servedBy":"gemini/x"}])", true},
      {"later user and tool messages do not count",
       R"([{"role":"assistant",)" + calls +
           R"(,"servedBy":"gemini/x"},{"role":"tool","results":[]},{"role":"user","text":"go"}])",
       false},
      {"an older assistant message does not count",
       R"([{"role":"assistant",)" + calls +
           R"(,"servedBy":"gemini/x"},{"role":"user","text":"go"},{"role":"assistant","text":"ok","servedBy":"gemini/x"}])",
       true},
  };
  for (const auto& c : cases) {
    const auto body = build_anthropic_body(config_for("claude-opus-4-6"), arr(c.conversation), {}, "");
    EXPECT_EQ(body.contains("thinking"), c.thinking) << c.name;
    EXPECT_EQ(body.contains("output_config"), c.thinking) << c.name;
  }
}

TEST(AnthropicBody, SystemToolsAndToolChoice) {
  const auto tools = arr(R"([{"name":"t","description":"d","parameters":{"type":"object","title":"x"}},{"name":"n","parameters":null},3])");
  struct Case {
    std::string name;
    bj::array tools;
    std::optional<std::string> choice;
    std::string system;
    std::string tail;
  } cases[] = {
      {"nothing, even with choice none", {}, "none", "", ""},
      {"system", {}, {}, "be brief", R"(,"system":"be brief")"},
      {"tools with choice none", tools, "none", "",
       R"(,"tools":[{"name":"t","description":"d","input_schema":{"type":"object","title":"x"}},{"name":"n","input_schema":null},{}],"tool_choice":{"type":"none"})"},
      {"tools with choice auto", tools, "auto", "s",
       R"(,"system":"s","tools":[{"name":"t","description":"d","input_schema":{"type":"object","title":"x"}},{"name":"n","input_schema":null},{}])"},
  };
  for (const auto& c : cases) {
    auto cfg = config_for("claude-haiku-4-5");
    cfg.tool_choice = c.choice;
    const auto body = build_anthropic_body(cfg, arr(R"([{"role":"user","text":"hi"}])"), c.tools, c.system);
    EXPECT_EQ(json::dump(body), std::string(R"({"model":"claude-haiku-4-5","max_tokens":8192,)") + kHiMessages + c.tail + "}")
        << c.name;
  }
}

TEST(AnthropicBody, MessagesOfEveryRole) {
  struct Case {
    std::string name;
    std::string conversation;
    std::string messages;
  } cases[] = {
      {"empty assistant message", R"([{"role":"assistant","text":""}])",
       R"j([{"role":"assistant","content":[{"type":"text","text":"(thinking)"}]}])j"},
      {"thinking, text, tool use in that order",
       R"([{"role":"assistant","toolCalls":[{"id":"c1","name":"t","args":{"a":1}}],"text":"hello",)"
       R"("thinking":[{"type":"thinking","thinking":"hm","signature":"SIG"},{"type":"redacted_thinking","data":"ENC"},{"thinking":5}]}])",
       R"([{"role":"assistant","content":[{"type":"thinking","thinking":"hm","signature":"SIG"},{"type":"redacted_thinking","data":"ENC"},)"
       R"({"type":"thinking","thinking":"","signature":""},{"type":"text","text":"hello"},)"
       R"({"type":"tool_use","id":"c1","name":"t","input":{"a":1}}]}])"},
      {"empty arguments go out as an empty object, an empty list stays",
       R"([{"role":"assistant","toolCalls":[{"id":"a","name":"t","args":null},{"id":"b","name":"t","args":false},)"
       R"({"id":"c","name":"t","args":0},{"id":"d","name":"t","args":""},{"id":"e","name":"t","args":[]},{"name":"t"}]}])",
       R"([{"role":"assistant","content":[{"type":"tool_use","id":"a","name":"t","input":{}},{"type":"tool_use","id":"b","name":"t","input":{}},)"
       R"({"type":"tool_use","id":"c","name":"t","input":{}},{"type":"tool_use","id":"d","name":"t","input":{}},)"
       R"({"type":"tool_use","id":"e","name":"t","input":[]},{"type":"tool_use","id":null,"name":"t","input":{}}]}])"},
      {"tool results: text, JSON text, screenshot",
       R"([{"role":"tool","results":[{"id":"a","content":"ok"},{"id":"b","content":{"x":[1,2]}},{"id":"c","content":null,)"
       R"("image":{"mediaType":"image/png","data":"PNG"}},{"content":7}]}])",
       R"([{"role":"user","content":[{"type":"tool_result","tool_use_id":"a","content":"ok"},)"
       R"({"type":"tool_result","tool_use_id":"b","content":"{\"x\":[1,2]}"},)"
       R"({"type":"tool_result","tool_use_id":"c","content":[{"type":"text","text":""},{"type":"image","source":{"type":"base64","media_type":"image/png","data":"PNG"}}]},)"
       R"({"type":"tool_result","tool_use_id":null,"content":"7"}]}])"},
      {"users: merged, images first, empty text kept only without images",
       R"([{"role":"user","text":"one"},{"role":"user","text":"two","images":[{"mediaType":"image/jpeg","data":"J"}]},)"
       R"({"role":"assistant","text":"a"},{"role":"user","images":[{"data":"K"}]},{"role":"assistant","text":"b"},{"role":"user"},{"role":"odd"}])",
       R"([{"role":"user","content":[{"type":"image","source":{"type":"base64","media_type":"image/jpeg","data":"J"}},{"type":"text","text":"one\n\ntwo"}]},)"
       R"({"role":"assistant","content":[{"type":"text","text":"a"}]},)"
       R"({"role":"user","content":[{"type":"image","source":{"type":"base64","media_type":null,"data":"K"}}]},)"
       R"({"role":"assistant","content":[{"type":"text","text":"b"}]},{"role":"user","content":[{"type":"text","text":""}]},)"
       R"({"role":"user","content":[]}])"},
  };
  for (const auto& c : cases) {
    const auto body = build_anthropic_body(config_for("claude-haiku-4-5"), arr(c.conversation), {}, "");
    EXPECT_EQ(json::dump(body.at("messages")), c.messages) << c.name;
  }
}

TEST(AnthropicHeaders, KeyOrOauthToken) {
  const std::string fixed =
      "content-type=application/json;anthropic-version=2023-06-01;anthropic-dangerous-direct-browser-access=true;";
  struct Case {
    std::string key;
    std::string rest;
  } cases[] = {
      {"sk-ant-api03-abc", "x-api-key=sk-ant-api03-abc;"},
      {"", "x-api-key=;"},
      {"sk-ant-oa", "x-api-key=sk-ant-oa;"},
      {"sk-ant-oat01-Tok", "authorization=Bearer sk-ant-oat01-Tok;anthropic-beta=oauth-2025-04-20;"},
      {"SK-ANT-OAT01-Tok", "authorization=Bearer SK-ANT-OAT01-Tok;anthropic-beta=oauth-2025-04-20;"},
  };
  for (const auto& c : cases) {
    auto cfg = config_for("claude-haiku-4-5");
    cfg.api_key = c.key;
    std::string got;
    for (const auto& [name, value] : build_anthropic_headers(cfg)) got += name + "=" + value + ";";
    EXPECT_EQ(got, fixed + c.rest) << c.key;
  }
}

}  // namespace
}  // namespace cvn::providers
