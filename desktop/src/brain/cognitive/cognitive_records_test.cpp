#include "brain/cognitive/cognitive_records.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>

#include "brain/cognitive/cognitive_state.hpp"
#include "brain/cognitive/execution_records.hpp"
#include "common/json.hpp"
#include "common/record.hpp"
#include "support/json_literal.hpp"

namespace cvn::cognitive {
namespace {

using cvn::test::J;

std::vector<std::string> keys_of(const boost::json::value& v) {
  std::vector<std::string> keys;
  for (const auto& kv : v.as_object()) keys.emplace_back(kv.key());
  return keys;
}

TEST(CognitiveRecords, EmptyObjectsReadAsDefaultsAndWriteEveryKeyInOrder) {
  auto state = read_record<CognitiveState>(J("{}"));
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(state->version, 1u);
  EXPECT_EQ(state->status, CognitiveStatus::disabled);
  EXPECT_FALSE(state->current_focus);
  EXPECT_EQ(state->counters, Counters{});
  auto written = write_record(*state);
  EXPECT_EQ(keys_of(written),
            (std::vector<std::string>{"version", "status", "cycleId", "startedAt", "lastCycleAt", "lastWakeReason",
                                      "activeGoalId", "currentFocus", "lastDecision", "lastOutcome", "inFlight",
                                      "pausedReason", "lastError", "counters", "lastProvider", "lastModel",
                                      "brainHistory", "cycleStartedAt", "idSeq", "updatedAt"}));
  EXPECT_TRUE(written.at("startedAt").is_null());

  auto goal = read_record<Goal>(J("{}"));
  ASSERT_TRUE(goal);
  EXPECT_EQ(goal->source, GoalSource::user);
  EXPECT_EQ(goal->status, GoalStatus::proposed);
  auto gw = write_record(*goal);
  EXPECT_EQ(gw.as_object().size(), 21u);
  EXPECT_TRUE(gw.at("deadline").is_null());
  EXPECT_EQ(cvn::json::dump(gw.at("budget")), R"({"maxEuro":0.0,"spentEuro":0.0,"maxActions":0,"actions":0})");

  auto loop = read_record<OpenLoop>(J("{}"));
  ASSERT_TRUE(loop);
  EXPECT_TRUE(std::holds_alternative<WaitNothing>(loop->waiting_on.value));
  EXPECT_EQ(write_record(*loop).at("waitingOn"), J(R"({"kind":"nothing"})"));

  auto decision = read_record<Decision>(J("{}"));
  ASSERT_TRUE(decision);
  EXPECT_EQ(decision->action.name(), "no_op");
  auto dw = write_record(*decision);
  EXPECT_EQ(dw.as_object().size(), 18u);
  EXPECT_EQ(dw.at("action"), J(R"({"action":"no_op"})"));
  EXPECT_TRUE(dw.at("execution").is_null());

  auto world = read_record<WorldModel>(J("{}"));
  ASSERT_TRUE(world);
  EXPECT_EQ(world->version, 1u);

  auto obs = read_record<Observation>(J("{}"));
  ASSERT_TRUE(obs);
  EXPECT_EQ(write_record(obs->reference), J(R"({"convId":null,"runId":null,"graphId":null,"executionId":null,
                                                 "decisionId":null,"confirmId":null})"));

  auto request = read_record<VerificationRequest>(J("{}"));
  ASSERT_TRUE(request);
  EXPECT_EQ(request->kind, VerificationKind::artifact_inspection);
  EXPECT_TRUE(std::holds_alternative<ReadRecordedEvidence>(request->allowed_action.value));
}

// Each value must make its record unreadable.
template <class T>
void expect_refused(const char* text) {
  auto r = read_record<T>(J(text));
  EXPECT_FALSE(r) << text;
}

TEST(CognitiveRecords, MalformedValuesMakeTheRecordUnreadable) {
  expect_refused<CognitiveState>(R"({"status":"Paused"})");
  expect_refused<CognitiveState>(R"({"cycleId":-1})");
  expect_refused<CognitiveState>(R"({"cycleId":2.5})");
  expect_refused<CognitiveState>(R"({"counters":null})");
  expect_refused<CognitiveState>(R"({"currentFocus":{"reason":null}})");
  expect_refused<CognitiveState>(R"("a text")");
  expect_refused<Goal>(R"({"priority":256})");
  expect_refused<Goal>(R"({"priority":-1})");
  expect_refused<Goal>(R"({"status":"Active"})");
  expect_refused<Goal>(R"({"budget":null})");
  expect_refused<Observation>(R"({"reference":null})");
  expect_refused<WorldFact>(R"({"provenance":"guessed"})");
  expect_refused<OpenLoop>(R"({"waitingOn":{"kind":"time"}})");
  expect_refused<OpenLoop>(R"({"waitingOn":{"kind":"later"}})");
  expect_refused<OpenLoop>(R"({"waitingOn":{"until":5}})");
  expect_refused<Decision>(R"({"action":{"action":"respond"}})");
  expect_refused<Decision>(R"({"action":"no_op"})");
  expect_refused<Decision>(R"({"action":null})");
  expect_refused<Decision>(R"({"action":{"action":"request_approval","goalId":"g_1","summary":"s",
                                         "proposed":{"goalId":"g_1"}}})");
  expect_refused<Decision>(R"({"confidence":null})");
  expect_refused<Decision>(R"({"execution":{"status":"paused"}})");
  expect_refused<VerificationRequest>(R"({"allowedAction":{"do":"readPath"}})");
}

TEST(CognitiveRecords, LenientAndVariantReadsRoundTrip) {
  auto state = read_record<CognitiveState>(J(R"({"counters":{"costThisCycleEuro":1},"lastWakeReason":null,
                                                 "status":{"paused":null},"extra":[1,2]})"));
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(state->counters.cost_this_cycle_euro, 1.0);
  EXPECT_EQ(state->status, CognitiveStatus::paused);
  EXPECT_FALSE(write_record(*state).as_object().contains("extra"));

  auto fact = read_record<WorldFact>(J(R"({"kind":"belief"})"));
  ASSERT_TRUE(fact);
  EXPECT_EQ(fact->kind, FactKind::unknown);

  auto loop = read_record<OpenLoop>(J(R"({"waitingOn":{"until":9,"kind":"nothing"}})"));
  ASSERT_TRUE(loop);
  EXPECT_TRUE(std::holds_alternative<WaitNothing>(loop->waiting_on.value));
  auto timed = read_record<OpenLoop>(J(R"({"waitingOn":{"until":9,"kind":"time"}})"));
  ASSERT_TRUE(timed);
  EXPECT_EQ(write_record(timed->waiting_on), J(R"({"kind":"time","until":9})"));

  auto wait = read_record<DecisionAction>(J(R"({"action":"wait"})"));
  ASSERT_TRUE(wait);
  EXPECT_EQ(cvn::json::dump(write_record(*wait)), R"({"action":"wait","goalId":null,"until":null,"reason":""})");

  // The positional form: the tag first, then the fields in order.
  auto respond = read_record<DecisionAction>(J(R"(["respond","hello"])"));
  ASSERT_TRUE(respond) << respond.error();
  EXPECT_EQ(write_record(*respond), J(R"({"action":"respond","text":"hello"})"));

  const auto nested = J(R"({"action":"request_approval","goalId":"g_1","summary":"run it",
      "proposed":{"action":"run_workflow","goalId":"g_1","graphId":"w_2"}})");
  auto approval = read_record<DecisionAction>(nested);
  ASSERT_TRUE(approval) << approval.error();
  const auto& ask = std::get<ActRequestApproval>(approval->value);
  EXPECT_EQ(ask.proposed->name(), "run_workflow");
  auto back = write_record(*approval);
  EXPECT_TRUE(back.at("proposed").at("input").is_null());
  auto again = read_record<DecisionAction>(back);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *approval);

  for (const char* kind : {"company_event", "heartbeat"}) {
    auto obs = read_record<Observation>(J(std::string(R"({"kind":")") + kind + "\"}"));
    ASSERT_TRUE(obs);
    EXPECT_EQ(write_record(*obs).at("kind").as_string(), kind);
  }

  // The array shape of a record: fields by position, the rest defaulted.
  auto goal = read_record<Goal>(J(R"(["g_1","Title"])"));
  ASSERT_TRUE(goal);
  EXPECT_EQ(goal->title, "Title");
  auto too_long = read_record<ProgressNote>(J(R"([1,"a",null,4])"));
  EXPECT_FALSE(too_long);
}

TEST(CognitiveRecords, NextIdCountsInBase36) {
  struct Case {
    std::uint64_t seq;
    const char* prefix;
    const char* id;
    std::uint64_t after;
  };
  const Case cases[] = {{0, "d", "d_1", 1},
                        {35, "g", "g_10", 36},
                        {1295, "l", "l_100", 1296},
                        {std::numeric_limits<std::uint64_t>::max(), "x", "x_0", 0}};
  for (const auto& c : cases) {
    CognitiveState s;
    s.id_seq = c.seq;
    EXPECT_EQ(next_cognitive_id(s, c.prefix), c.id);
    EXPECT_EQ(s.id_seq, c.after);
  }
}

}  // namespace
}  // namespace cvn::cognitive
