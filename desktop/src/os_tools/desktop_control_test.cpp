// Taking the desktop back: by the person's hand on the mouse (the gesture
// guard's stop flag) and by the strip or the shortcut (revoke), with the
// audit records, the paused tasks and the run registry.
#include "os_tools/desktop_control.hpp"

#include <gtest/gtest.h>

#include "brain/agent/agent_hooks.hpp"
#include "brain/agent/run_registry.hpp"
#include "brain/brain.hpp"
#include "brain/hooks.hpp"
#include "brain/chat/router_test_util.hpp"
#include "desk/desktop_control.hpp"
#include "desk/input_guard.hpp"
#include "os_tools/desktop_broker.hpp"
#include "platform/host/headless/headless_host.hpp"
#include "platform/os/desktop_windows.hpp"
#include "platform/os/window_actions.hpp"
#include "support/store_fixture.hpp"
#include "support/physical_pointer.hpp"

namespace cvn::os_tools {
namespace {

namespace bj = boost::json;
using S = DesktopScope;
using cvn::test::eventually;

struct TakeBack : ::testing::Test, chat::test::RouterFixture {
  TakeBack() {
    connect();
    reset_desktop_broker();
    desk::clear_guard_stop();
  }
  ~TakeBack() override {
    reset_desktop_broker();
    desk::reset_gesture_guard();
  }

  std::string run(const std::string& label) {
    return agent::register_agent_run(*brain, agent::new_run_request(agent::RunOrigin::panel, label)).value();
  }
  DesktopLease grant(const std::string& task, bool remember) {
    auto a = acquire_desktop_control(task, "label " + task, S::Mouse);
    EXPECT_TRUE(a) << a.error();
    return redeem_desktop_approval(*a, remember).value();
  }
  void end(const DesktopLease& lease) { end_desktop_phase(DesktopApproval{lease.task, "", {}, lease.generation, S::Mouse}); }

  // (task, event, reason) of each audit record, checking the record's shape.
  std::vector<std::string> audit() {
    std::vector<std::string> out;
    auto list = store->read_store_value("desktopControlAudit");
    if (!list || !list->is_array()) return out;
    for (const auto& r : list->as_array()) {
      const auto& o = r.as_object();
      std::vector<std::string> keys;
      for (const auto& kv : o) keys.emplace_back(kv.key());
      EXPECT_EQ(keys, (std::vector<std::string>{"type", "task", "scope", "event", "reason", "at"}));
      EXPECT_EQ(o.at("type"), "desktop_control");
      EXPECT_EQ(o.at("scope"), "desktop");
      EXPECT_GT(o.at("at").as_int64(), 0);
      out.push_back(std::string(o.at("task").as_string()) + " " + std::string(o.at("event").as_string()) + ": " +
                    std::string(o.at("reason").as_string()));
    }
    return out;
  }

  bool stopping(const std::string& id) {
    for (const auto& r : agent::list_agent_runs(*brain))
      if (r.as_object().at("id").as_string() == id) return r.as_object().at("stopping").as_bool();
    return false;
  }
};

TEST_F(TakeBack, RevokeRecordsEveryAllowedTaskAndTheActiveOneAndPausesThem) {
  auto a = run("a"), b = run("b"), c = run("c");
  end(grant(a, true));
  end(grant(b, true));
  auto lease = grant(c, false);

  revoke_desktop_control(*brain, false);
  EXPECT_TRUE(lease.stop->load());
  EXPECT_FALSE(read_desktop_control_active());
  EXPECT_TRUE(list_desktop_control_allowed().empty());
  auto paused = list_paused_desktop_tasks();
  std::sort(paused.begin(), paused.end());
  auto expected = std::vector<std::string>{a, b, c};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(paused, expected);
  auto records = audit();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[2], c + " revoked: user took back control");
  EXPECT_EQ(page("desktop_control").size(), 3u);
  EXPECT_FALSE(stopping(c));
  EXPECT_EQ(acquire_desktop_control(c, "x", S::Mouse).error(), kPausedRefusal);
}

TEST_F(TakeBack, RevokeWithStopStopsTheActiveRun) {
  auto a = run("a"), c = run("c");
  end(grant(a, true));
  grant(c, false);
  revoke_desktop_control(*brain, true);
  EXPECT_EQ(audit(), (std::vector<std::string>{a + " revoked: user took back control", c + " revoked: user stopped task"}));
  EXPECT_TRUE(stopping(c));
  EXPECT_FALSE(stopping(a));
  // Nothing is paused: the stopped run ends, the allowed one keeps going.
  EXPECT_TRUE(list_paused_desktop_tasks().empty());
}

TEST_F(TakeBack, TheAgentHooksReachTheBroker) {
  auto hooks = agent::module_agent_hooks();
  auto a = run("a");
  grant(a, true);
  EXPECT_EQ(hooks.desktop_control_active_task(*brain), a);
  EXPECT_TRUE(hooks.release_desktop_control(*brain, a, true));
  EXPECT_EQ(hooks.desktop_control_active_task(*brain), std::nullopt);
  EXPECT_EQ(list_paused_desktop_tasks(), std::vector<std::string>{a});
  hooks.resume_run_in_desktop_broker(*brain, a);
  EXPECT_TRUE(list_paused_desktop_tasks().empty());
  end(grant(a, true));
  hooks.forget_run_in_desktop_broker(*brain, a);
  EXPECT_TRUE(list_desktop_control_allowed().empty());
}

TEST_F(TakeBack, AHandOnTheMouseRefusesEveryThreadLeaseWrapperUntilRevoked) {
  if (!os::display_available()) GTEST_SKIP() << "no display";
  cvn::test::PhysicalPointerLock lock;
  auto hand = cvn::test::PhysicalPointer::open();
  if (!hand) GTEST_SKIP() << "the display has no pointer device besides XTest's";
  desk::reset_gesture_guard();

  auto task = run("a");
  auto lease = grant(task, true);
  auto installed = install_thread_lease(lease);
  ASSERT_TRUE(desk::begin_gesture_guard());
  desk::record_gesture_move(10, 10);
  for (int i = 0; i < 6 && !desk::guard_stop_requested(); ++i) ASSERT_TRUE(hand->move(400 + 40 * i, 300));
  ASSERT_TRUE(eventually([] { return desk::guard_stop_requested(); }));
  desk::end_gesture_guard();

  const std::string taken(kTakenBack);
  EXPECT_EQ(permitted(S::Mouse, [] { return ok(); }).error(), taken);
  EXPECT_EQ(permitted_set_cursor_pos(S::Mouse, 5, 5).error(), taken);
  EXPECT_EQ(permitted_focus_window(S::Windows, 1).error(), taken);
  EXPECT_EQ(permitted_terminate_process(S::Windows, 0).error(), taken);
  EXPECT_FALSE(lease_permits(lease, S::Mouse));
  // Allowed earlier, but the desktop was taken back: no automatic grant.
  end(lease);
  auto again = acquire_desktop_control(task, "x", S::Mouse);
  ASSERT_TRUE(again);
  EXPECT_FALSE(auto_grant_allowed_task(*again));
  end_desktop_phase(*again);

  revoke_desktop_control(*brain, false);
  EXPECT_FALSE(desk::guard_stop_requested());
  EXPECT_EQ(permitted(S::Mouse, [] { return ok(); }).error(), kLeaseRefusal);
  EXPECT_EQ(acquire_desktop_control(task, "x", S::Mouse).error(), kPausedRefusal);
}

// The strip follows the broker on a headless host whose main thread the
// test drains.
struct StripSync : ::testing::Test {
  host::HeadlessHost host;
  store::test::StoreFixture files;
  std::shared_ptr<store::JsonStore> store = files.open();
  rt::Runtime runtime{rt::RuntimeSettings{2, 2}};
  std::shared_ptr<brain::Brain> brain;

  StripSync() {
    brain::BrainContext c;
    c.store = store;
    c.runtime = &runtime;
    c.data_folder = files.data();
    c.host = &host;
    brain = std::make_shared<brain::Brain>(std::move(c), std::make_shared<const brain::BrainHooks>());
    reset_desktop_broker();
    host::WindowOptions main;
    main.label = "main";
    EXPECT_TRUE(host.create_window(main));
    EXPECT_TRUE(host.set_position("main", {40, 30}));
    host::WindowOptions strip;
    strip.label = std::string(desk::kDesktopControlLabel);
    strip.inner_size = {560, 150};
    strip.visible = false;
    EXPECT_TRUE(host.create_window(strip));
  }
  ~StripSync() override { reset_desktop_broker(); }

  bool shown() {
    sync_desktop_control_window(*brain);
    host.drain();
    return host.is_visible(std::string(desk::kDesktopControlLabel)).value();
  }
};

TEST_F(StripSync, ShownWhileATaskHoldsMayHoldOrPausedControl) {
  EXPECT_FALSE(shown());
  auto a = acquire_desktop_control("run-1", "one", S::Windows);
  ASSERT_TRUE(a);
  EXPECT_TRUE(shown());  // an approval is pending
  ASSERT_TRUE(redeem_desktop_approval(*a, false));
  EXPECT_TRUE(shown());
  if (auto area = os::monitor_work_area_at(40, 30)) {
    EXPECT_EQ(host.position(std::string(desk::kDesktopControlLabel)).value(),
              (host::Point{static_cast<double>(area->right) - 560, static_cast<double>(area->top)}));
  }
  end_desktop_phase(*a);
  EXPECT_FALSE(shown());
  auto b = acquire_desktop_control("run-1", "one", S::Windows).value();
  ASSERT_TRUE(redeem_desktop_approval(b, true));
  end_desktop_phase(b);
  EXPECT_TRUE(shown());  // allowed for the rest of the task
  release_desktop_control(std::nullopt, true);
  EXPECT_TRUE(shown());  // paused
  forget_desktop_task("run-1");
  EXPECT_FALSE(shown());
}

}  // namespace
}  // namespace cvn::os_tools
