// The desktop-control watchdog over the real broker, the brain's store and
// the bar's heartbeat.
#include "os_tools/lease_watch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "brain/agent/run_registry.hpp"
#include "brain/brain.hpp"
#include "brain/chat/router_test_util.hpp"
#include "desk/desktop_control.hpp"
#include "desk/input_guard.hpp"
#include "os_tools/desktop_broker.hpp"
#include "os_tools/desktop_control.hpp"
#include "platform/host/app_states.hpp"
#include "platform/host/headless/headless_host.hpp"
#include "rt/time.hpp"
#include "store/shortcuts.hpp"
#include "support/json_literal.hpp"

namespace cvn::os_tools {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using cvn::test::eventually;
using cvn::test::J;

struct LeaseWatch : ::testing::Test, chat::test::RouterFixture {
  host::HeadlessHost desktop;
  Clock::time_point bar_now = Clock::now();

  LeaseWatch() {
    connect();
    reset_desktop_broker();
    desk::clear_guard_stop();
    desk::reset_desktop_control_state();
    desk::set_desktop_control_clock([this] { return bar_now; });
    EXPECT_TRUE(desk::create_desktop_control_window(desktop, {}));
    desk::touch_desktop_control_heartbeat();
  }
  ~LeaseWatch() override {
    set_desktop_broker_clock(nullptr);
    reset_desktop_broker();
    desk::reset_desktop_control_state();
  }

  DesktopLease grant(const std::string& task) {
    auto a = acquire_desktop_control(task, "label", DesktopScope::Shell);
    EXPECT_TRUE(a) << a.error();
    return redeem_desktop_approval(*a, false).value();
  }
  std::vector<std::string> audit() {
    std::vector<std::string> out;
    auto list = store->read_store_value("desktopControlAudit");
    if (!list || !list->is_array()) return out;
    for (const auto& r : list->as_array()) {
      const auto& o = r.as_object();
      out.push_back(std::string(o.at("task").as_string()) + " " + std::string(o.at("scope").as_string()) + " " +
                    std::string(o.at("event").as_string()) + ": " + std::string(o.at("reason").as_string()));
    }
    return out;
  }
};

TEST_F(LeaseWatch, SwitchingSystemControlOffTakesTheDesktopBackWithinAPass) {
  host::AppStates states;
  ASSERT_TRUE(states.manage(brain));
  const auto lease = grant("task-1");
  std::jthread watch([&states](std::stop_token stop) { watch_desktop_lease(states, stop); });
  std::this_thread::sleep_for(250ms);
  EXPECT_TRUE(read_desktop_control_active()) << "a session in good standing is left alone";

  store::write_local_store_value(*store, "settings", J(R"({"osAutomation":"off"})"));
  const auto off = Clock::now();
  ASSERT_TRUE(eventually([] { return !read_desktop_control_active(); }));
  EXPECT_LT(Clock::now() - off, 600ms) << "about one 100 ms pass";
  EXPECT_TRUE(lease.stop->load());
  EXPECT_EQ(audit(), std::vector<std::string>{"task-1 desktop revoked: user took back control"});
}

TEST_F(LeaseWatch, APassEndsSessionsWhoseControlsDiedOrWhoseTimeRanOut) {
  // Nothing held: a pass writes nothing.
  check_desktop_lease(*brain);
  EXPECT_TRUE(audit().empty());

  // The bar stopped polling: the session is taken back.
  auto first = grant("task-1");
  bar_now += 5s;
  check_desktop_lease(*brain);
  EXPECT_TRUE(first.stop->load());
  EXPECT_EQ(audit(), std::vector<std::string>{"task-1 desktop revoked: user took back control"});
  resume_desktop_task("task-1");
  desk::touch_desktop_control_heartbeat();

  // The session outlived its deadline: the broker ends it and the watch says so.
  rt::ManualClock clock;
  set_desktop_broker_clock(&clock);
  set_desktop_broker_timings({120s, 120s, 600s});
  auto second = grant("task-2");
  clock.advance(119s);
  check_desktop_lease(*brain);
  EXPECT_FALSE(second.stop->load());
  clock.advance(1s);
  check_desktop_lease(*brain);
  EXPECT_TRUE(second.stop->load());
  EXPECT_EQ(audit().back(), "task-2 desktop revoked: lease expired");
  set_desktop_broker_timings({});
}

}  // namespace
}  // namespace cvn::os_tools
