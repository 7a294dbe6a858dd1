#include "desk/input_guard.hpp"

#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "platform/os/desktop_windows.hpp"
#include "platform/os/synthetic_input.hpp"
#include "support/eventually.hpp"
#include "support/physical_pointer.hpp"

namespace cvn::desk {
namespace {

using namespace std::chrono_literals;

class GuardRules : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_gesture_guard();
    set_guard_state_for_tests(GuardState::gesture);
  }
  void TearDown() override { reset_gesture_guard(); }

  // The agent's path: a horizontal line at y = 100 from x = 100 to 200, sent
  // long enough ago to have echoed.
  void send_path() {
    for (int x = 100; x <= 200; x += 20) record_gesture_move(x, 100);
  }
  static GuardMouseEvent move(int x, int y, std::int64_t later = 100) {
    GuardMouseEvent e;
    e.kind = MouseEventKind::move;
    e.x = x;
    e.y = y;
    e.now = monotonic_millis() + later;
    return e;
  }
  static GuardMouseEvent button(MouseEventKind kind, int b, bool own_window = false) {
    GuardMouseEvent e = move(150, 100);
    e.kind = kind;
    e.button = b;
    e.on_own_window = own_window;
    return e;
  }
};

TEST_F(GuardRules, JitterNearThePathIsToleratedThreeTimesInABurst) {
  send_path();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(gesture_guard_hook(move(130 + i, 108)), HookVerdict::swallow) << i;
    EXPECT_FALSE(guard_stop_requested());
  }
  EXPECT_EQ(gesture_guard_hook(move(134, 108)), HookVerdict::pass);
  EXPECT_TRUE(guard_stop_requested());
  EXPECT_EQ(guard_stop_reason(), StopReason::hand_on_mouse);
  EXPECT_EQ(stop_reason_text(guard_stop_reason()), "stopped by a hand on the mouse");
  // Every unexplained move is in the trace, with the path it was measured against.
  auto trace = guard_trace();
  ASSERT_EQ(trace.size(), 4u);
  ASSERT_TRUE(trace[0].route_distance);
  EXPECT_NEAR(*trace[0].route_distance, 8.0, 0.01);
  ASSERT_TRUE(trace[0].nearest);
  EXPECT_EQ(trace[0].nearest->distance, 13u);  // (140,100) from (130,108)
}

TEST_F(GuardRules, OneStrayMoveAwayFromThePathIsToleratedAndTheSecondStops) {
  send_path();
  EXPECT_EQ(gesture_guard_hook(move(400, 400)), HookVerdict::swallow);
  EXPECT_FALSE(guard_stop_requested());
  // While dragging the stopping move is swallowed too.
  set_guard_state_for_tests(GuardState::dragging);
  EXPECT_EQ(gesture_guard_hook(move(410, 400)), HookVerdict::swallow);
  EXPECT_EQ(guard_stop_reason(), StopReason::hand_on_mouse);
}

TEST_F(GuardRules, ANewBurstStartsAfter300Milliseconds) {
  send_path();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(gesture_guard_hook(move(130, 105, 100)), HookVerdict::swallow);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(gesture_guard_hook(move(130, 105, 401)), HookVerdict::swallow);
  EXPECT_FALSE(guard_stop_requested());
}

TEST_F(GuardRules, ClicksStopTheGestureAndDuringADragAreSwallowedWithTheirRelease) {
  struct Case {
    GuardState state;
    bool own_window;
    HookVerdict press;
    StopReason reason;
  };
  const Case cases[] = {
      {GuardState::gesture, false, HookVerdict::pass, StopReason::click},
      {GuardState::gesture, true, HookVerdict::pass, StopReason::click_on_app},
      {GuardState::dragging, false, HookVerdict::swallow, StopReason::click},
      {GuardState::dragging, true, HookVerdict::swallow, StopReason::click_on_app},
  };
  for (const auto& c : cases) {
    reset_gesture_guard();
    set_guard_state_for_tests(c.state);
    SCOPED_TRACE(static_cast<int>(c.state) * 10 + c.own_window);
    EXPECT_EQ(gesture_guard_hook(button(MouseEventKind::press, 3, c.own_window)), c.press);
    EXPECT_TRUE(guard_stop_requested());
    EXPECT_EQ(guard_stop_reason(), c.reason);
    EXPECT_EQ(gesture_guard_hook(button(MouseEventKind::release, 3, c.own_window)), c.press);
    // The first reason stays.
    gesture_guard_hook(button(MouseEventKind::wheel, 5));
    EXPECT_EQ(guard_stop_reason(), c.reason);
  }
}

TEST_F(GuardRules, TheProgramsOwnInputPassesAndIsCounted) {
  send_path();
  for (auto kind : {MouseEventKind::move, MouseEventKind::press, MouseEventKind::release, MouseEventKind::move}) {
    auto e = button(kind, 1);
    e.tagged = true;
    EXPECT_EQ(gesture_guard_hook(e), HookVerdict::pass);
  }
  EXPECT_FALSE(guard_stop_requested());
  EXPECT_EQ(guard_counters().own_moves, 2u);
  EXPECT_EQ(guard_counters().own_releases, 1u);
}

TEST_F(GuardRules, IdlePassesEverythingAndSettlingEndsAtTheFirstPhysicalEvent) {
  set_guard_state_for_tests(GuardState::idle);
  EXPECT_EQ(gesture_guard_hook(button(MouseEventKind::press, 1)), HookVerdict::pass);
  EXPECT_FALSE(guard_stop_requested());
  for (auto kind : {MouseEventKind::move, MouseEventKind::press}) {
    set_guard_state_for_tests(GuardState::settling);
    EXPECT_EQ(gesture_guard_hook(button(kind, 1)), HookVerdict::pass);
    EXPECT_EQ(guard_state(), GuardState::idle);
    EXPECT_FALSE(guard_stop_requested());
  }
}

TEST_F(GuardRules, EchoesOfSentMovesAreRecognisedOnlyInARemoteSession) {
  // Outside a remote session the echo of a sent move is jitter on the path.
  send_path();
  for (int x : {100, 120, 140}) EXPECT_EQ(gesture_guard_hook(move(x, 100)), HookVerdict::swallow);
  EXPECT_EQ(gesture_guard_hook(move(160, 100)), HookVerdict::pass);
  EXPECT_EQ(guard_stop_reason(), StopReason::hand_on_mouse);
  EXPECT_EQ(guard_counters().echoes, 0u);

  reset_gesture_guard();
  set_guard_state_for_tests(GuardState::gesture);
  set_guard_echo_checking(true);
  send_path();
  for (int x = 100; x <= 200; x += 20) EXPECT_EQ(gesture_guard_hook(move(x + 2, 101)), HookVerdict::swallow);
  EXPECT_FALSE(guard_stop_requested());
  EXPECT_EQ(guard_counters().echoes, 6u);
  EXPECT_GE(guard_counters().latency, 100);
  // Each sent move echoes once: a seventh echo of the last point has nothing
  // left to explain it and counts as jitter.
  EXPECT_EQ(gesture_guard_hook(move(202, 101)), HookVerdict::swallow);
  EXPECT_EQ(guard_counters().echoes, 6u);
}

TEST_F(GuardRules, AnEchoBetweenTwoSentMovesCreditsTheOldestUnechoedMove) {
  set_guard_echo_checking(true);
  send_path();
  // Halfway between the first two moves, 2 px off the line.
  EXPECT_EQ(gesture_guard_hook(move(110, 102)), HookVerdict::swallow);
  EXPECT_EQ(guard_counters().echoes_on_line, 1u);
  // The first move is echoed now, so its own echo is not explained by it,
  // but the line on to the second still is (crediting the second).
  EXPECT_EQ(gesture_guard_hook(move(101, 101)), HookVerdict::swallow);
  EXPECT_EQ(guard_counters().echoes, 2u);
}

TEST_F(GuardRules, MovesSentUnder60MillisecondsAgoHaveNoEchoYet) {
  set_guard_echo_checking(true);
  send_path();
  EXPECT_EQ(gesture_guard_hook(move(100, 100, 10)), HookVerdict::swallow);  // jitter, not an echo
  EXPECT_EQ(guard_counters().echoes, 0u);
}

TEST_F(GuardRules, AnEchoShiftedByACursorChangeIsRecognised) {
  set_guard_echo_checking(true);
  const auto now = monotonic_millis();
  track_cursor_hotspot(11, 0, 0, now);
  track_cursor_hotspot(12, 5, 9, now);  // the new cursor's hotspot lies (5, 9) further
  record_gesture_move(300, 300);
  EXPECT_EQ(gesture_guard_hook(move(305, 309)), HookVerdict::swallow);
  EXPECT_EQ(guard_counters().echoes_by_cursor_shift, 1u);
  EXPECT_FALSE(guard_stop_requested());
}

TEST_F(GuardRules, TheGestureCodeMovesTheStateAndSettlesAtTheEnd) {
  record_gesture_button(0, true, 10, 20);
  EXPECT_EQ(guard_state(), GuardState::dragging);
  record_gesture_button(0, false, 10, 20);
  EXPECT_EQ(guard_state(), GuardState::gesture);
  end_gesture_guard();
  EXPECT_EQ(guard_state(), GuardState::settling);
  // Without a guard, buttons leave the state alone.
  set_guard_state_for_tests(GuardState::idle);
  record_gesture_button(2, true, 10, 20);
  EXPECT_EQ(guard_state(), GuardState::idle);
}

// ---- with the X server ----

int guard_threads() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
      std::string name;
      std::getline(comm, name);
      if (name == "gesture-guard") ++n;
    }
    ::closedir(d);
  }
  return n;
}

using cvn::test::eventually;

class GuardOnDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!os::display_available()) GTEST_SKIP() << "no display";
    lock_.emplace();
    hand_ = test::PhysicalPointer::open();
    if (!hand_) GTEST_SKIP() << "the display has no pointer device besides XTest's";
    reset_gesture_guard();
  }
  void TearDown() override {
    reset_gesture_guard();
    set_guard_timings(GuardTimings{});
  }
  std::optional<test::PhysicalPointerLock> lock_;
  std::unique_ptr<test::PhysicalPointer> hand_;
};

TEST_F(GuardOnDisplay, SeesTheHandOnTheMouseButNotTheProgramsOwnClick) {
  ASSERT_TRUE(begin_gesture_guard());
  EXPECT_EQ(guard_state(), GuardState::gesture);
  record_gesture_move(640, 400);
  ASSERT_TRUE(send_tagged_button_event(0, true, 640, 400));
  record_gesture_button(0, true, 640, 400);
  record_gesture_button(0, false, 640, 400);
  ASSERT_TRUE(send_tagged_button_event(0, false, 640, 400));
  EXPECT_TRUE(eventually([] { return guard_counters().own_releases >= 1; }));
  EXPECT_FALSE(guard_stop_requested());

  ASSERT_TRUE(hand_->click(1));
  EXPECT_TRUE(eventually([] { return guard_stop_requested(); }));
  EXPECT_EQ(guard_stop_reason(), StopReason::click);
  // The click's release comes in before the gesture ends; a physical event
  // after the end would end the settling at once.
  std::this_thread::sleep_for(150ms);

  end_gesture_guard();
  EXPECT_EQ(guard_state(), GuardState::settling);
  // The guard thread ends when the settling time is over.
  EXPECT_TRUE(eventually([] { return !guard_thread_running(); }));
  EXPECT_EQ(guard_state(), GuardState::idle);
}

TEST_F(GuardOnDisplay, AStalledGestureHoldingAButtonIsStoppedAndTheButtonReleased) {
  set_guard_timings(GuardTimings{.tick_ms = 20, .stall_ms = 300, .reply_wait_ms = 500});
  ASSERT_TRUE(begin_gesture_guard());
  ASSERT_TRUE(send_tagged_button_event(0, true, 500, 300));
  record_gesture_button(0, true, 500, 300);
  ASSERT_TRUE(os::pointer_button_down(1));
  // The gesture code hangs here.
  EXPECT_TRUE(eventually([] { return !guard_thread_running(); }));
  EXPECT_TRUE(guard_stop_requested());
  EXPECT_EQ(guard_stop_reason(), StopReason::unguarded);
  EXPECT_EQ(guard_state(), GuardState::idle);
  EXPECT_FALSE(os::pointer_button_down(1));
  clear_guard_stop();
  EXPECT_FALSE(guard_stop_requested());
}

TEST_F(GuardOnDisplay, ASecondGestureEndsTheFirstGuardBeforeItsOwnStarts) {
  ASSERT_TRUE(begin_gesture_guard());
  const auto first = guard_generation();
  EXPECT_EQ(guard_threads(), 1);
  ASSERT_TRUE(begin_gesture_guard());
  EXPECT_GT(guard_generation(), first);
  EXPECT_EQ(guard_threads(), 1);
  EXPECT_TRUE(guard_thread_running());
  // The new guard still watches.
  ASSERT_TRUE(hand_->move(20, 20));
  EXPECT_TRUE(eventually([] { return !guard_trace().empty(); }));
}

}  // namespace
}  // namespace cvn::desk
