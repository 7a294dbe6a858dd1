#include "brain/chat/long_task_rounds.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cvn::chat {
namespace {

Subtask subtask(std::string id, std::string title = "Write file") { return {std::move(id), std::move(title), "do", {"a", "b"}}; }

RoundRecord round_of(std::uint32_t n, Subtask s, std::optional<AuditVerdict> audit, bool cut_off = false) {
  RoundRecord r;
  r.round = n;
  r.subtask = std::move(s);
  r.attempt = 1;
  r.audit = std::move(audit);
  r.executor_cut_off = cut_off;
  r.executor_summary = "  my report  ";
  r.spent_euro = 0.25;
  r.executor_evidence = {"line"};
  return r;
}
AuditVerdict fail(std::string report = "missing") { return {Verdict::fail, std::move(report), {}, {}}; }
AuditVerdict pass(std::vector<VerifiedItem> items = {}, std::vector<std::string> remaining = {}) {
  return {Verdict::pass, "  all good  ", std::move(items), std::move(remaining)};
}

TEST(DecideNextStep, Table) {
  using K = NextStep::Kind;
  LongTaskLimits limits{2.0, 3, 20, 2};
  struct Case {
    const char* name;
    LongTaskState state;
    LongTaskLimits limits;
    K want;
  };
  LongTaskState fresh;
  LongTaskState under = fresh;
  under.spent_euro = 1.99;
  LongTaskState at = fresh;
  at.spent_euro = 2.0;
  LongTaskState done = fresh;
  done.status = LongTaskStatus::done;
  done.spent_euro = 5;
  LongTaskState cancelled = fresh;
  cancelled.status = LongTaskStatus::cancelled;
  LongTaskState retry = fresh;
  retry.rounds = {round_of(1, subtask("st-r1"), fail())};
  retry.attempts["st-r1"] = 1;
  LongTaskState no_audit = retry;
  no_audit.rounds[0].audit.reset();
  LongTaskState given_up = retry;  // failed, but no longer in attempts
  given_up.attempts.clear();
  LongTaskState full = retry;
  full.rounds.push_back(round_of(2, subtask("st-r1"), fail()));
  full.rounds.push_back(round_of(3, subtask("st-r1"), fail()));

  const Case cases[] = {
      {"fresh", fresh, limits, K::plan},
      {"under budget", under, limits, K::plan},
      {"at budget", at, limits, K::budget_spent},
      {"no budget", at, {0.0, 3, 20, 2}, K::plan},
      {"done wins", done, limits, K::finished},
      {"cancelled", cancelled, limits, K::stopped},
      {"retry", retry, limits, K::retry},
      {"retry without audit", no_audit, limits, K::retry},
      {"given up", given_up, limits, K::plan},
      {"round limit over a pending retry", full, limits, K::round_limit},
  };
  for (const auto& c : cases) EXPECT_EQ(decide_next_step(c.state, c.limits).kind, c.want) << c.name;
  EXPECT_EQ(decide_next_step(retry, limits).retry, subtask("st-r1"));
}

TEST(ApplyRound, PassingAuditsAddVerifiedResults) {
  LongTaskLimits limits;
  LongTaskState s;
  s.remaining = {"old"};
  s.attempts["st-r1"] = 1;
  s.rounds = {round_of(1, subtask("st-r1"), fail())};
  // The auditor's own round and id are replaced by the record's.
  auto items = std::vector<VerifiedItem>{{9, "x", "one", "e1"}, {9, "x", "two", ""}, {9, "x", "three", "e3"}};
  s = apply_round(s, round_of(2, subtask("st-r1"), pass(items)), limits);
  ASSERT_EQ(s.verified.size(), 3u);
  for (const auto& v : s.verified) {
    EXPECT_EQ(v.round, 2u);
    EXPECT_EQ(v.subtask_id, "st-r1");
  }
  EXPECT_EQ(s.verified[1].summary, "two");
  EXPECT_TRUE(s.remaining.empty());  // an empty remaining list empties it
  EXPECT_FALSE(s.attempts.contains("st-r1"));
  EXPECT_EQ(s.spent_euro, 0.25);
  // Evidence is kept on the newest round only.
  EXPECT_TRUE(s.rounds[0].executor_evidence.empty());
  EXPECT_EQ(s.rounds[1].executor_evidence, (std::vector<std::string>{"line"}));

  s = apply_round(s, round_of(3, subtask("st-r3", "Title"), pass({}, {"next"})), limits);
  ASSERT_EQ(s.verified.size(), 4u);
  EXPECT_EQ(s.verified[3], (VerifiedItem{3, "st-r3", "Title", "all good"}));
  EXPECT_EQ(s.remaining, (std::vector<std::string>{"next"}));
  EXPECT_TRUE(s.rounds[1].executor_evidence.empty());
}

TEST(ApplyRound, FailingSubtasksAreRetriedThenGivenUp) {
  struct Case {
    const char* name;
    std::uint32_t max_retries;
    std::vector<bool> cut_offs;  // one failed attempt each
    bool given_up;
  };
  const Case cases[] = {
      {"three tries with two retries", 2, {false, false, false}, true},
      {"two tries with two retries", 2, {false, false}, false},
      {"no retries", 0, {false}, true},
      {"cut off twice", 5, {true, true}, true},
      {"cut off once", 5, {true, false}, false},
      {"cut off only the first time", 5, {false, true}, true},
  };
  for (const auto& c : cases) {
    LongTaskLimits limits{2.0, 10, 20, c.max_retries};
    LongTaskState s;
    std::uint32_t n = 0;
    for (bool cut : c.cut_offs) {
      auto audit = n == 0 ? std::optional<AuditVerdict>() : std::optional<AuditVerdict>(fail("bad"));
      s = apply_round(s, round_of(++n, subtask("st-r1"), audit, cut), limits);
    }
    EXPECT_EQ(s.failed_subtasks.size(), c.given_up ? 1u : 0u) << c.name;
    EXPECT_EQ(s.attempts.contains("st-r1"), !c.given_up) << c.name;
    if (!c.given_up) {
      EXPECT_EQ(s.attempts.at("st-r1"), c.cut_offs.size()) << c.name;
    }
    if (c.given_up) {
      const auto& f = s.failed_subtasks[0];
      EXPECT_EQ(f.round, n) << c.name;
      EXPECT_EQ(f.cut_off, c.cut_offs.back()) << c.name;
      EXPECT_EQ(f.handoff, "my report") << c.name;
      EXPECT_EQ(f.report, n == 1 ? std::string(kNoAuditVerdict) : std::string("bad")) << c.name;
      EXPECT_EQ(decide_next_step(s, limits).kind, NextStep::Kind::plan) << c.name;
    } else {
      EXPECT_EQ(decide_next_step(s, limits).kind, NextStep::Kind::retry) << c.name;
    }
    EXPECT_TRUE(s.verified.empty());
  }
}

TEST(GuardStepLimitedPass, DowngradesPassesWithoutEvidence) {
  const auto items = std::vector<VerifiedItem>{{0, "", "a", " e "}, {0, "", "b", "   "}};
  const auto guarded = guard_step_limited_pass(pass(items), true, 2);
  EXPECT_EQ(guarded.verdict, Verdict::fail);
  EXPECT_EQ(guarded.report, "Audit hit its step limit without evidence for every criterion;   all good  ");

  EXPECT_EQ(guard_step_limited_pass(pass(items), false, 2).verdict, Verdict::pass);  // not at the limit
  EXPECT_EQ(guard_step_limited_pass(pass(items), true, 1).verdict, Verdict::pass);
  EXPECT_EQ(guard_step_limited_pass(pass(items), true, 0).verdict, Verdict::pass);  // counted as one criterion
  EXPECT_EQ(guard_step_limited_pass(pass(), true, 0).verdict, Verdict::fail);
  EXPECT_EQ(guard_step_limited_pass(fail("x"), true, 2), fail("x"));
}

TEST(SelectExecutorEvidence, KeepsTheLastSixOfTheSelection) {
  std::vector<std::string> lines;
  for (int i = 1; i <= 9; ++i) lines.push_back("l" + std::to_string(i));
  EXPECT_EQ(select_executor_evidence(lines, {}, nullptr),
            (std::vector<std::string>{"l4", "l5", "l6", "l7", "l8", "l9"}));
  const SelectEvidenceLines odd = [](const std::vector<std::string>& in, const std::vector<std::string>& criteria) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < in.size(); i += 2) out.push_back(in[i]);
    out.push_back(criteria.at(0));
    return out;
  };
  lines.push_back("l10");
  lines.push_back("l11");
  EXPECT_EQ(select_executor_evidence(lines, {"note"}, odd),
            (std::vector<std::string>{"l3", "l5", "l7", "l9", "l11", "note"}));
}

TEST(RecordRoleModelCalls, LabelsAndKeepsTheNewest200) {
  LongTaskState s;
  agent::ExecutionCost none;
  record_role_model_calls(s, "c_1", 1, agent::CostComponent::long_task_manager, none);
  EXPECT_TRUE(s.model_calls.empty());

  agent::ExecutionCost cost;
  cost.execution_id = "sub";
  cost.model_calls = 3;
  for (int i = 0; i < 2; ++i) {  // the two newest of three calls were kept
    agent::ModelCallCost c;
    c.call_id = "old";
    c.model = "m" + std::to_string(i);
    cost.calls.push_back(c);
  }
  record_role_model_calls(s, "c_1", 4, agent::CostComponent::long_task_executor, cost);
  ASSERT_EQ(s.model_calls.size(), 2u);
  EXPECT_EQ(s.model_calls[0].call_id, "c_1:r4:sub#long_task_executor#1");
  EXPECT_EQ(s.model_calls[1].call_id, "c_1:r4:sub#long_task_executor#2");
  EXPECT_EQ(s.model_calls[1].parent_execution_id, "c_1:r4:sub");
  EXPECT_EQ(s.model_calls[1].component, agent::CostComponent::long_task_executor);
  EXPECT_EQ(s.model_calls[1].model, "m1");

  agent::ExecutionCost many;
  many.model_calls = 208;
  many.calls.resize(208);
  record_role_model_calls(s, "c_1", 5, agent::CostComponent::long_task_auditor, many);
  EXPECT_EQ(s.model_calls.size(), 200u);
  EXPECT_EQ(s.model_calls_truncated, 10u);
  EXPECT_EQ(s.model_calls.back().call_id, "c_1:r5:#long_task_auditor#207");
}

}  // namespace
}  // namespace cvn::chat
