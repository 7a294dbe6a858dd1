#include "brain/providers/gemini_request.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "brain/providers/gemini_stream_test_util.hpp"
#include "common/json.hpp"

namespace cvn::providers {
namespace {

namespace bj = boost::json;

using hosted_test::arr;

ProviderConfig config_for(std::string model) {
  ProviderConfig c;
  c.provider = "gemini";
  c.model = std::move(model);
  c.api_key = "k";
  return c;
}

const char* const kHi = R"([{"role":"user","text":"hi"}])";

TEST(GeminiBody, GenerationConfigFollowsTheModelFamily) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::string model;
    std::optional<double> temperature, top_p;
    std::string effort;
    bool show_thinking;
    std::string generation;  // the generationConfig, compact
  } cases[] = {
      {"Gemini-3-Pro-Preview", 0.5, 0.9, "high", true,
       R"({"maxOutputTokens":8192,"thinkingConfig":{"thinkingLevel":"high","includeThoughts":true}})"},
      {"gemini-3-flash", {}, {}, "Low", false,
       R"({"maxOutputTokens":8192,"thinkingConfig":{"thinkingLevel":"medium","includeThoughts":false}})"},
      {"gemini-3-flash", {}, {}, "minimal", true,
       R"({"maxOutputTokens":8192,"thinkingConfig":{"thinkingLevel":"minimal","includeThoughts":true}})"},
      {"models/x-gemini-9", {}, {}, "", true,
       R"({"maxOutputTokens":8192,"thinkingConfig":{"thinkingLevel":"medium","includeThoughts":true}})"},
      {"gemini-2.5-with-gemini-3", 0.5, {}, "low", true,
       R"({"maxOutputTokens":8192,"thinkingConfig":{"thinkingLevel":"low","includeThoughts":true}})"},
      {"gemini-2.5-flash", 0.5, 0.25, "high", true,
       R"({"maxOutputTokens":8192,"temperature":0.5,"topP":0.25,"thinkingConfig":{"thinkingBudget":24576,"includeThoughts":true}})"},
      {"gemini-2.5-flash", {}, {}, "High", false,
       R"({"maxOutputTokens":8192,"thinkingConfig":{"thinkingBudget":8192,"includeThoughts":false}})"},
      {"gemini-2.5-pro", {}, {}, "minimal", true,
       R"({"maxOutputTokens":8192,"thinkingConfig":{"thinkingBudget":512,"includeThoughts":true}})"},
      {"gemini-2.5-pro", {}, {}, "low", true,
       R"({"maxOutputTokens":8192,"thinkingConfig":{"thinkingBudget":2048,"includeThoughts":true}})"},
      {"gemini-2.0-flash", nan, 1.0, "high", true, R"({"maxOutputTokens":8192,"temperature":null,"topP":1.0})"},
      {"gemini-2-flash", {}, {}, "", true, R"({"maxOutputTokens":8192})"},
  };
  for (const auto& c : cases) {
    auto cfg = config_for(c.model);
    cfg.temperature = c.temperature;
    cfg.top_p = c.top_p;
    cfg.reasoning_effort = c.effort;
    cfg.show_thinking = c.show_thinking;
    const auto body = build_gemini_body(cfg, arr(kHi), {}, "", false);
    EXPECT_EQ(json::dump(body),
              std::string(R"({"contents":[{"role":"user","parts":[{"text":"hi"}]}],"generationConfig":)") +
                  c.generation + "}")
        << c.model << " " << c.effort;
  }
}

TEST(GeminiBody, SystemToolsAndToolChoice) {
  const auto tools = arr(R"([{"name":"t","description":"d","parameters":{"type":"object"}},{"x":1}])");
  struct Case {
    std::string name;
    bj::array tools;
    std::optional<std::string> choice;
    std::string system;
    std::string tail;  // everything after generationConfig
  } cases[] = {
      {"nothing", {}, "none", "", ""},
      {"system", {}, {}, "be brief", R"(,"systemInstruction":{"parts":[{"text":"be brief"}]})"},
      {"tools, choice none", tools, "none", "",
       R"(,"tools":[{"functionDeclarations":[{"name":"t","description":"d","parameters":{"type":"OBJECT"}},{}]}],"toolConfig":{"functionCallingConfig":{"mode":"NONE"}})"},
      {"tools, choice required", tools, "required", "s",
       R"(,"systemInstruction":{"parts":[{"text":"s"}]},"tools":[{"functionDeclarations":[{"name":"t","description":"d","parameters":{"type":"OBJECT"}},{}]}])"},
  };
  for (const auto& c : cases) {
    auto cfg = config_for("gemini-2.0-flash");
    cfg.tool_choice = c.choice;
    const auto body = build_gemini_body(cfg, arr(kHi), c.tools, c.system, false);
    EXPECT_EQ(json::dump(body), std::string(R"({"contents":[{"role":"user","parts":[{"text":"hi"}]}],)"
                                            R"("generationConfig":{"maxOutputTokens":8192})") +
                                    c.tail + "}")
        << c.name;
  }
}

TEST(GeminiBody, SchemasKeepOnlyTheKeywordsTheProviderTakes) {
  const auto schema = json::parse(R"({
    "$schema":"http://json-schema.org/draft-07/schema#","title":"T","type":"object","additionalProperties":false,
    "properties":{
      "url":{"type":"string","format":"uri","default":"x","description":"where","pattern":"^h"},
      "mode":{"enum":["a","b"],"type":"string","const":"a"},
      "tags":{"type":"array","items":{"type":"string","minLength":1},"anyOf":[{}]},
      "either":{"type":["string","null"]},
      "count":{"type":"integer","minimum":1,"maximum":10.5,"exclusiveMinimum":0},
      "odd":{"properties":[1],"items":[{"type":"x"}],"required":[]}
    },
    "required":["url"]})")
                         .value();
  EXPECT_EQ(json::dump(to_gemini_schema(schema)),
            R"({"type":"OBJECT","properties":{"url":{"type":"STRING","description":"where"},)"
            R"("mode":{"type":"STRING","enum":["a","b"]},"tags":{"type":"ARRAY","items":{"type":"STRING"}},)"
            R"("either":{"type":"STRING","nullable":true},"count":{"type":"INTEGER","minimum":1,"maximum":10.5},)"
            R"("odd":{"items":{},"properties":{}}},"required":["url"]})");
  EXPECT_EQ(json::dump(to_gemini_schema(json::parse("[1]").value())), "{}");

  // A type list is never sent as text: the provider refuses the whole request.
  const std::pair<const char*, const char*> lists[] = {
      {R"(["string","null"])", R"({"type":"STRING","nullable":true})"},
      {R"(["null","integer"])", R"({"type":"INTEGER","nullable":true})"},
      {R"(["string"])", R"({"type":"STRING"})"},
      {R"(["string","number","null"])", R"({"anyOf":[{"type":"STRING"},{"type":"NUMBER"}],"nullable":true})"},
      {R"(["string","boolean"])", R"({"anyOf":[{"type":"STRING"},{"type":"BOOLEAN"}]})"},
      {R"(["null"])", R"({"nullable":true})"},
  };
  for (const auto& [types, expected] : lists) {
    const auto with = json::parse(std::string(R"({"type":)") + types + "}").value();
    EXPECT_EQ(json::dump(to_gemini_schema(with)), expected) << types;
  }
  EXPECT_EQ(json::dump(to_gemini_schema(json::parse(R"("s")").value())), R"("s")");
}

struct ContentsCase {
  std::string name;
  std::string model;
  bool mixed;
  std::string messages;
  std::string contents;
};

TEST(GeminiBody, ContentsOfEveryRole) {
  const ContentsCase cases[] = {
      {"three calls to a third-generation model: only the first gets the placeholder", "gemini-3-pro", false,
       R"([{"role":"assistant","toolCalls":[{"id":"a","name":"x","args":{"q":1}},{"id":"b","name":"y"},{"id":"c","args":null}]}])",
       R"([{"role":"model","parts":[{"functionCall":{"id":"a","name":"x","args":{"q":1}},"thoughtSignature":"skip_thought_signature_validator"},)"
       R"({"functionCall":{"id":"b","name":"y","args":{}}},{"functionCall":{"id":"c","name":null,"args":{}}}]}])"},
      {"the same calls to a 2.5 model carry no signature", "gemini-2.5-flash", false,
       R"([{"role":"assistant","toolCalls":[{"name":"x"},{"name":"y"}]}])",
       R"([{"role":"model","parts":[{"functionCall":{"name":"x","args":{}}},{"functionCall":{"name":"y","args":{}}}]}])"},
      {"own signatures go back to the same model", "gemini-2.5-flash", true,
       R"([{"role":"assistant","text":"t","thoughtSignature":"S","servedBy":"gemini/gemini-2.5-flash","toolCalls":[{"name":"x","thoughtSignature":"C"}]}])",
       R"([{"role":"model","parts":[{"text":"t","thoughtSignature":"S"},{"functionCall":{"name":"x","args":{}},"thoughtSignature":"C"}]}])"},
      {"another model's signatures stay home whatever mixed says", "gemini-2.5-flash", false,
       R"([{"role":"assistant","text":"t","thoughtSignature":"S","servedBy":"gemini/gemini-2.5-pro","toolCalls":[{"name":"x","thoughtSignature":"C"}]}])",
       R"([{"role":"model","parts":[{"text":"t"},{"functionCall":{"name":"x","args":{}}}]}])"},
      {"another model's call on a third-generation model gets the placeholder", "gemini-3-pro", false,
       R"([{"role":"assistant","servedBy":"gemini","toolCalls":[{"name":"x","thoughtSignature":"C"}]}])",
       R"([{"role":"model","parts":[{"functionCall":{"name":"x","args":{}},"thoughtSignature":"skip_thought_signature_validator"}]}])"},
      {"no servedBy, not mixed: signatures kept", "gemini-2.5-flash", false,
       R"([{"role":"assistant","text":"t","thoughtSignature":"S"}])",
       R"([{"role":"model","parts":[{"text":"t","thoughtSignature":"S"}]}])"},
      {"no servedBy, mixed: signatures dropped", "gemini-2.5-flash", true,
       R"([{"role":"assistant","text":"t","thoughtSignature":"S"}])", R"([{"role":"model","parts":[{"text":"t"}]}])"},
      {"empty assistant message", "gemini-2.5-flash", false,
       R"([{"role":"assistant","text":"","thoughtSignature":"S","thinking":[{"x":1}],"toolNotes":["n"]}])",
       R"j([{"role":"model","parts":[{"text":"(thinking)","thoughtSignature":"S"}]}])j"},
      {"users: images before text, empty user, merged users", "gemini-2.5-flash", false,
       R"([{"role":"user","text":"","images":[{"mediaType":"image/png","data":"AA=="}]},{"role":"assistant","text":"a"},)"
       R"({"role":"user"},{"role":"assistant","text":"b"},{"role":"user","text":"one"},{"role":"user","text":"two","images":[{"data":"BB"}]}])",
       R"([{"role":"user","parts":[{"inline_data":{"mime_type":"image/png","data":"AA=="}}]},{"role":"model","parts":[{"text":"a"}]},)"
       R"({"role":"user","parts":[{"text":""}]},{"role":"model","parts":[{"text":"b"}]},)"
       R"({"role":"user","parts":[{"inline_data":{"mime_type":null,"data":"BB"}},{"text":"one\n\ntwo"}]}])"},
      {"two results with screenshots, then a note", "gemini-2.5-flash", false,
       R"([{"role":"tool","results":[{"id":"1","name":"shot","content":"ok","image":{"mediaType":"image/png","data":"P1"}},)"
       R"({"id":"2","name":"shot","content":{"w":1},"image":{"mediaType":"image/jpeg","data":"P2"}},{"name":"n","content":null},{"content":[1,true]}]}])",
       R"([{"role":"user","parts":[{"functionResponse":{"id":"1","name":"shot","response":{"result":"ok"}}},)"
       R"({"functionResponse":{"id":"2","name":"shot","response":{"result":"{\"w\":1}"}}},)"
       R"({"functionResponse":{"name":"n","response":{"result":""}}},{"functionResponse":{"name":null,"response":{"result":"[1,true]"}}}]},)"
       R"({"role":"user","parts":[{"inline_data":{"mime_type":"image/png","data":"P1"}},{"inline_data":{"mime_type":"image/jpeg","data":"P2"}},)"
       R"j({"text":"(Screenshot from the tool call above)"}]}])j"},
      {"a message without a role is a tool-result content", "gemini-2.5-flash", false, R"([{"text":"x"},7])",
       R"([{"role":"user","parts":[]},{"role":"user","parts":[]}])"},
  };
  for (const auto& c : cases) {
    const auto body = build_gemini_body(config_for(c.model), arr(c.messages), {}, "", c.mixed);
    EXPECT_EQ(json::dump(body.at("contents")), c.contents) << c.name;
  }
}

TEST(GeminiBody, AttachedFilesAreFoldedByTheRoutersFunction) {
  FoldAttachedFiles fold = [](const bj::value& m) {
    bj::object o = m.as_object();
    if (o.erase("files")) o["text"] = std::string(o["text"].as_string()) + "\n\n[file]";
    return bj::value(std::move(o));
  };
  const auto body =
      build_gemini_body(config_for("gemini-2.0-flash"), arr(R"([{"role":"user","text":"see","files":[{}]}])"), {}, "",
                        false, fold);
  EXPECT_EQ(json::dump(body.at("contents")), R"([{"role":"user","parts":[{"text":"see\n\n[file]"}]}])");
}

}  // namespace
}  // namespace cvn::providers
