// The desktop broker with a clock the tests move: grants, renewals, expiry,
// admissions, pause and the lease slots.
#include "os_tools/desktop_broker.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "desk/input_guard.hpp"
#include "os_tools/held_inputs.hpp"
#include "platform/os/window_actions.hpp"
#include "rt/runtime.hpp"
#include "rt/scope.hpp"
#include "rt/time.hpp"

namespace cvn::os_tools {
namespace {

using namespace std::chrono_literals;
using S = DesktopScope;

// Sets an environment variable for one test, restoring it after.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvVar() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class Broker : public ::testing::Test {
 protected:
  // The broker reads the session kind from the environment: an X11 one here.
  EnvVar wayland_{"WAYLAND_DISPLAY", nullptr};
  EnvVar session_{"XDG_SESSION_TYPE", "x11"};
  EnvVar display_{"DISPLAY", std::getenv("DISPLAY") ? std::getenv("DISPLAY") : ":0"};

  void SetUp() override {
    desk::clear_guard_stop();
    set_desktop_broker_clock(&clock);
    reset_desktop_broker();
  }
  void TearDown() override {
    reset_desktop_broker();
    set_desktop_broker_clock(nullptr);
    desk::clear_guard_stop();
  }

  DesktopLease grant(const std::string& task, S scope, bool remember = false) {
    auto a = acquire_desktop_control(task, "label of " + task, scope);
    EXPECT_TRUE(a) << a.error();
    auto lease = redeem_desktop_approval(*a, remember);
    EXPECT_TRUE(lease) << lease.error();
    return *lease;
  }

  rt::ManualClock clock;
};

TEST_F(Broker, AdmissionRule) {
  const struct {
    S lease;
    S requested;
    bool admitted;
  } cases[] = {
      {S::Mouse, S::Mouse, true},         {S::Mouse, S::Keyboard, true},     {S::Keyboard, S::Mouse, false},
      {S::Windows, S::Mouse, false},      {S::Windows, S::Windows, true},    {S::RemoteInput, S::Mouse, true},
      {S::RemoteInput, S::Keyboard, true}, {S::RemoteInput, S::Windows, false}, {S::Shell, S::Launch, false},
      {S::Clipboard, S::Clipboard, true}, {S::Keyboard, S::Keyboard, true},  {S::Mouse, S::Windows, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scope_admits(c.lease, c.requested), c.admitted)
        << static_cast<int>(c.lease) << " -> " << static_cast<int>(c.requested);
    reset_desktop_broker();
    auto lease = grant("run-1", c.lease);
    EXPECT_EQ(lease_permits(lease, c.requested), c.admitted);
  }
}

TEST_F(Broker, OutsideAnX11SessionOnlyClipboardLaunchAndShellAreGranted) {
  const struct {
    const char* wayland;
    const char* type;
    const char* display;
  } sessions[] = {{"wayland-0", "wayland", ":0"}, {nullptr, "wayland", ":0"}, {nullptr, "x11", nullptr}};
  for (const auto& session : sessions) {
    EnvVar wayland("WAYLAND_DISPLAY", session.wayland);
    EnvVar type("XDG_SESSION_TYPE", session.type);
    EnvVar display("DISPLAY", session.display);
    for (S scope : {S::Mouse, S::Keyboard, S::Windows, S::RemoteInput, S::Clipboard, S::Launch, S::Shell}) {
      reset_desktop_broker();
      auto a = acquire_desktop_control("run-1", "x", scope);
      bool refused = scope == S::Mouse || scope == S::Keyboard || scope == S::Windows || scope == S::RemoteInput;
      EXPECT_EQ(a.has_value(), !refused) << static_cast<int>(scope);
      if (refused) {
        EXPECT_EQ(a.error(), *os::x11_session_refusal(session.wayland, session.type, session.display));
        EXPECT_FALSE(desktop_approval_pending());
      }
    }
  }
}

TEST_F(Broker, OnePhaseAtATimeAndItsRefusals) {
  auto first = acquire_desktop_control("run-1", "one", S::Mouse);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->generation, 1u);
  // Pending or active, any task is refused, the holder included.
  for (const char* task : {"run-1", "run-2"}) {
    auto again = acquire_desktop_control(task, "x", S::Keyboard);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), kBusyRefusal);
  }
  auto lease = redeem_desktop_approval(*first, false);
  ASSERT_TRUE(lease);
  EXPECT_EQ(acquire_desktop_control("run-2", "x", S::Mouse).error(), kBusyRefusal);
  // A second redeem of the same approval finds nothing pending.
  EXPECT_EQ(redeem_desktop_approval(*first, false).error(), kStaleApproval);
  end_desktop_phase(*first);
  EXPECT_TRUE(lease->stop->load());
  auto next = acquire_desktop_control("run-2", "x", S::Mouse);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->generation, 2u);
}

TEST_F(Broker, ApprovalsLastWholeSeconds) {
  for (auto [elapsed, redeems] : {std::pair{119s, true}, std::pair{120s, false}}) {
    reset_desktop_broker();
    auto a = acquire_desktop_control("run-1", "one", S::Mouse);
    ASSERT_TRUE(a);
    clock.advance(elapsed + 900ms);
    auto lease = redeem_desktop_approval(*a, false);
    EXPECT_EQ(lease.has_value(), redeems) << elapsed.count();
    if (!redeems) {
      EXPECT_EQ(lease.error(), kStaleApproval);
      // The refused approval stays until the expiry pass drops it.
      EXPECT_TRUE(desktop_approval_pending());
      EXPECT_FALSE(expire_desktop_session());
      EXPECT_FALSE(desktop_approval_pending());
    }
  }
}

TEST_F(Broker, SessionsEndAtTheirDeadlineOrAMissedRenewal) {
  // Renewed every 3 s: still ends 120 s after the grant.
  auto lease = grant("run-1", S::Mouse);
  for (int s = 3; s <= 117; s += 3) {
    clock.advance(3s);
    touch_desktop_lease(lease);
    ASSERT_TRUE(lease_permits(lease, S::Mouse)) << s;
    ASSERT_FALSE(expire_desktop_session()) << s;
  }
  clock.advance(3s);  // 120 s after the grant
  touch_desktop_lease(lease);
  EXPECT_FALSE(lease_permits(lease, S::Mouse));
  EXPECT_TRUE(expire_desktop_session());
  EXPECT_TRUE(lease.stop->load());
  EXPECT_FALSE(read_desktop_control_active());

  // Not renewed: 3.9 s is still alive, 4 s is dead, and held input goes.
  auto second = grant("run-1", S::Keyboard);
  track_held_input(HeldInput::mouse(MouseButton::left), true);
  clock.advance(3900ms);
  EXPECT_TRUE(lease_permits(second, S::Keyboard));
  EXPECT_FALSE(expire_desktop_session());
  clock.advance(100ms);
  EXPECT_FALSE(lease_permits(second, S::Keyboard));
  EXPECT_TRUE(expire_desktop_session());
  EXPECT_TRUE(second.stop->load());
  EXPECT_TRUE(held_inputs().empty());
}

TEST_F(Broker, ALeaseOfAnotherSessionIsRefused) {
  auto old_lease = grant("run-1", S::Mouse);
  ASSERT_TRUE(release_desktop_control("run-1", false));
  auto lease = grant("run-1", S::Mouse);
  const struct {
    const char* what;
    DesktopLease lease;
    bool permitted;
  } cases[] = {
      {"the current lease", lease, true},
      {"an older generation", old_lease, false},
      {"the same generation and task with a stop flag of its own",
       DesktopLease{lease.task, std::make_shared<std::atomic<bool>>(false), lease.generation, lease.scope}, false},
      {"another task", DesktopLease{"run-2", lease.stop, lease.generation, lease.scope}, false},
      {"no stop flag", DesktopLease{lease.task, nullptr, lease.generation, lease.scope}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lease_permits(c.lease, S::Mouse), c.permitted) << c.what;
    auto done = under_lease(c.lease, S::Mouse, [] { return ok(); });
    EXPECT_EQ(done.has_value(), c.permitted) << c.what;
    if (!c.permitted) {
      EXPECT_EQ(done.error(), kLeaseRefusal);
    }
  }
  // A refused lease is not renewed.
  clock.advance(3s);
  touch_desktop_lease(old_lease);
  clock.advance(1s);
  EXPECT_TRUE(expire_desktop_session());
}

TEST_F(Broker, PauseResumeAndForget) {
  auto a = acquire_desktop_control("run-1", "one", S::Mouse);
  ASSERT_TRUE(a);
  // Paused after its acquisition: the redeem is refused.
  ASSERT_TRUE(release_desktop_control("run-1", true));
  EXPECT_EQ(redeem_desktop_approval(*a, true).error(), kStaleApproval);
  EXPECT_EQ(acquire_desktop_control("run-1", "one", S::Mouse).error(), kPausedRefusal);
  EXPECT_EQ(list_paused_desktop_tasks(), std::vector<std::string>{"run-1"});
  resume_desktop_task("run-1");
  EXPECT_TRUE(list_paused_desktop_tasks().empty());

  // Remembered: the next phase is granted at once, until forgotten.
  grant("run-1", S::Mouse, true);
  EXPECT_EQ(list_desktop_control_allowed(), (std::vector<std::pair<std::string, std::string>>{{"run-1", "label of run-1"}}));
  ASSERT_TRUE(release_desktop_control("run-1", false));
  // A release without pause also drops the allowance of that task.
  EXPECT_TRUE(list_desktop_control_allowed().empty());
  grant("run-1", S::Mouse, true);
  end_desktop_phase(*read_desktop_control_active().transform([](auto s) {
    return DesktopApproval{s.task, s.label, {}, s.generation, S::Mouse};
  }));
  auto second = acquire_desktop_control("run-1", "one", S::Keyboard);
  ASSERT_TRUE(second);
  auto granted = auto_grant_allowed_task(*second);
  ASSERT_TRUE(granted);
  EXPECT_TRUE(lease_permits(*granted, S::Keyboard));
  end_desktop_phase(*second);

  forget_desktop_task("run-1");
  auto third = acquire_desktop_control("run-1", "one", S::Keyboard);
  ASSERT_TRUE(third);
  EXPECT_FALSE(auto_grant_allowed_task(*third));
  EXPECT_TRUE(desktop_approval_pending());

  // Without a task a paused release takes the holder and every allowed task.
  end_desktop_phase(*third);
  grant("run-2", S::Mouse, true);
  end_desktop_phase(DesktopApproval{"run-2", "", {}, read_desktop_control_active()->generation, S::Mouse});
  grant("run-3", S::Mouse);
  EXPECT_TRUE(release_desktop_control(std::nullopt, true));
  EXPECT_EQ(list_paused_desktop_tasks(), (std::vector<std::string>{"run-2", "run-3"}));
  EXPECT_TRUE(list_desktop_control_allowed().empty());
  EXPECT_FALSE(release_desktop_control(std::nullopt, false));
}

TEST_F(Broker, TheActiveReaderCountsWholeSecondsLeft) {
  EXPECT_FALSE(read_desktop_control_active());
  grant("run-1", S::Windows);
  clock.advance(10500ms);
  auto active = read_desktop_control_active();
  ASSERT_TRUE(active);
  EXPECT_EQ(active->task, "run-1");
  EXPECT_EQ(active->label, "label of run-1");
  EXPECT_EQ(active->seconds_left, 109u);
}

TEST_F(Broker, TheTaskAndThreadSlotsCarryTheLease) {
  EXPECT_EQ(check_task_desktop_permission(S::Windows).error(), kNoTaskPermission);
  EXPECT_EQ(permitted(S::Windows, [] { return ok(); }).error(), kNoTaskPermission);
  EXPECT_TRUE(thread_lease_revoked());

  auto lease = grant("run-1", S::Windows);
  {
    auto scope = rt::current_scope()->with<TaskDesktopLease>(lease);
    rt::detail::ScopeGuard in_task(&scope);
    EXPECT_TRUE(check_task_desktop_permission(S::Windows));
    EXPECT_EQ(check_task_desktop_permission(S::Mouse).error(), kLeaseRefusal);
    os::ProcessOptions cmd;
    cmd.argv = {"true"};
    EXPECT_EQ(spawn_with_task_desktop_permission(S::Launch, cmd).error(), kLeaseRefusal);
    auto child = spawn_with_task_desktop_permission(S::Windows, cmd);
    ASSERT_TRUE(child) << child.error();
    EXPECT_EQ(child->wait().code, 0);
  }

  {
    auto outer = install_thread_lease(lease);
    {
      auto inner = install_thread_lease(DesktopLease{"run-9", lease.stop, 99, S::Mouse});
      EXPECT_EQ(current_thread_lease()->task, "run-9");
    }
    EXPECT_EQ(current_thread_lease()->task, "run-1");
    EXPECT_FALSE(thread_lease_revoked());
    EXPECT_TRUE(permitted(S::Windows, [] { return ok(); }));
    // Another thread has its own slot.
    std::thread([] { EXPECT_FALSE(current_thread_lease()); }).join();
    end_desktop_phase(DesktopApproval{"run-1", "", {}, lease.generation, S::Windows});
    EXPECT_TRUE(thread_lease_revoked());
    EXPECT_EQ(permitted(S::Windows, [] { return ok(); }).error(), kLeaseRefusal);
  }
  EXPECT_FALSE(current_thread_lease());
}

TEST_F(Broker, AnActionInProgressHoldsOffTheRelease) {
  auto lease = grant("run-1", S::Windows);
  std::promise<void> inside;
  std::promise<void> go_on;
  std::atomic<bool> action_done{false};
  std::thread action([&] {
    auto done = under_lease(lease, S::Windows, [&] {
      inside.set_value();
      go_on.get_future().wait();
      EXPECT_FALSE(lease.stop->load());
      action_done = true;
      return ok();
    });
    EXPECT_TRUE(done);
  });
  inside.get_future().wait();
  std::promise<void> releasing;
  std::thread release([&] {
    releasing.set_value();
    release_desktop_control(std::nullopt, false);
    // The release waited for the action that held the lock.
    EXPECT_TRUE(action_done.load());
  });
  releasing.get_future().wait();
  go_on.set_value();
  action.join();
  release.join();
  EXPECT_TRUE(lease.stop->load());
}

}  // namespace
}  // namespace cvn::os_tools
