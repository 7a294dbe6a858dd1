#include "brain/workflow/schedule_firing.hpp"

#include <gtest/gtest.h>

#include "brain/company/review_hooks.hpp"
#include "brain/hook_slot.hpp"
#include "brain/workflow/graph_run_test_util.hpp"
#include "brain/workflow/graph_schedules.hpp"
#include "brain/workflow/run_admission.hpp"
#include "common/json.hpp"
#include "rt/spawn.hpp"

namespace cvn::workflow {
namespace {

namespace bj = boost::json;
using namespace std::chrono_literals;
using cvn::test::J;

constexpr std::string_view kGraph = R"([{"id": "g1", "name": "Nightly", "nodes": [
    {"id": "t", "type": "trigger.schedule", "params": {"enabled": true}},
    {"id": "v", "type": "test.value", "params": {"value": {"done": true}}}],
  "edges": [{"from": "t", "to": "v"}]}])";

struct FiringTest : ::testing::Test, test::GraphRunFixture {
  ScheduleTimerSettings settings;

  FiringTest() {
    save_graphs(kGraph);
    settings.admission_wait = 5ms;
  }

  void fire(std::string owner, std::string target) {
    ScheduleEntry entry{owner + ":" + target, owner, target, IntervalSchedule{1}};
    cvn::test::run_sync(runtime, fire_schedule(*brain, std::move(entry), settings));
  }
  std::vector<std::string> notices() { return page("info"); }
  static std::string notice(std::string_view text) {
    return json::dump(bj::object{{"type", "info"}, {"level", "notice"}, {"text", text}});
  }
  // Holds the graph as running until released.
  std::string hold() {
    auto start = try_start_workflow_run(*brain, "held-run", graph("g1"), "manual", false);
    if (!start) throw std::runtime_error(start.error());
    return start->run_id;
  }
};

TEST_F(FiringTest, RunsTheGraphFromItsScheduleNode) {
  fire("g1", "t");
  const auto record = last_record("g1");
  EXPECT_EQ(record.at("source"), "schedule");
  EXPECT_EQ(step_ids(record), (std::vector<std::string>{"t", "v"}));
  EXPECT_TRUE(notices().empty());
}

TEST_F(FiringTest, WaitsForABusyGraphThenRuns) {
  const auto held = hold();
  settings.admission_tries = 100'000;  // bounded by the release below
  std::promise<void> done;
  auto finished = done.get_future();
  rt::spawn(runtime, [&]() -> boost::asio::awaitable<void> {
    ScheduleEntry entry{"g1:t", "g1", "t", IntervalSchedule{1}};
    auto firing = fire_schedule(*brain, std::move(entry), settings);
    co_await std::move(firing);
    done.set_value();
  });
  EXPECT_EQ(finished.wait_for(100ms), std::future_status::timeout);  // still waiting for admission
  unregister_workflow_run(*brain, held);
  ASSERT_EQ(finished.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(last_record("g1").at("source"), "schedule");
  EXPECT_TRUE(notices().empty());
}

TEST_F(FiringTest, SkipsWhenTheGraphStaysBusy) {
  hold();
  settings.admission_tries = 3;
  fire("g1", "t");
  EXPECT_EQ(notices(), std::vector{notice("A scheduled workflow was skipped — something else was still running.")});
  EXPECT_TRUE(read_workflow_runs(*brain, "g1").empty());
}

TEST_F(FiringTest, DeletedGraph) {
  save_graphs("[]");
  fire("g1", "t");
  EXPECT_EQ(notices(), std::vector{notice("That workflow no longer exists.")});
}

TEST_F(FiringTest, CompanyReviews) {
  const auto reviews = [&](bj::object result, bool fails = false) {
    const auto answer = [result, fails](brain::Brain&) -> boost::asio::awaitable<Result<bj::object>> {
      if (fails) co_return std::unexpected(std::string("the model is offline"));
      co_return result;
    };
    brain::replace_hook_slot(*brain, company::CompanyReviewHooks{answer, answer, answer});
  };
  const struct {
    const char* kind;
    const char* result;
    bool fails;
    const char* text;
  } cases[] = {
      {"morning", R"({"plan": {"conciseSummary": "Ship the beta."}})", false, "Morning review is ready: Ship the beta."},
      {"morning", R"({"plan": {"conciseSummary": 3}})", false, "Morning review is ready: see the Zovavod EV page"},
      {"morning", R"({})", false, "Morning review is ready: see the Zovavod EV page"},
      {"eod", R"({"review": {"facts": {"completedWork": [1, 2], "unfinishedFocus": [1]}}})", false,
       "End-of-day review is ready: 2 completed, 1 left in focus. Close the day when you have read it."},
      {"eod", R"({"review": {"facts": {"completedWork": "x"}}})", false,
       "End-of-day review is ready: 0 completed, 0 left in focus. Close the day when you have read it."},
      {"weekly", R"({"review": {"facts": {"completedWork": [1, 2, 3]}}})", false,
       "Weekly review is ready: 3 completed this week, 0 decision(s) waiting."},
      {"weekly", R"({})", true, "A scheduled Zovavod EV review did not run: the model is offline"},
      {"monthly", R"({})", false, "A scheduled Zovavod EV review did not run: unknown rhythm timer monthly"},
  };
  for (const auto& c : cases) {
    sink->clear();
    reviews(J(c.result).as_object(), c.fails);
    fire("company", c.kind);
    EXPECT_EQ(notices(), std::vector{notice(c.text)}) << c.kind << " " << c.result;
  }
}

TEST_F(FiringTest, CompanyReviewsNotBuilt) {
  fire("company", "morning");
  EXPECT_EQ(notices(), std::vector{notice(
                           "A scheduled Zovavod EV review did not run: Company reviews are not available in this build.")});
}

TEST_F(FiringTest, AGraphCalledCompanyIsACompanyTimer) {
  const auto wanted = wanted_schedules(
      J(R"([{"id": "company", "nodes": [{"id": "n", "type": "trigger.schedule", "params": {"enabled": true}}]}])"),
      bj::object{});
  ASSERT_EQ(wanted.size(), 1u);
  const auto& entry = wanted.begin()->second;
  cvn::test::run_sync(runtime, fire_schedule(*brain, entry, settings));
  EXPECT_EQ(notices(), std::vector{notice("A scheduled Zovavod EV review did not run: unknown rhythm timer n")});
}

TEST_F(FiringTest, ScheduledTaskFiresThroughTheSync) {
  {
    auto& table = brain->state<ScheduleTaskTable>();
    std::lock_guard lock(table.mutex);
    table.settings.minute = 20ms;
  }
  sync_graph_schedules(*brain);
  ASSERT_TRUE(cvn::test::eventually([&] { return read_workflow_runs(*brain, "g1").size() >= 2; }));
  save_graphs("[]");
  sync_graph_schedules(*brain);
  auto& table = brain->state<ScheduleTaskTable>();
  std::lock_guard lock(table.mutex);
  EXPECT_TRUE(table.tasks.empty());
}

}  // namespace
}  // namespace cvn::workflow
