#include "brain/workflow/chat_schedules.hpp"

#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "common/cron.hpp"
#include "common/record.hpp"

namespace cvn::workflow {
namespace {

constexpr std::int64_t kHour = 3'600'000;
// 2026-06-15 00:00 UTC: far from any daylight-saving change.
constexpr std::int64_t kJune = 1'781'481'600'000;

struct Orrin {
  std::vector<orrin::Schedule> schedules;
  std::map<std::string, OrrinTurnFacts> turns;
  std::map<std::string, bool> errands_open;
  ChatScheduleState state{schedules,
                          [this](std::string_view id) -> std::optional<OrrinTurnFacts> {
                            const auto it = turns.find(std::string(id));
                            if (it == turns.end()) return std::nullopt;
                            return it->second;
                          },
                          [this](std::string_view id) {
                            const auto it = errands_open.find(std::string(id));
                            return it != errands_open.end() && it->second;
                          }};
};

std::int64_t next_hour(std::int64_t after) {
  return *common::next_cron_time(*common::parse_cron_expression("0 * * * *"), after);
}

orrin::Schedule recurring(std::string id, std::string cron, std::optional<std::int64_t> next) {
  orrin::Schedule s;
  s.id = std::move(id);
  s.name = "Check the inbox";
  s.kind = "recurring";
  s.cron = std::move(cron);
  s.next_run_at = next;
  return s;
}

orrin::Schedule once(std::string id, std::int64_t at) {
  orrin::Schedule s;
  s.id = std::move(id);
  s.name = "Call back";
  s.kind = "once";
  s.at = at;
  s.next_run_at = at;
  return s;
}

TEST(ChatSchedules, NextRun) {
  const auto base = kJune + 10 * kHour + 5 * 60'000;
  EXPECT_EQ(schedule_next_run(once("a", base - 1), base), std::nullopt);
  EXPECT_EQ(schedule_next_run(once("a", base), base), std::nullopt);
  EXPECT_EQ(schedule_next_run(once("a", base + 1), base), base + 1);
  EXPECT_EQ(schedule_next_run(recurring("r", "0 12 31 2 *", std::nullopt), base), std::nullopt);
  EXPECT_EQ(schedule_next_run(recurring("r", "not cron", std::nullopt), base), std::nullopt);
  EXPECT_EQ(schedule_next_run(recurring("r", "0 * * * *", std::nullopt), base), next_hour(base));
}

TEST(ChatSchedules, AddFromTheRunningChatTurn) {
  Orrin o;
  o.turns = {{"t-chat", {"chat", "running"}}, {"t-done", {"chat", "succeeded"}}, {"t-other", {"errand", "running"}}};
  const auto request = [] {
    return ChatScheduleRequest{"Morning: news digest!", "Summarise the news", "recurring", std::nullopt,
                               "0 8 * * *", "chat", {}};
  };
  const std::string refused = "Schedules are made from the chat's running turn, so none was made.";
  for (const char* turn : {"t-done", "t-other", "t-missing"})
    EXPECT_EQ(add_chat_schedule(o.state, turn, request(), "/data/orrin", kJune), std::unexpected(refused)) << turn;

  const auto added = add_chat_schedule(o.state, "t-chat", request(), "/data/orrin", kJune);
  ASSERT_TRUE(added) << added.error();
  ASSERT_EQ(o.schedules.size(), 1u);
  const auto& s = o.schedules[0];
  EXPECT_EQ(added->id, s.id);
  EXPECT_EQ(s.id.rfind("sc_", 0), 0u);
  EXPECT_EQ(s.status, "active");
  EXPECT_EQ(s.created_at, kJune);
  EXPECT_EQ(s.next_run_at, schedule_next_run(s, kJune));
  EXPECT_EQ(s.folder, "/data/orrin/schedules/morning-news-digest-" + s.id.substr(3, 6));
  EXPECT_EQ(added->announcement.origin, "chat");
  EXPECT_EQ(added->announcement.subject, s.id);
  const auto written = write_record(s);
  EXPECT_FALSE(written.as_object().contains("at"));
  EXPECT_EQ(read_record<orrin::Schedule>(written).value().id, s.id);

  // 50 schedules not done are the limit; done ones do not count.
  for (int i = 0; i < 60; ++i) {
    auto extra = once("x" + std::to_string(i), kJune + kHour);
    if (i < 11) extra.status = "done";
    o.schedules.push_back(extra);
  }
  EXPECT_EQ(add_chat_schedule(o.state, "t-chat", request(), "/data/orrin", kJune),
            std::unexpected(std::string("There are already 50 schedules. Ask the person to remove one first.")));
  o.schedules.erase(o.schedules.end() - 1);
  EXPECT_TRUE(add_chat_schedule(o.state, "t-chat", request(), "/data/orrin", kJune));
}

TEST(ChatSchedules, DuePass) {
  const auto due = next_hour(kJune);  // a whole local hour
  struct Case {
    const char* what;
    std::function<void(Orrin&)> setup;
    std::int64_t now;
    bool hold;
    std::function<void(const Orrin&, const DueSchedulePass&)> check;
  };
  const Case cases[] = {
      {"a once schedule in the past is never due",
       [&](Orrin& o) {
         auto s = once("o", due - kHour);
         s.next_run_at.reset();
         o.schedules.push_back(s);
       },
       due, false,
       [](const Orrin& o, const DueSchedulePass& p) {
         EXPECT_TRUE(p.changed.empty());
         EXPECT_TRUE(o.schedules[0].runs.empty());
       }},
      {"a due once schedule runs and is done",
       [&](Orrin& o) { o.schedules.push_back(once("o", due)); }, due + 5000, false,
       [&](const Orrin& o, const DueSchedulePass& p) {
         const auto& s = o.schedules[0];
         EXPECT_EQ(s.status, "done");
         EXPECT_EQ(s.next_run_at, std::nullopt);
         ASSERT_EQ(s.runs.size(), 1u);
         EXPECT_EQ(s.runs[0].due_at, due);
         EXPECT_EQ(s.runs[0].late_ms, 5000u);
         ASSERT_EQ(p.errands.size(), 1u);
         EXPECT_EQ(s.runs[0].errand_id, p.errands[0].errand_id);
         EXPECT_EQ(p.errands[0].schedule_id, "o");
         EXPECT_FALSE(s.folder.empty());
         EXPECT_EQ(p.changed, std::vector<std::string>{"o"});
       }},
      {"held: a due once schedule stays due and unchanged",
       [&](Orrin& o) { o.schedules.push_back(once("o", due)); }, due + 5000, true,
       [&](const Orrin& o, const DueSchedulePass& p) {
         EXPECT_EQ(o.schedules[0].status, "active");
         EXPECT_EQ(o.schedules[0].next_run_at, due);
         EXPECT_TRUE(o.schedules[0].runs.empty());
         EXPECT_TRUE(p.changed.empty());
       }},
      {"held: a recurring schedule records a held skip",
       [&](Orrin& o) { o.schedules.push_back(recurring("r", "0 * * * *", due)); }, due + 5000, true,
       [&](const Orrin& o, const DueSchedulePass& p) {
         const auto& s = o.schedules[0];
         ASSERT_EQ(s.runs.size(), 1u);
         EXPECT_EQ(s.runs[0].status, "skipped");
         EXPECT_TRUE(s.runs[0].held);
         EXPECT_EQ(s.skip_streak, 0u);
         EXPECT_EQ(s.next_run_at, due + kHour);
         EXPECT_TRUE(p.records.empty());
         EXPECT_TRUE(p.errands.empty());
       }},
      {"three hours late at an hourly cron runs once for the latest hour",
       [&](Orrin& o) { o.schedules.push_back(recurring("r", "0 * * * *", due)); }, due + 3 * kHour + 600'000, false,
       [&](const Orrin& o, const DueSchedulePass& p) {
         const auto& s = o.schedules[0];
         ASSERT_EQ(s.runs.size(), 1u);
         EXPECT_EQ(s.runs[0].due_at, due + 3 * kHour);
         EXPECT_EQ(s.runs[0].skipped_before, 3u);
         EXPECT_EQ(s.runs[0].late_ms, 600'000u);
         EXPECT_EQ(s.next_run_at, due + 4 * kHour);
         EXPECT_EQ(p.errands.size(), 1u);
       }},
      {"denser than hourly counts nothing passed over",
       [&](Orrin& o) { o.schedules.push_back(recurring("r", "*/10 * * * *", due)); }, due + kHour + 1000, false,
       [&](const Orrin& o, const DueSchedulePass&) {
         EXPECT_EQ(o.schedules[0].runs[0].skipped_before, 0u);
         EXPECT_EQ(o.schedules[0].runs[0].due_at, due + kHour);
       }},
      {"an edited cron brings the next time forward",
       [&](Orrin& o) { o.schedules.push_back(recurring("r", "0 * * * *", due + 24 * kHour)); }, due - 1000, false,
       [&](const Orrin& o, const DueSchedulePass& p) {
         EXPECT_EQ(o.schedules[0].next_run_at, due);
         EXPECT_EQ(p.changed, std::vector<std::string>{"r"});
       }},
      {"a cron matching nothing has no next time",
       [&](Orrin& o) { o.schedules.push_back(recurring("r", "0 12 31 2 *", due)); }, due + 1000, false,
       [&](const Orrin& o, const DueSchedulePass& p) {
         EXPECT_EQ(o.schedules[0].next_run_at, std::nullopt);
         EXPECT_EQ(o.schedules[0].runs.size(), 1u);
         EXPECT_EQ(p.errands.size(), 1u);
       }},
      {"a watching schedule gets only its run record",
       [&](Orrin& o) {
         auto s = recurring("r", "0 * * * *", due);
         s.watch = boost::json::object{{"url", "x"}};
         o.schedules.push_back(s);
       },
       due, false,
       [&](const Orrin& o, const DueSchedulePass& p) {
         EXPECT_EQ(o.schedules[0].runs.size(), 1u);
         EXPECT_EQ(o.schedules[0].runs[0].errand_id, std::nullopt);
         EXPECT_TRUE(p.errands.empty());
       }},
      {"the history keeps the 20 newest runs",
       [&](Orrin& o) {
         auto s = recurring("r", "0 * * * *", due);
         for (int i = 0; i < 20; ++i) s.runs.push_back(orrin::ScheduleRun{.id = "old" + std::to_string(i), .status = "done"});
         o.schedules.push_back(s);
       },
       due, false,
       [&](const Orrin& o, const DueSchedulePass&) {
         const auto& runs = o.schedules[0].runs;
         ASSERT_EQ(runs.size(), 20u);
         EXPECT_EQ(runs.front().id, "old1");
         EXPECT_EQ(runs.back().status, "running");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Orrin o;
    c.setup(o);
    const auto pass = run_due_schedules(o.state, c.now, c.hold, "/data/orrin");
    c.check(o, pass);
  }
}

TEST(ChatSchedules, BusySchedulesSkipAndNoteTheFirstSkipOnly) {
  const auto due = next_hour(kJune);
  Orrin o;
  auto s = recurring("r", "0 * * * *", due);
  s.runs.push_back(orrin::ScheduleRun{.id = "sr_1", .status = "running", .errand_id = "er_1"});
  o.schedules.push_back(s);
  o.errands_open["er_1"] = true;

  std::vector<std::size_t> records;
  for (int pass = 0; pass < 3; ++pass) {
    const auto p = run_due_schedules(o.state, due + pass * kHour, false, "/data/orrin");
    records.push_back(p.records.size());
    if (!p.records.empty()) {
      EXPECT_EQ(p.records[0].code, "schedule_skipped");
      EXPECT_EQ(p.records[0].subject, "r");
    }
  }
  EXPECT_EQ(records, (std::vector<std::size_t>{1, 0, 0}));
  EXPECT_EQ(o.schedules[0].skip_streak, 3u);
  EXPECT_EQ(o.schedules[0].runs.back().status, "skipped");
  EXPECT_FALSE(o.schedules[0].runs.back().held);

  // Once the errand is over the schedule runs again and the streak ends.
  o.errands_open["er_1"] = false;
  const auto p = run_due_schedules(o.state, due + 3 * kHour, false, "/data/orrin");
  EXPECT_EQ(p.errands.size(), 1u);
  EXPECT_EQ(o.schedules[0].skip_streak, 0u);

  // A run still checking keeps it busy whatever its errand.
  o.schedules[0].runs.back().status = "checking";
  EXPECT_TRUE(run_due_schedules(o.state, due + 4 * kHour, false, "/data/orrin").errands.empty());
}

TEST(ChatSchedules, FolderNames) {
  EXPECT_EQ(orrin::make_errand_folder_name("  Weekly -- Report!  ", "sc_abcdef12"), "weekly-report-abcdef");
  EXPECT_EQ(orrin::make_errand_folder_name("", "sc_abcdef12"), "errand-abcdef");
  EXPECT_EQ(orrin::make_errand_folder_name("../..", "sc_abcdef12"), "errand-abcdef");
  EXPECT_EQ(orrin::make_errand_folder_name(std::string(50, 'a'), "sc_1"), std::string(40, 'a') + "-1");
}

}  // namespace
}  // namespace cvn::workflow
