#include "brain/workflow/graph_schedules.hpp"

#include <gtest/gtest.h>

#include "brain/workflow/graph_run_test_util.hpp"
#include "common/json.hpp"

namespace cvn::workflow {
namespace {

namespace bj = boost::json;
using cvn::test::J;

std::string signature_of(std::string_view params) {
  const auto spec = parse_schedule_params(J(params));
  return spec ? schedule_signature(*spec) : "none";
}

TEST(ScheduleParams, Readings) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"everyMinutes": 5})", "none"},
      {R"({"enabled": false, "everyMinutes": 5})", "none"},
      {R"({"enabled": 0, "everyMinutes": 5})", "none"},
      {R"({"enabled": "false", "everyMinutes": 5})", "i:5"},
      {R"({"enabled": true, "everyMinutes": 2.5})", "i:3"},
      {R"({"enabled": true, "everyMinutes": 1.4})", "i:1"},
      {R"({"enabled": true, "everyMinutes": 0})", "i:1"},
      {R"({"enabled": true, "everyMinutes": -5})", "i:1"},
      {R"({"enabled": true, "everyMinutes": "abc"})", "i:1"},
      {R"({"enabled": true})", "i:1"},
      {R"({"enabled": true, "everyMinutes": "10"})", "i:10"},
      {R"({"enabled": true, "everyMinutes": " 1.5 "})", "i:2"},
      {R"({"enabled": true, "everyMinutes": 1e300})", "i:9000000000000000000"},
      {R"({"enabled": true, "everyMinutes": "Infinity"})", "i:307445734561825"},
      {R"({"enabled": true, "everyMinutes": "-Infinity"})", "i:1"},
      {R"({"enabled": true, "mode": "Cron", "cron": "*/5 * * * *"})", "i:1"},
      {R"({"enabled": true, "mode": "cron", "cron": "  */5 * * * * "})", "c:*/5 * * * *"},
      {R"({"enabled": true, "mode": "cron", "cron": "61 * * * *", "everyMinutes": 5})", "none"},
      {R"({"enabled": true, "mode": "cron"})", "none"},
      {R"({"enabled": true, "mode": " cron", "everyMinutes": 7})", "i:7"},
      {R"("not an object")", "none"},
  };
  for (const auto& [params, want] : cases) EXPECT_EQ(signature_of(params), want) << params;
}

std::string rhythm(std::string_view company) {
  std::string out;
  for (const auto& [name, cron] : company_rhythm_crons(bj::object{{"company", J(company)}}))
    out += (out.empty() ? "" : "; ") + name + "=" + cron;
  return out;
}

TEST(CompanyRhythm, CronTexts) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"morningEnabled": true, "morningTime": "7:05"})", "morning=5 7 * * *"},
      {R"({"morningEnabled": true, "morningTime": " +07 : 05 "})", "morning=5 7 * * *"},
      {R"({"morningEnabled": true, "morningTime": "24:00"})", ""},
      {R"({"morningEnabled": true, "morningTime": "7.30"})", ""},
      {R"({"morningEnabled": true, "morningTime": 7})", ""},
      {R"({"morningEnabled": true, "morningTime": "7:60"})", ""},
      {R"({"morningEnabled": true, "morningTime": "+:30"})", ""},
      {R"({"morningEnabled": "true", "morningTime": "7:05"})", ""},
      {R"({"eodEnabled": true, "eodTime": "17:30", "morningTime": "8:00"})", "eod=30 17 * * *"},
      {R"({"weeklyEnabled": true, "weeklyDay": 7, "weeklyTime": "18:00"})", "weekly=0 18 * * 0"},
      {R"({"weeklyEnabled": true, "weeklyDay": 0, "weeklyTime": "18:00"})", ""},
      {R"({"weeklyEnabled": true, "weeklyDay": 8, "weeklyTime": "18:00"})", ""},
      {R"({"weeklyEnabled": true, "weeklyTime": "18:00"})", "weekly=0 18 * * 1"},
      {R"({"weeklyEnabled": true, "weeklyDay": -3, "weeklyTime": "18:00"})", "weekly=0 18 * * 1"},
      {R"({"weeklyEnabled": true, "weeklyDay": 2.5, "weeklyTime": "18:00"})", "weekly=0 18 * * 1"},
      {R"({"weeklyEnabled": true, "weeklyDay": "5", "weeklyTime": "18:00"})", "weekly=0 18 * * 1"},
      {R"({"morningEnabled": true, "morningTime": "6:00", "eodEnabled": true, "eodTime": "18:00",
          "weeklyEnabled": true, "weeklyDay": 5, "weeklyTime": "16:00"})",
       "morning=0 6 * * *; eod=0 18 * * *; weekly=0 16 * * 5"},
  };
  for (const auto& [company, want] : cases) EXPECT_EQ(rhythm(company), want) << company;
}

struct ScheduleSyncTest : ::testing::Test, test::GraphRunFixture {
  ScheduleSyncTest() {
    // Long timings: these tests look at the table, not at firings.
    auto& table = brain->state<ScheduleTaskTable>();
    std::lock_guard lock(table.mutex);
    table.settings.minute = std::chrono::hours(1);
  }
  ~ScheduleSyncTest() override {
    auto& table = brain->state<ScheduleTaskTable>();
    std::lock_guard lock(table.mutex);
    for (auto& [key, running] : table.tasks) running.token.cancel();
  }

  // key=signature of every running task.
  std::map<std::string, std::string> running() {
    auto& table = brain->state<ScheduleTaskTable>();
    std::lock_guard lock(table.mutex);
    std::map<std::string, std::string> out;
    for (const auto& [key, r] : table.tasks) out[key] = r.signature;
    return out;
  }
  rt::CancelToken token_of(const std::string& key) {
    auto& table = brain->state<ScheduleTaskTable>();
    std::lock_guard lock(table.mutex);
    return table.tasks.at(key).token;
  }
  void sync() { sync_graph_schedules(*brain); }
};

constexpr std::string_view kGraphs = R"([
  {"id": "g1", "name": "Two", "nodes": [
    {"id": "a", "type": "trigger.schedule", "title": "Every 5", "params": {"enabled": true, "everyMinutes": 5}},
    {"id": "b", "type": "trigger.schedule", "params": {"enabled": true, "mode": "cron", "cron": "0 9 * * 1"}},
    {"id": "c", "type": "trigger.schedule", "params": {"enabled": true, "mode": "Cron"}},
    {"id": "d", "type": "trigger.schedule", "params": {"everyMinutes": 5}},
    {"id": "e", "type": "trigger.schedule", "params": {"enabled": "false"}},
    {"id": "f", "type": "Trigger.schedule", "params": {"enabled": true}},
    {"id": "g", "type": "trigger.schedule", "disabled": true, "params": {"enabled": true}}]},
  {"id": "g2", "disabled": true, "nodes": [
    {"id": "a", "type": "trigger.schedule", "params": {"enabled": true}}]},
  {"id": 7, "nodes": [{"type": "trigger.schedule", "params": {"enabled": true, "everyMinutes": 2}}]},
  {"id": "g3", "nodes": {"a": 1}}
])";

TEST_F(ScheduleSyncTest, OneTaskPerWantedSchedule) {
  save_graphs(kGraphs);
  set_setting("company", J(R"({"morningEnabled": true, "morningTime": "7:05"})"));
  sync();
  const std::map<std::string, std::string> want = {
      {"g1:a", "i:5"},          {"g1:b", "c:0 9 * * 1"}, {"g1:c", "i:1"}, {"g1:e", "i:1"},
      {"7:undefined", "i:2"}, {"company:morning", "c:5 7 * * *"},
  };
  EXPECT_EQ(running(), want);
}

TEST_F(ScheduleSyncTest, ChangesReplaceOnlyWhatChanged) {
  save_graphs(kGraphs);
  sync();
  const auto a = token_of("g1:a");
  const auto b = token_of("g1:b");
  const auto c = token_of("g1:c");

  // A new title and name keep the task; a new interval replaces it; a
  // disabled node loses it.
  auto graphs = J(kGraphs).as_array();
  auto& nodes = graphs[0].as_object()["nodes"].as_array();
  graphs[0].as_object()["name"] = "Renamed";
  nodes[0].as_object()["title"] = "Renamed";
  nodes[1].as_object()["params"].as_object()["everyMinutes"] = 9;  // cron mode: not part of the timing
  nodes[2].as_object()["params"].as_object()["everyMinutes"] = 4;
  nodes[4].as_object()["disabled"] = true;
  save_graphs(json::dump(graphs));
  sync();
  EXPECT_EQ(token_of("g1:a"), a);
  EXPECT_EQ(token_of("g1:b"), b);
  EXPECT_FALSE(a.is_cancelled());
  EXPECT_TRUE(c.is_cancelled());
  EXPECT_NE(token_of("g1:c"), c);
  EXPECT_EQ(running().at("g1:c"), "i:4");
  EXPECT_FALSE(running().contains("g1:e"));

  // Disabling the graph stops all of its tasks; clearing it starts fresh ones.
  graphs[0].as_object()["disabled"] = true;
  save_graphs(json::dump(graphs));
  sync();
  EXPECT_TRUE(a.is_cancelled());
  EXPECT_FALSE(running().contains("g1:a"));
  graphs[0].as_object()["disabled"] = false;
  save_graphs(json::dump(graphs));
  sync();
  EXPECT_NE(token_of("g1:a"), a);

  // Rhythm settings come and go the same way.
  set_setting("company", J(R"({"weeklyEnabled": true, "weeklyDay": 7, "weeklyTime": "18:00"})"));
  sync();
  EXPECT_EQ(running().at("company:weekly"), "c:0 18 * * 0");
  const auto weekly = token_of("company:weekly");
  set_setting("company", J(R"({"weeklyEnabled": true, "weeklyDay": 8, "weeklyTime": "18:00"})"));
  sync();
  EXPECT_TRUE(weekly.is_cancelled());
  EXPECT_FALSE(running().contains("company:weekly"));

  save_graphs("{}");
  sync();
  EXPECT_TRUE(running().empty());
}

}  // namespace
}  // namespace cvn::workflow
