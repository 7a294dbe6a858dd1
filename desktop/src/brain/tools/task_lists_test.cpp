#include "brain/tools/task_lists.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "brain/agent/turn_follow_ups.hpp"
#include "brain/tools/dispatcher_test_util.hpp"
#include "common/json.hpp"

namespace cvn::tools {
namespace {

using cvn::test::eventually;
using cvn::test::J;
using test::DispatchFixture;

using TaskTools = DispatchFixture;

TEST_F(TaskTools, AddListCompleteDelete) {
  EXPECT_EQ(text("get_tasks"), "The task list is empty.");
  EXPECT_EQ(text("add_task", R"({"text":"  buy milk \n"})"), "Added task (tloyw3v28): buy milk");
  EXPECT_EQ(text("add_task", R"({"text":"   "})"), "Cannot add an empty task.");
  EXPECT_EQ(text("add_task", R"({"text":false})"), "Cannot add an empty task.");
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(text("add_task", R"({"text":"call Ann"})"), "Added task (tloyw3v29): call Ann");
  EXPECT_EQ(json::dump(stored("tasks")),
            R"([{"id":"tloyw3v28","text":"buy milk","done":false,"createdAt":1700000000000},)"
            R"({"id":"tloyw3v29","text":"call Ann","done":false,"createdAt":1700000000001}])");

  EXPECT_EQ(text("complete_task", R"({"id":"tloyw3v29"})"), "Marked done: call Ann");
  EXPECT_EQ(text("complete_task", R"({"id":"tloyw3v29"})"), "Marked done: call Ann");  // already done: again
  EXPECT_EQ(text("get_tasks"), "[ ] (tloyw3v28) buy milk\n[x] (tloyw3v29) call Ann");
  EXPECT_EQ(text("complete_task", R"({"id":"TLOYW3V28"})"), "No task with id TLOYW3V28.");
  EXPECT_EQ(text("delete_task", "{}"), "No task with id .");
  EXPECT_EQ(text("delete_task", R"({"id":"tloyw3v28"})"), "Deleted: buy milk");
  EXPECT_EQ(text("get_tasks"), "[x] (tloyw3v29) call Ann");
  EXPECT_EQ(text("delete_task", R"({"id":"tloyw3v29"})"), "Deleted: call Ann");
  EXPECT_EQ(text("delete_task", R"({"id":"tloyw3v29"})"), "No task with id tloyw3v29.");
  EXPECT_EQ(json::dump(stored("tasks")), "[]");
}

TEST_F(TaskTools, StoredListsWrittenByOthers) {
  // A number in the call is compared as its text; a stored numeric id never matches.
  put("tasks", R"([7,{"id":5,"text":"numeric"},{"id":"5","text":"textual"},{"id":"x","done":1,"extra":[1]}])");
  EXPECT_EQ(text("get_tasks"), "[ ] (undefined) undefined\n[ ] (5) numeric\n[ ] (5) textual\n[x] (x) undefined");
  EXPECT_EQ(text("complete_task", R"({"id":5})"), "Marked done: textual");
  EXPECT_EQ(text("delete_task", R"({"id":"x"})"), "Deleted: undefined");
  EXPECT_EQ(json::dump(stored("tasks")), R"([7,{"id":5,"text":"numeric"},{"id":"5","text":"textual","done":true}])");

  // A value that is not a list reads as empty and is replaced by the next write.
  put("tasks", R"({"id":"t1"})");
  EXPECT_EQ(text("get_tasks"), "The task list is empty.");
  EXPECT_EQ(text("complete_task", R"({"id":"t1"})"), "No task with id t1.");
  text("add_task", R"({"text":"a"})");
  EXPECT_EQ(stored("tasks").as_array().size(), 1u);
}

TEST_F(TaskTools, IdsStayUniqueWithinOneMillisecond) {
  EXPECT_EQ(text("add_task", R"({"text":"one"})"), "Added task (tloyw3v28): one");
  EXPECT_EQ(text("add_task", R"({"text":"two"})"), "Added task (tloyw3v29): two");
  EXPECT_EQ(stored("tasks").at(1).at("createdAt"), J("1700000000001"));
  EXPECT_EQ(text("delete_task", R"({"id":"tloyw3v28"})"), "Deleted: one");
  EXPECT_EQ(text("get_tasks"), "[ ] (tloyw3v29) two");
}

TEST_F(TaskTools, ConcurrentAddsAreAllKept) {
  constexpr int kThreads = 8;
  constexpr int kEach = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i) add_task_from_tool(*brain, "task " + std::to_string(t) + "." + std::to_string(i));
    });
  for (auto& th : threads) th.join();
  const auto tasks = stored("tasks").as_array();
  ASSERT_EQ(tasks.size(), std::size_t(kThreads * kEach));
  std::set<std::string> ids;
  for (const auto& t : tasks) ids.insert(std::string(t.at("id").as_string()));
  EXPECT_EQ(ids.size(), tasks.size());
}

using WorkflowTools = DispatchFixture;

TEST_F(WorkflowTools, SaveListRunDelete) {
  EXPECT_EQ(text("get_workflows"), "No saved workflows yet.");
  EXPECT_EQ(text("save_workflow", R"({"name":"  ","steps":[" "]})"), "A workflow needs a name.");
  EXPECT_EQ(text("save_workflow", R"({"name":"Log in","steps":["  ","",null,false]})"),
            "A workflow needs at least one step.");
  EXPECT_EQ(text("save_workflow", R"({"name":"Log in","steps":"open the page"})"),
            "A workflow needs at least one step.");
  EXPECT_EQ(text("save_workflow", R"({"name":" Log in ","steps":[" open the page ",42,""],"description":" daily "})"),
            "Saved workflow (wloyw3v28) \"Log in\" — 2 step(s).");
  clock.advance(std::chrono::milliseconds(5));
  EXPECT_EQ(text("save_workflow", R"({"name":"Report","steps":["write it"]})"),
            "Saved workflow (wloyw3v2d) \"Report\" — 1 step(s).");
  EXPECT_EQ(text("get_workflows"),
            "(wloyw3v28) Log in — daily\n   1. open the page\n   2. 42\n\n(wloyw3v2d) Report\n   1. write it");

  // Same name in other letter case: the stored one is updated and keeps its name.
  clock.advance(std::chrono::milliseconds(5));
  EXPECT_EQ(text("save_workflow", R"({"name":"LOG IN","steps":["a","b","c"]})"),
            "Updated workflow (wloyw3v28) \"LOG IN\" — 3 step(s).");
  EXPECT_EQ(json::dump(stored("workflows").at(0)),
            R"({"id":"wloyw3v28","name":"Log in","description":"","steps":["a","b","c"],)"
            R"("createdAt":1700000000000,"updatedAt":1700000000010})");

  EXPECT_EQ(text("run_workflow", R"({"name":"  log IN "})"),
            "Run the saved workflow \"Log in\". Carry out these steps in order, verifying each worked before moving to "
            "the next and adapting if the page differs from what a step assumes:\n1. a\n2. b\n3. c");
  EXPECT_EQ(text("run_workflow", R"({"id":"wloyw3v2d"})"),
            "Run the saved workflow \"Report\". Carry out these steps in order, verifying each worked before moving to "
            "the next and adapting if the page differs from what a step assumes:\n1. write it");
  // An id that matches nothing decides alone, even when the name would match.
  EXPECT_EQ(text("run_workflow", R"({"id":"w0","name":"Report"})"),
            "No workflow found for \"w0\". Call get_workflows to see what's saved.");
  EXPECT_EQ(text("run_workflow", R"({"name":" nope "})"),
            "No workflow found for \" nope \". Call get_workflows to see what's saved.");
  EXPECT_EQ(text("run_workflow", R"({"id":"","name":0})"),
            "No workflow found. Call get_workflows to see what's saved.");

  EXPECT_EQ(text("delete_workflow", R"({"name":"nope"})"), "No matching workflow to delete.");
  EXPECT_EQ(text("delete_workflow", R"({"name":"report"})"), "Deleted workflow \"Report\".");
  EXPECT_EQ(stored("workflows").as_array().size(), 1u);
}

TEST_F(WorkflowTools, DescriptionsAndForeignRecords) {
  put("workflows", R"([{"id":"w1","name":"Pay","description":"monthly","steps":["open bank",3]},)"
                   R"({"name":"No id","steps":"not a list"},{"name":"No id","steps":["x"]},)"
                   R"({"id":"w2","name":7},{"id":"w1","name":"Pay copy"}])");
  EXPECT_EQ(text("run_workflow", R"({"id":"w1"})"),
            "Run the saved workflow \"Pay\" (monthly). Carry out these steps in order, verifying each worked before "
            "moving to the next and adapting if the page differs from what a step assumes:\n1. open bank\n2. 3");
  EXPECT_EQ(text("get_workflows"),
            "(w1) Pay — monthly\n   1. open bank\n   2. 3\n\n(undefined) No id\n\n\n(undefined) No id\n   1. x\n\n"
            "(w2) 7\n\n\n(w1) Pay copy\n");
  EXPECT_EQ(text("run_workflow", R"({"name":"7"})"),
            "No workflow found for \"7\". Call get_workflows to see what's saved.");
  // Without an id only the element found goes; with one, every element of that id.
  EXPECT_EQ(text("delete_workflow", R"({"name":"no id"})"), "Deleted workflow \"No id\".");
  EXPECT_EQ(text("delete_workflow", R"({"id":"w1"})"), "Deleted workflow \"Pay\".");
  EXPECT_EQ(json::dump(stored("workflows")), R"([{"name":"No id","steps":["x"]},{"id":"w2","name":7}])");
}

TEST_F(WorkflowTools, NewIdsSkipTakenMilliseconds) {
  put("workflows", R"([{"id":"wloyw3v28","name":"Old","steps":["s"]}])");
  EXPECT_EQ(text("save_workflow", R"({"name":"New","steps":["s"]})"),
            "Saved workflow (wloyw3v29) \"New\" — 1 step(s).");
}

using PlanTools = DispatchFixture;

TEST_F(PlanTools, StoredOnlyInsideARunWithAConversation) {
  const auto run = admit("c1");
  const auto steps =
      R"({"steps":[{"text":"open","status":"done","evidence":"page shown"},{"text":" search ","status":"done"},)"
      R"({"text":"pay","status":"active"},{"text":"  "},{"text":"check","status":"done","evidence":""}]})";
  EXPECT_EQ(call_in_run(run, "update_plan", steps).text,
            "Plan updated (3/4 steps done). Ticked without evidence: \"search\", \"check\". Look at each one's result "
            "and give the step its evidence, what you saw, the next time you update the plan.");
  const auto plan = R"([{"text":"open","status":"done","evidence":"page shown"},{"text":"search","status":"done"},)"
                    R"({"text":"pay","status":"active"},{"text":"check","status":"done"}])";
  EXPECT_EQ(json::dump(stored("plan:c1")), plan);
  ASSERT_TRUE(eventually([&] { return page("plan").size() == 1; }));
  EXPECT_EQ(page("plan")[0], std::string(R"({"type":"plan","steps":)") + plan + R"(,"conv":"c1"})");

  // Outside a run: posted, not stored; steps that are no list make an empty plan.
  agent::finish_agent_run(*brain, run);
  sink->clear();
  EXPECT_EQ(text("update_plan", R"({"steps":{"text":"a"}})"), "Plan updated (0/0 steps done).");
  ASSERT_TRUE(eventually([&] { return page("plan").size() == 1; }));
  EXPECT_EQ(page("plan")[0], R"({"type":"plan","steps":[]})");
  EXPECT_EQ(json::dump(stored("plan:c1")), plan);

  // A run without a conversation stores nothing either.
  const auto loose = admit();
  EXPECT_EQ(call_in_run(loose, "update_plan", R"({"steps":[{"text":"x","status":"done","evidence":"seen"}]})").text,
            "Plan updated (1/1 steps done).");
  EXPECT_EQ(json::dump(stored("plan:c1")), plan);
}

TEST_F(PlanTools, StartLongTaskLeavesTheRequestForTheTurnsEnd) {
  EXPECT_EQ(text("start_long_task", R"({"goal":"   "})"), "start_long_task needs a goal.");
  EXPECT_EQ(text("start_long_task", R"({"goal":5})"), "start_long_task needs a goal.");
  EXPECT_FALSE(agent::take_queued_long_task(*brain));

  const auto run = admit("c9");
  EXPECT_EQ(
      call_in_run(run, "start_long_task", R"({"goal":" migrate all ","requirements":["keep ids",3,"no loss"]})").text,
      "Long-task mode will take over when this turn ends. Stop working on the goal now and reply with a "
      "one-line handoff summary.");
  auto queued = agent::take_queued_long_task(*brain);
  ASSERT_TRUE(queued);
  EXPECT_EQ(json::dump(queued->start), R"({"goal":"migrate all","constraints":["keep ids","no loss"]})");
  EXPECT_EQ(queued->conversation, "c9");

  // A newer request replaces an older one; outside a run it has no conversation.
  text("start_long_task", R"({"goal":"first"})");
  text("start_long_task", R"({"goal":"second","requirements":"not a list"})");
  queued = agent::take_queued_long_task(*brain);
  ASSERT_TRUE(queued);
  EXPECT_EQ(json::dump(queued->start), R"({"goal":"second","constraints":[]})");
  EXPECT_EQ(queued->conversation, std::nullopt);
}

}  // namespace
}  // namespace cvn::tools
