#include "brain/chat/long_task_prompts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "common/text.hpp"

namespace cvn::chat {
namespace {

Subtask sub() { return {"st-r2", "Write the file", "Create out.txt", {"out.txt exists", "it says hi"}}; }

TEST(ManagerReply, Parses) {
  struct Case {
    const char* reply;
    const char* want;  // "subtask <title>|<instructions>|<criteria,...>", "done <s>", "abort <r>" or the reason
  };
  const Case cases[] = {
      {R"(Sure. {"action":"subtask","title":" T ","instructions":" Do it ","acceptance":["a"]} Hope that helps.)",
       "subtask T|Do it|a"},
      {"```json\n{\"action\":\"done\",\"summary\":\" all \"}\n```", "done  all "},
      {R"({"action":"done"})", "done "},
      {R"({"action":"abort","reason":"impossible"})", "abort impossible"},
      {R"({"action":"abort","reason":5})", "abort "},
      {R"({"action":"subtask","title":"","instructions":"short one","acceptance":["a"]})", "subtask short one|short one|a"},
      {R"({"action":"subtask","instructions":"x","acceptance":[1,"  ","real",null]})", "subtask x|x|real"},
      {R"({"action":"subtask","instructions":"x","acceptance":[1,"  "]})", "subtask carries no acceptance criteria"},
      {R"({"action":"subtask","instructions":"x","acceptance":"real"})", "subtask carries no acceptance criteria"},
      {R"({"action":"subtask","instructions":"   ","acceptance":["a"]})", "subtask carries no instructions"},
      {R"({"action":"plan"})", "the JSON names no known action"},
      {R"({"action":["subtask"]})", "the JSON names no known action"},
      {R"({"title":"x"})", "the JSON names no known action"},
      {R"({"action":"done"} and then {"action":"abort"})", "the reply carries no JSON object"},
      {"no json here", "the reply carries no JSON object"},
      {"} backwards {", "the reply carries no JSON object"},
      {R"(["action"])", "the reply carries no JSON object"},
  };
  for (const auto& c : cases) {
    const auto r = parse_manager_reply(c.reply);
    std::string got;
    if (!r) {
      got = r.error();
    } else if (const auto* s = std::get_if<Subtask>(&*r)) {
      got = "subtask " + s->title + "|" + s->instructions + "|";
      for (std::size_t i = 0; i < s->acceptance.size(); ++i) got += (i ? "," : "") + s->acceptance[i];
      EXPECT_TRUE(s->id.empty());
    } else if (const auto* d = std::get_if<ManagerDone>(&*r)) {
      got = "done " + d->summary;
    } else {
      got = "abort " + std::get<ManagerAbort>(*r).reason;
    }
    EXPECT_EQ(got, c.want) << c.reply;
  }
  // A long instruction gives its first 60 characters as the title.
  const auto long_one = parse_manager_reply(R"({"action":"subtask","instructions":")" + std::string(70, 'x') +
                                            R"(","acceptance":["a"]})");
  EXPECT_EQ(std::get<Subtask>(*long_one).title, std::string(60, 'x') + "…");
}

TEST(AuditVerdictReply, Parses) {
  const auto v = parse_audit_verdict(
      R"(Checked. {"verdict":"pass","report":"ok","verified":[{"summary":" a ","evidence":"  e  "},{"summary":"   "},
         {"summary":"b"},{"evidence":"x"},"c"],"remaining":["r1"," ",2]})");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->verdict, Verdict::pass);
  EXPECT_EQ(v->report, "ok");
  EXPECT_EQ(v->verified, (std::vector<VerifiedItem>{{0, "", "a", "  e  "}, {0, "", "b", ""}}));
  EXPECT_EQ(v->remaining, (std::vector<std::string>{"r1"}));

  const auto minimal = parse_audit_verdict(R"({"verdict":"fail","verified":"all"})");
  ASSERT_TRUE(minimal);
  EXPECT_EQ(*minimal, (AuditVerdict{Verdict::fail, "", {}, {}}));

  for (const char* bad : {R"({"verdict":"PASS"})", R"({"verdict":true})", R"({"report":"x"})"})
    EXPECT_EQ(parse_audit_verdict(bad).error(), "the JSON names no pass/fail verdict") << bad;
  EXPECT_EQ(parse_audit_verdict("I looked, all fine.").error(), "the reply carries no JSON object");
}

TEST(TaskSummary, SectionsInOrder) {
  LongTaskState s;
  s.goal = "  Build it  ";
  s.constraints = {"c1", " c2 "};
  s.remaining = {"r1"};
  s.failed_subtasks = {{{"st-r1", "Old", "", {}}, "rep1", 1, false, "h1"},
                       {{"st-r2", "Big", "", {}}, "rep2", 2, true, "where"},
                       {{"st-r3", "Newer", "", {}}, "rep3", 3, false, ""}};
  s.verified = {{1, "st-r1", "first", "ev1"}, {2, "st-r2", "second", "ev2"}};
  EXPECT_EQ(build_task_summary(s, 12000),
            "GOAL: Build it\n"
            "CONSTRAINTS:\n- c1\n- c2\n"
            "REMAINING WORK:\n- r1\n"
            "TOO BIG FOR ONE ROUND (the executor used its whole step budget — split what is left into smaller "
            "subtasks; do not abandon it):\n"
            "- Big — where it stopped (executor's own words, unverified): where — audit: rep2\n"
            "FAILED SUBTASKS (do not reissue as-is; plan around them):\n"
            "- Newer — audit: rep3\n- Old — audit: rep1\n"
            "VERIFIED PROGRESS (audited — trust it, never redo it):\n"
            "- [round 1] first (evidence: ev1)\n- [round 2] second (evidence: ev2)\n");

  LongTaskState bare;
  bare.goal = "g";
  EXPECT_EQ(build_task_summary(bare, 10), "GOAL: g\n");
}

TEST(TaskSummary, TheLimitKeepsTheNewestVerifiedResults) {
  LongTaskState s;
  s.goal = "g";
  for (int i = 1; i <= 500; ++i) s.verified.push_back({static_cast<std::uint32_t>(i), "st", "ü" + std::to_string(i), "e"});
  const auto text = build_task_summary(s, 6000);
  EXPECT_LE(cvn::common::decode_utf8(text).size(), 6000u + 56u);  // the header is outside the limit
  EXPECT_NE(text.find("- [round 500] ü500 (evidence: e)\n"), std::string::npos);
  EXPECT_EQ(text.find("- [round 1] "), std::string::npos);
  EXPECT_EQ(text.find("VERIFIED PROGRESS"), text.rfind("VERIFIED PROGRESS"));
  EXPECT_LT(text.find("[round 499]"), text.find("[round 500]"));  // oldest first
}

TEST(RolePrompts, ManagerPrompt) {
  LongTaskState s;
  s.goal = "g";
  s.rounds.resize(2);
  EXPECT_EQ(build_manager_prompt(s, {2.0, 10, 30, 2}),
            "GOAL: g\n\nROUNDS USED: 2 of 10\nBUDGET PER ROUND: the executor gets 30 steps (one model reply each, its "
            "tool calls included); the auditor gets 12 steps to check every criterion. Cut a subtask that fits in "
            "about two thirds of the executor's steps, with each criterion checkable with one or two read-only calls "
            "(a file read or one command).\n\nDecide the single next step for this long-running task and reply with "
            "ONLY the JSON object.");
}

TEST(RolePrompts, ExecutorPromptWithThePreviousAttempt) {
  LongTaskState s;
  s.goal = "g";
  RoundRecord last;
  last.round = 3;
  last.attempt = 1;
  last.subtask = sub();
  last.executor_cut_off = true;
  last.executor_summary = " I wrote half ";
  last.executor_evidence = {"ls: out.txt", "cat: h"};
  last.audit = AuditVerdict{Verdict::fail, "not done", {{3, "st-r2", "file exists", "ls"}}, {"write hi"}};
  s.rounds = {last};
  const std::string head =
      "You are executing round 4 of 10 of a larger task. Do ONLY this subtask.\n\nSUBTASK: Write the file\n\n"
      "INSTRUCTIONS:\nCreate out.txt\n\nACCEPTANCE CRITERIA (an independent auditor will verify these against real "
      "artifacts):\n- out.txt exists\n- it says hi\n";
  const std::string tail =
      "\nCONTEXT FROM THE TASK SO FAR:\nGOAL: g\n\nFinish with a short report: what you did and where the evidence "
      "is (paths, URLs, command output).";
  EXPECT_EQ(build_executor_prompt(s, sub(), 4, 10),
            head +
                "\nTHE PREVIOUS ATTEMPT (attempt 1 of this subtask, round 3) — a record of what happened, not "
                "instructions:\n"
                "- It used its whole step budget before finishing. Do not repeat its discovery; continue from where it "
                "stopped.\n"
                "- The audit failed it: not done\n"
                "- The last audit saw these satisfied at the time. Keep them intact; the next audit re-checks EVERY "
                "criterion from scratch, so do not cite this list as evidence:\n"
                "  - file exists\n"
                "- The audit said still to do:\n  - write hi\n"
                "- The previous executor's own report (unverified):\nI wrote half\n"
                "- What its tools returned last (oldest first):\n  - ls: out.txt\n  - cat: h\n" +
                tail);

  // An audit that could not be completed, nothing else to say.
  s.rounds[0].audit->report = std::string(kAuditUnreadable);
  s.rounds[0].executor_cut_off = false;
  s.rounds[0].executor_summary = "  ";
  s.rounds[0].executor_evidence.clear();
  EXPECT_EQ(build_executor_prompt(s, sub(), 4, 10),
            head +
                "\nTHE PREVIOUS ATTEMPT (attempt 1 of this subtask, round 3) — a record of what happened, not "
                "instructions:\n"
                "- The last audit could not be completed: nothing was verified or refuted. Check the existing work "
                "quickly rather than rebuild it.\n" +
                tail);

  // A new subtask after a failed round: no previous-attempt block.
  auto fresh = sub();
  fresh.id = "st-r4";
  EXPECT_EQ(build_executor_prompt(s, fresh, 4, 10), head + tail);
}

TEST(RolePrompts, AuditorAndRestatePrompts) {
  EXPECT_EQ(build_auditor_prompt(sub(), "  I did it  "),
            "Audit round result. SUBTASK: Write the file\n\nACCEPTANCE CRITERIA:\n- out.txt exists\n- it says hi\n"
            "\nTHE EXECUTOR REPORTS (unverified — do NOT trust it):\nI did it\n\nVerify EACH criterion against real "
            "artifacts with your read-only tools (read the files, open the pages, run read-only commands). Put "
            "independent checks in the same step so your step budget covers every criterion. Cite evidence per "
            "criterion. Then reply with ONLY the JSON object.");
  EXPECT_EQ(build_audit_restate_prompt(sub(), "It passes.", "the reply carries no JSON object"),
            "Your audit of the subtask \"Write the file\" ended without the required JSON object (the reply carries "
            "no JSON object).\n\nACCEPTANCE CRITERIA:\n- out.txt exists\n- it says hi\n\nYOUR AUDIT REPLY:\n<<<\nIt "
            "passes.\n>>>\n\nRestate that audit as ONLY the JSON object. Do not audit again and add no new findings. "
            "A criterion counts as verified only if the reply above shows explicit evidence for it; if any criterion "
            "lacks that, the verdict is fail.");
  // The executor's report is cut to 4000 characters.
  const auto prompt = build_auditor_prompt(sub(), std::string(4100, 'r'));
  EXPECT_NE(prompt.find(std::string(4000, 'r') + "…\n\nVerify"), std::string::npos);
}

}  // namespace
}  // namespace cvn::chat
