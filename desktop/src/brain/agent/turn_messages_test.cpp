#include "brain/agent/turn_messages.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "brain/providers/provider_ids.hpp"
#include "common/json.hpp"
#include "support/json_literal.hpp"

namespace cvn::agent {
namespace {

namespace bj = boost::json;

using cvn::test::J;

TEST(TurnMessages, PageMessagesKeepTheirMemberOrder) {
  const struct {
    bj::object message;
    std::string json;
  } cases[] = {
      {running_message(), R"({"type":"running","value":true})"},
      {model_route_message(providers::make_model_target("claude", "opus"), "coding", "c1", "rules"),
       R"({"type":"model_route","ref":"claude/opus","task":"coding","conv":"c1","router":"rules"})"},
      {model_route_message(providers::make_model_target("cloud", ""), "quick", "c1", "ravik"),
       R"({"type":"model_route","ref":"cloud","task":"quick","conv":"c1","router":"ravik"})"},
      {budget_message(0, 2, true, "c1"), R"({"type":"budget","spentEuro":0.0,"budgetEuro":2.0,"metered":true,"conv":"c1"})"},
      {budget_message(0.25, INFINITY, false, "c1"),
       R"({"type":"budget","spentEuro":0.25,"budgetEuro":null,"metered":false,"conv":"c1"})"},
      {plan_cleared_message(), R"({"type":"plan","steps":[]})"},
      {history_message(bj::array{bj::object{{"role", "user"}}}), R"({"type":"history","messages":[{"role":"user"}]})"},
      {assistant_delta_message("Hel"), R"({"type":"assistant_delta","text":"Hel"})"},
      {thinking_delta_message("hmm"), R"({"type":"thinking_delta","text":"hmm"})"},
      {assistant_delta_cancel_message(), R"({"type":"assistant_delta_cancel"})"},
      {thinking_done_message(), R"({"type":"thinking_done"})"},
      {model_switch_message("claude/a", "openai/b", "quota", "d", "t", "c1"),
       R"({"type":"model_switch","from":"claude/a","to":"openai/b","reason":"quota","detail":"d","text":"t","conv":"c1"})"},
      {assistant_done_message("All done", ""), R"({"type":"assistant_done","text":"All done","agent":""})"},
      {assistant_message("Hi", "Writer"), R"({"type":"assistant","text":"Hi","agent":"Writer"})"},
      {check_message(), R"({"type":"check"})"},
      {done_message(), R"({"type":"done"})"},
      {turn_done_message("c1"), R"({"type":"turn_done","conv":"c1"})"},
      {binding_refusal_message("Busy.", "c1"), R"({"type":"info","text":"Busy.","level":"notice","conv":"c1"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::dump(c.message), c.json);
  EXPECT_EQ(recalled_notes_notice(1), "🧠 Recalled 1 saved note.");
  EXPECT_EQ(recalled_notes_notice(3), "🧠 Recalled 3 saved notes.");
}

TEST(TurnMessages, ConversationRecords) {
  EXPECT_EQ(json::dump(user_record("hi", {}, {}, false)), R"({"role":"user","text":"hi"})");
  EXPECT_EQ(json::dump(user_record("/x", J(R"(["p"])").as_array(), J(R"([{"name":"f"}])").as_array(), true)),
            R"({"role":"user","text":"/x","images":["p"],"files":[{"name":"f"}],"command":true})");
  EXPECT_EQ(json::dump(check_record("[Check before done] …")),
            R"({"role":"user","text":"[Check before done] …","check":true})");

  const auto assistant = J(R"({"role":"assistant","text":"ok","servedBy":"claude/a"})").as_object();
  EXPECT_EQ(json::dump(answer_record(assistant, {})),
            R"({"role":"assistant","text":"ok","servedBy":"claude/a","timing":{"modelMs":0,"firstMs":null,"models":1}})");
  AnswerExtras full;
  full.agent = "Writer";
  full.route_class = "coding";
  full.switched = ModelSwitch{"claude/a", "openai/b", "quota"};
  full.tool_notes = {"n1"};
  full.timing = {1200, 300, 2};
  EXPECT_EQ(json::dump(answer_record(assistant, full)),
            R"({"role":"assistant","text":"ok","servedBy":"claude/a","agent":"Writer","routeClass":"coding",)"
            R"("switch":{"from":"claude/a","to":"openai/b","reason":"quota"},"toolNotes":["n1"],)"
            R"("timing":{"modelMs":1200,"firstMs":300,"models":2}})");

  EXPECT_EQ(json::dump(tool_results_record(J(R"([{"id":"1","name":"click","content":"ok"}])").as_array(), {15}, 420)),
            R"({"role":"tool","results":[{"id":"1","name":"click","content":"ok"}],"timing":{"toolMs":[15],"pauseMs":420}})");
}

}  // namespace
}  // namespace cvn::agent
