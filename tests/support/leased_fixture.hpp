#pragma once
// The fixture window of platform/os/fixture_window.hpp with a real desktop
// lease on the test's thread, for tests of synthetic input: the broker
// grants a Mouse lease (which admits the keyboard too), the guard starts
// clean, and the physical pointer is this test's alone.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <string>

#include "desk/input_guard.hpp"
#include "os_tools/desktop_broker.hpp"
#include "os_tools/held_inputs.hpp"
#include "platform/os/desktop_windows.hpp"
#include "support/desktop_session.hpp"
#include "support/physical_pointer.hpp"

namespace cvn::test {

struct PlacedWidget {
  int x = 0, y = 0, width = 0, height = 0;
  int center_x() const { return x + width / 2; }
  int center_y() const { return y + height / 2; }
};

class LeasedFixture : public ::testing::Test {
 protected:
  static constexpr const char* kTask = "input-test";

  void SetUp() override {
    using namespace std::chrono_literals;
    if (!os::display_available()) GTEST_SKIP() << "no display";
    pointer_lock_.emplace();
    os_tools::reset_desktop_broker();
    // Gestures here run for seconds without renewing the lease.
    os_tools::set_desktop_broker_timings({120s, 120s, 600s});
    desk::reset_gesture_guard();
    os_tools::release_held_inputs();
    if (auto w = FixtureWindow::start("Input fixture")) window_.emplace(std::move(*w));
    ASSERT_TRUE(window_);
    auto approval = os_tools::acquire_desktop_control(kTask, "input test", os_tools::DesktopScope::Mouse);
    ASSERT_TRUE(approval) << approval.error();
    auto lease = os_tools::redeem_desktop_approval(*approval, false);
    ASSERT_TRUE(lease) << lease.error();
    lease_ = *lease;
    thread_lease_.emplace(os_tools::current_thread_lease());
    os_tools::restore_thread_lease(lease_);
  }

  void TearDown() override {
    thread_lease_.reset();
    os_tools::release_desktop_control(std::nullopt, false);
    os_tools::set_desktop_broker_timings({});
    os_tools::reset_desktop_broker();
    desk::reset_gesture_guard();
    os_tools::release_held_inputs();
  }

  // Where the fixture shows a widget (press, name, list, pad) on the screen.
  PlacedWidget where(const std::string& id) {
    window_->send("where " + id);
    auto line = window_->wait_line("where " + id + " ");
    PlacedWidget p;
    if (!line) {
      ADD_FAILURE() << "the fixture did not say where " << id << " is";
      return p;
    }
    std::istringstream fields(line->substr(7 + id.size()));
    fields >> p.x >> p.y >> p.width >> p.height;
    return p;
  }

  std::optional<PhysicalPointerLock> pointer_lock_;
  std::optional<FixtureWindow> window_;
  os_tools::DesktopLease lease_;
  std::optional<os_tools::ThreadLeaseGuard> thread_lease_;
};

}  // namespace cvn::test
