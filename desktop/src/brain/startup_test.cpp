#include "brain/startup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "brain/brain_test_util.hpp"
#include "brain/reactions.hpp"
#include "platform/host/app_states.hpp"
#include "rt/rt_test_util.hpp"
#include "common/json.hpp"
#include "store/shortcuts.hpp"

namespace cvn::brain {
namespace {

namespace bj = boost::json;
using store::test::eventually;
using store::test::J;
using store::test::O;
using test::BrainFixture;
using test::Recorder;
using test::recording_hooks;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

struct StartupTest : ::testing::Test, BrainFixture {
  using BrainFixture::BrainFixture;
  void start() { rt::test::run_task(runtime, brain_startup_task(brain)); }
};

// The modules' hooks also note what the built-in steps had done by then.
BrainHooks observing_hooks(Recorder& r) {
  auto h = recording_hooks(r);
  h.remember_conversation_ids = [&r](Brain& b) {
    const bool repaired = !store::read_conversations(b.store()).empty();
    const bool installed = store::read_local_store_value(b.store(), "__installed") == bj::value(true);
    const bool menus = !b.store().read_storage_area("session", J(R"("__contextMenus")")).empty();
    r.add(fmt::format("remember_conversation_ids repaired={} installed={} menus={}", repaired, installed, menus));
  };
  h.start_conversation_files_sweep = [&r](Brain& b) {
    r.add(fmt::format("start_conversation_files_sweep started={}", b.started()));
  };
  h.sync_bridge = [&r](Brain& b) { r.add(fmt::format("sync_bridge started={}", b.started())); };
  return h;
}

struct ObservedStartup : StartupTest {
  ObservedStartup() : StartupTest(observing_hooks) {}
};

TEST_F(ObservedStartup, RunsTheStepsInOrder) {
  start();
  EXPECT_THAT(rec.take(),
              ElementsAre("migrate_plugins_v3", "remember_conversation_ids repaired=true installed=true menus=true",
                          "migrate_workflow_runs", "start_conversation_files_sweep started=false",
                          "sync_bridge started=true", "resume_link_flow", "sync_remote_control",
                          "sync_cloud_employees", "sync_chat_live_socket", "sync_call_socket",
                          "start_mcp_tools_refresher", "sync_graph_schedules", "sync_workflow_webhook_listener",
                          "sync_mail_triggers", "sync_own_mcp_server", "sync_cognitive_runtime",
                          "ensure_company_departments", "start_company_rhythm", "boot_tamsel",
                          "start_tamsel_runner", "start_orrin"));
  EXPECT_EQ(brain->mcp_tools_refresher().count(), 1u);
  EXPECT_FALSE(brain->plugin_hub_on());

  // The change loop listens from step 5 on.
  store->set_storage_items("local", O(R"({"tasks": [{"id": "t1"}]})"));
  EXPECT_TRUE(eventually([&] { return rec.calls() == std::vector<std::string>{"sync_cognitive_tasks"}; }));
}

TEST_F(StartupTest, PluginHubIsLoadedOnlyWhenSwitchedOn) {
  store->set_storage_items("local", O(R"({"settings": {"pluginHub": true}})"));
  start();
  const auto calls = rec.take();
  const auto at = std::find(calls.begin(), calls.end(), "sync_remote_control");
  ASSERT_NE(at, calls.end());
  EXPECT_THAT(std::vector<std::string>(at, at + 5), ElementsAre("sync_remote_control", "load_plugin_hub",
                                                                "migrate_plugin_hub_v4", "sync_plugins",
                                                                "sync_cloud_employees"));
  EXPECT_TRUE(brain->plugin_hub_on());
}

TEST_F(StartupTest, PluginHubThatFailsToLoadIsNeitherMigratedNorSynced) {
  BrainFixture fx([](Recorder& r) { return recording_hooks(r, /*hub_loads=*/false); });
  fx.store->set_storage_items("local", O(R"({"settings": {"pluginHub": true}})"));
  rt::test::run_task(fx.runtime, brain_startup_task(fx.brain));
  const auto calls = fx.rec.take();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "load_plugin_hub"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "migrate_plugin_hub_v4"), 0);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "sync_plugins"), 0);
}

TEST_F(StartupTest, FirstLaunchMarker) {
  struct Case {
    const char* stored;  // null: absent
    const char* after;
  };
  const Case cases[] = {{nullptr, "true"}, {"false", "true"}, {R"("")", "true"}, {"1", "1"}, {R"("yes")", R"("yes")"}};
  for (const auto& c : cases) {
    BrainFixture fx;
    if (c.stored) fx.store->set_storage_value("__installed", J(c.stored));
    rt::test::run_task(fx.runtime, brain_startup_task(fx.brain));
    EXPECT_EQ(store::read_local_store_value(*fx.store, "__installed"), J(c.after)) << (c.stored ? c.stored : "absent");
  }
}

TEST(StartupFailure, WorkspaceThatCannotBeOpenedIsReportedAndTheRestStillRuns) {
  BrainTimings timings;
  timings.refresh_interval = std::chrono::milliseconds(50);
  BrainFixture fx(
      [](Recorder& r) {
        auto h = recording_hooks(r);
        h.boot_tamsel = [](Brain&) -> boost::asio::awaitable<Result<std::shared_ptr<StartupWorkspace>>> {
          co_return fail("tamsel.json is not readable");
        };
        return h;
      },
      timings);
  testing::internal::CaptureStderr();
  rt::test::run_task(fx.runtime, brain_startup_task(fx.brain));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_THAT(err, HasSubstr("[tamsel] tamsel.json is not readable\n"));
  EXPECT_EQ(fx.rec.calls().back(), "start_orrin");
  // The refresh loop was started all the same.
  EXPECT_TRUE(eventually([&] { return fx.rec.calls().back() == "sync_call_socket"; }));
}

TEST(StartupRefresh, RefreshLoopRepeatsFourRefreshesEveryInterval) {
  BrainTimings timings;
  timings.refresh_interval = std::chrono::milliseconds(150);
  BrainFixture fx([](Recorder& r) { return recording_hooks(r); }, timings);
  rt::test::run_task(fx.runtime, brain_startup_task(fx.brain));
  fx.rec.take();
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] { return fx.rec.calls().size() >= 8; }));
  const auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_GE(elapsed, std::chrono::milliseconds(250));  // two rounds, none at once
  const auto calls = fx.rec.calls();
  EXPECT_THAT(std::vector<std::string>(calls.begin(), calls.begin() + 8),
              ElementsAre("sync_bridge", "sync_remote_control", "sync_chat_live_socket", "sync_call_socket",
                          "sync_bridge", "sync_remote_control", "sync_chat_live_socket", "sync_call_socket"));
}

TEST(PauseLongTasks, RunningTasksArePausedForTheRestart) {
  store::test::StoreFixture fx;
  auto store = fx.open();
  store->set_storage_items("local", O(R"({
      "longtaskIndex": ["a", "b", 5, "c", "gone"],
      "longtask:a": {"status": "running", "goal": "g", "updatedMs": 1},
      "longtask:b": {"status": "paused", "pauseReason": "user", "updatedMs": 2},
      "longtask:c": {"status": "done", "updatedMs": 3}})"));
  pause_long_tasks_on_restart(*store);

  const auto a = store::read_local_store_value(*store, "longtask:a").as_object();
  EXPECT_EQ(a.at("status"), "paused");
  EXPECT_EQ(a.at("pauseReason"), "app_restart");
  EXPECT_EQ(a.at("goal"), "g");
  EXPECT_GT(a.at("updatedMs").to_number<std::int64_t>(), 1);
  EXPECT_EQ(store::read_local_store_value(*store, "longtask:b"), J(R"({"status": "paused", "pauseReason": "user", "updatedMs": 2})"));
  EXPECT_EQ(store::read_local_store_value(*store, "longtask:c"), J(R"({"status": "done", "updatedMs": 3})"));
  EXPECT_FALSE(store->read_store_value("longtask:gone"));
  // Saving a task puts its id last in the index.
  EXPECT_EQ(store::read_local_store_value(*store, "longtaskIndex"), J(R"(["b", 5, "c", "gone", "a"])"));
}

TEST(CreateBrain, CommandsAreRefusedUntilTheBrainIsRegistered) {
  store::test::StoreFixture fx;
  auto store = fx.open();
  rt::Runtime runtime{rt::RuntimeSettings{2, 2}};
  host::AppStates states;

  auto before = require_brain(states);
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error(), "The brain is not ready yet.");

  BrainContext context;
  context.store = store;
  context.runtime = &runtime;
  context.data_folder = fx.data();
  auto brain = create_brain(states, context, BrainHooks{});
  auto after = require_brain(states);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->get(), brain.get());
  EXPECT_TRUE(brain->launch_id().starts_with("boot_"));
  EXPECT_EQ(brain->launch_id().size(), 5u + 36u);
  EXPECT_EQ(brain->remote_approval_scope(), "all");

  // The start-up task runs on its own; the router waits for the flag.
  rt::test::run_task(runtime, brain->wait_until_started());
  EXPECT_TRUE(brain->started());
  EXPECT_TRUE(eventually([&] { return !store::read_conversations(*store).empty(); }));
}

}  // namespace
}  // namespace cvn::brain

namespace cvn::brain {
namespace {

TEST(BuiltInWiring, CompanyDepartmentsAreSeededAtStartUp) {
  BrainFixture fx([](Recorder&) { return module_brain_hooks(); });
  rt::test::run_task(fx.runtime, brain_startup_task(fx.brain));
  const auto departments = store::read_local_store_value(*fx.store, "companyDepartments");
  const auto* items = departments.is_object() ? departments.as_object().if_contains("items") : &departments;
  ASSERT_TRUE(items && items->is_array()) << cvn::json::dump(departments);
  EXPECT_EQ(items->as_array().size(), 7u);
}

}  // namespace
}  // namespace cvn::brain
