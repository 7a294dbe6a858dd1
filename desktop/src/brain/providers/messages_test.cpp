#include "brain/providers/messages.hpp"

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "support/json_literal.hpp"

namespace cvn::providers {
namespace {

namespace bj = boost::json;

using cvn::test::J;
bj::array A(std::string_view text) { return J(text).as_array(); }
std::string D(const bj::value& v) { return json::dump(v); }

TEST(TraceOnlyText, RecognisesOnlyWellFormedTraceLines) {
  struct Case {
    std::string_view text;
    bool trace_only;
  } cases[] = {
      {"[called web_search({\"q\":\"x\"})]\n[result of web_search] 3 hits", true},
      {"  [called a_1()]  \n\n", true},
      {"[called web_search]\n[result of web_search] ok", false},  // no parentheses
      {"[called (x)]", false},                                    // no name
      {"[called web_search(x)] and more", false},
      {"[called web-search(x)]", false},
      {"[result of x]", true},
      {"[result of ]", false},
      {" \n \n", false},  // blank lines only
      {"", false},
      {"[called x(", false},
      {"[called x()]\nplain words", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_tool_trace_only(c.text), c.trace_only) << c.text;
}

TEST(TraceOnlyText, ClearedOnlyOnAssistantsWithoutToolCalls) {
  const std::string trace = R"([called web_search({\"q\":\"a\"})]\n[result of web_search] two results)";
  const auto msgs = A(R"([{"role":"assistant","text":")" + trace + R"(","extra":1},
                          {"role":"assistant","text":")" + trace + R"(","toolCalls":[{"id":"1","name":"x","args":{}}]},
                          {"role":"user","text":")" + trace + R"("},
                          {"role":"assistant","text":" \n "}, 7])");
  const auto out = copy_messages_for_call(msgs);
  EXPECT_EQ(D(out[0]), R"({"role":"assistant","text":"","extra":1})");
  EXPECT_EQ(out[1], msgs[1]);
  EXPECT_EQ(out[2], msgs[2]);
  EXPECT_EQ(out[3], msgs[3]);
  EXPECT_EQ(out[4], msgs[4]);
}

TEST(ProviderMessages, MergesConsecutiveUserMessagesOnly) {
  const auto merged = prepare_provider_messages(
      A(R"([{"role":"user","text":"a","images":[{"mediaType":"image/png","data":"1"}],"k":true},
            {"role":"user","text":""},
            {"role":"user","text":"b","images":[{"data":"2"},{"data":"3"}]}])"),
      {});
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(D(merged[0]),
            R"({"role":"user","text":"a\n\nb","images":[{"mediaType":"image/png","data":"1"},{"data":"2"},{"data":"3"}],"k":true})");

  const auto apart = prepare_provider_messages(
      A(R"([{"role":"user","text":"a"},{"role":"tool","results":[]},{"role":"user","text":"b"}])"), {});
  EXPECT_EQ(apart.size(), 3u);

  // Both members are written even when empty; an images member of the wrong type counts as none.
  const auto empty = prepare_provider_messages(A(R"([{"role":"user"},{"role":"user","images":"x"}])"), {});
  EXPECT_EQ(D(empty), R"([{"role":"user","text":"","images":[]}])");
}

TEST(ProviderMessages, FoldsFilesBeforeMerging) {
  FoldAttachedFiles fold = [](const bj::value& m) {
    bj::value copy = m;
    auto& o = copy.as_object();
    if (o.contains("files")) {
      o["text"] = std::string(o["text"].as_string()) + "\n\n<file>";
      json::stable_erase(o, "files");
    }
    return copy;
  };
  const auto out = prepare_provider_messages(
      A(R"([{"role":"user","text":"a"},{"role":"user","text":"b","files":[{"name":"f"}]}])"), fold);
  EXPECT_EQ(D(out), R"([{"role":"user","text":"a\n\nb\n\n<file>","images":[]}])");
}

TEST(TargetPreparation, GeminiSignaturesOnlyReplayedToTheirOwnModel) {
  const auto msgs = A(R"([
    {"role":"assistant","text":"x","thoughtSignature":"s","servedBy":"gemini/gemini-2.5-flash",
     "toolCalls":[{"id":"1","name":"t","args":{},"thoughtSignature":"c"}]},
    {"role":"assistant","text":"y","thoughtSignature":"s","servedBy":"gemini/gemini-3.5-flash",
     "toolCalls":[{"id":"1","name":"t","args":{},"thoughtSignature":"c"}]},
    {"role":"assistant","text":"z","thoughtSignature":"s"}])");
  const auto out = prepare_messages_for_target(msgs, ModelTarget{"gemini", "gemini-3.5-flash"});
  EXPECT_EQ(D(out[0]),
            R"({"role":"assistant","text":"x","servedBy":"gemini/gemini-2.5-flash","toolCalls":[{"id":"1","name":"t","args":{}}]})");
  EXPECT_EQ(out[1], msgs[1]);
  EXPECT_EQ(out[2], msgs[2]);
  // Another provider keeps them.
  EXPECT_EQ(prepare_messages_for_target(msgs, ModelTarget{"openai", "gpt"}), msgs);
}

TEST(TargetPreparation, ThinkingOnlyReplayedToClaude) {
  const auto msgs = A(R"([
    {"role":"assistant","text":"a","thinking":[{"type":"thinking","thinking":"t","signature":"s"}],"servedBy":"claude/opus"},
    {"role":"assistant","text":"b","thinking":[{"type":"redacted_thinking","data":"d"}],"servedBy":"openai/gpt"},
    {"role":"assistant","text":"c","thinking":[]}])");
  const auto claude = prepare_messages_for_target(msgs, ModelTarget{"claude", "sonnet"});
  EXPECT_TRUE(claude[0].as_object().contains("thinking"));
  EXPECT_FALSE(claude[1].as_object().contains("thinking"));
  EXPECT_TRUE(claude[2].as_object().contains("thinking"));
  EXPECT_EQ(prepare_messages_for_target(msgs, ModelTarget{"gemini", "g"}), msgs);
}

TEST(TargetPreparation, ToolNotesAppendedToTheText) {
  const auto msg = J(R"({"role":"assistant","text":"Done.","toolNotes":["opened the page",5,"clicked  the\nbutton"]})");
  const auto out = prepare_message_for_target(msg, "openai", "openai/gpt");
  EXPECT_EQ(out.at("text").as_string(),
            "Done.\n\n(Actions the previous assistant ran: opened the page; clicked the button)");
  EXPECT_TRUE(out.as_object().contains("toolNotes"));
  // A user message is never touched.
  const auto user = J(R"({"role":"user","text":"x","toolNotes":["n"]})");
  EXPECT_EQ(prepare_message_for_target(user, "openai", "openai/gpt"), user);
}

TEST(CodingAssistantMessages, ToolTrafficBecomesText) {
  const auto out = prepare_messages_for_coding_assistant(A(R"([
    {"role":"tool","results":[{"id":"1","name":"read","content":"line  one\nline two"},{"id":"2","content":{"a":1}}]},
    {"role":"assistant","text":" Looking. ","toolCalls":[{"name":"read","args":{"path":"a b"}},{"id":"x"}]},
    {"role":"tool","results":"nope"},
    {"role":"user","text":"hi"}])"));
  EXPECT_EQ(out[0].at("text").as_string(), "read returned: line one line two\ntool returned: {\"a\":1}");
  EXPECT_EQ(out[1].at("text").as_string(),
            "Looking.\n(The previous model used read with {\"path\":\"a b\"}.)\n(The previous model used a tool with null.)");
  EXPECT_TRUE(out[1].as_object().contains("toolCalls"));
  EXPECT_EQ(out[2].at("text").as_string(), "");
  EXPECT_EQ(D(out[3]), R"({"role":"user","text":"hi"})");
}

TEST(CollapseText, CollapsesAndCutsByCharacters) {
  EXPECT_EQ(collapse_text(" \ta\n b  ", 300), "a b");
  std::string cut(300, 'x');
  cut.append("\u2026");
  EXPECT_EQ(collapse_text(std::string(301, 'x'), 300), cut);
  EXPECT_EQ(collapse_text(std::string(300, 'x'), 300), std::string(300, 'x'));
  EXPECT_EQ(collapse_text("\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9\u2026");
  EXPECT_EQ(collapse_text("a\u3000b", 10), "a b");
}

TEST(ToolCallForm, SignatureOnlyWhenSet) {
  ToolCall c{"1", "t", J(R"({"a":1})"), std::nullopt};
  EXPECT_EQ(D(c.to_json()), R"({"id":"1","name":"t","args":{"a":1}})");
  c.thought_signature = "sig";
  EXPECT_EQ(D(c.to_json()), R"({"id":"1","name":"t","args":{"a":1},"thoughtSignature":"sig"})");
  const auto back = ToolCall::from_json(J(R"({"id":5,"name":"n","args":[1],"thoughtSignature":3})"));
  EXPECT_EQ(back.id, "");
  EXPECT_EQ(back.name, "n");
  EXPECT_EQ(D(back.args), "[1]");
  EXPECT_FALSE(back.thought_signature);
}

}  // namespace
}  // namespace cvn::providers
