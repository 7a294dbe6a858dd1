// The desktop-control stage with the real broker, the real run registry and
// the headless host answering the consent question.
#include "brain/tools/desktop_permission.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "brain/tools/desktop_consent.hpp"
#include "brain/tools/governed_test_util.hpp"
#include "brain/tools/tool_routes.hpp"
#include "desk/desktop_control.hpp"
#include "desk/input_guard.hpp"
#include "os_tools/desktop_broker.hpp"
#include "os_tools/desktop_control.hpp"
#include "platform/os/desktop_windows.hpp"
#include "rt/time.hpp"
#include "support/physical_pointer.hpp"

namespace cvn::tools {
namespace {

namespace asio = boost::asio;
namespace bj = boost::json;
using test::J;
using test::eventually;
using common::ToolOutput;
using os_tools::DesktopScope;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A call that reports whether its task holds the desktop for the scope.
DesktopCall holds(DesktopScope scope, std::atomic<int>* runs = nullptr) {
  return [scope, runs]() -> asio::awaitable<ToolOutput> {
    if (runs) ++*runs;
    auto held = os_tools::check_task_desktop_permission(scope);
    co_return ToolOutput{.text = held ? std::string("held") : held.error()};
  };
}

// A slow call (a real timer wait) that ends only when the test lets it.
DesktopCall slow_call(std::atomic<bool>& started, rt::CancelToken finish) {
  return [&started, finish]() -> asio::awaitable<ToolOutput> {
    started = true;
    co_await rt::sleep(20s, finish);
    co_return ToolOutput{.text = "late output"};
  };
}

struct DesktopStage : test::GovernedFixture {
  DesktopStage() {
    os_tools::reset_desktop_broker();
    desk::clear_guard_stop();
    desk::reset_desktop_control_state();
    // The bar's last poll stays fresh for the whole test.
    desk::set_desktop_control_clock([t = Clock::now()] { return t; });
    EXPECT_TRUE(desk::create_desktop_control_window(desktop, {}));
    desk::touch_desktop_control_heartbeat();
  }
  ~DesktopStage() override {
    os_tools::set_desktop_broker_timings({});
    os_tools::reset_desktop_broker();
    desk::reset_desktop_control_state();
    desk::clear_guard_stop();
    desk::reset_gesture_guard();
  }

  std::future<ToolOutput> call(const std::string& run, const std::string& name, DesktopCall body,
                               std::string_view settings = "{}", std::string_view args = "{}") {
    return start_in_run(run, run_with_desktop_permission(*fx.brain, name, *desktop_scope_of_tool(name), J(args),
                                                         J(settings).as_object(), std::move(body)));
  }
  ToolOutput get(std::future<ToolOutput>& f) {
    EXPECT_TRUE(ready(f));
    return f.get();
  }
  bool asking() {
    return eventually([&] { return desktop.open_questions() == 1; });
  }
  // The run was allowed earlier in its task: its next call needs no question.
  void allow_earlier(const std::string& run, DesktopScope scope = DesktopScope::Shell) {
    auto approval = os_tools::acquire_desktop_control(run, "chat", scope);
    ASSERT_TRUE(approval) << approval.error();
    ASSERT_TRUE(os_tools::redeem_desktop_approval(*approval, true));
    os_tools::end_desktop_phase(*approval);
  }

  // "scope event: reason" of each audit record.
  std::vector<std::string> audit() {
    std::vector<std::string> out;
    auto list = fx.store->read_store_value("desktopControlAudit");
    if (!list || !list->is_array()) return out;
    for (const auto& r : list->as_array()) {
      const auto& o = r.as_object();
      out.push_back(std::string(o.at("scope").as_string()) + " " + std::string(o.at("event").as_string()) + ": " +
                    std::string(o.at("reason").as_string()));
    }
    return out;
  }
};

TEST_F(DesktopStage, FirstCallAsksInThePersonsLanguageAndTheNextOfTheTaskIsGrantedAtOnce) {
  const auto run = admit();
  auto first = call(run, "run_command", holds(DesktopScope::Shell), R"({"locale":"de"})", R"({"command":"ls  -la"})");
  ASSERT_TRUE(asking());
  const auto q = desktop.questions().back();
  EXPECT_EQ(q.title, "Darf Corvane deine Maus und Tastatur benutzen?");
  EXPECT_EQ(q.yes_label, "Für diese Aufgabe erlauben") << "no countdown on the allow button";
  EXPECT_EQ(q.no_label, "Nicht erlauben");
  EXPECT_EQ(q.message, describe_desktop_request(store::UiLanguage::german, "run_command", J(R"({"command":"ls -la"})"),
                                                "chat"));
  desktop.answer_question(true);
  auto out = get(first);
  EXPECT_EQ(out.text, "held") << "the call runs with the lease as its task's desktop permission";
  EXPECT_FALSE(out.blocked);

  auto second = call(run, "set_clipboard", holds(DesktopScope::Clipboard));
  EXPECT_EQ(get(second).text, "held");
  EXPECT_EQ(desktop.questions().size(), 1u);
  const std::vector<std::string> expected = {
      "run_command requested: local consent required",  "run_command granted: trusted local dialog",
      "run_command released: phase ended or worker dropped", "set_clipboard granted: allowed earlier in this task",
      "set_clipboard released: phase ended or worker dropped"};
  EXPECT_EQ(audit(), expected);
  const auto posted = page("desktop_control");
  ASSERT_EQ(posted.size(), expected.size()) << "every record is posted to the pages";
  EXPECT_EQ(posted[1].at("task").as_string(), run);
  EXPECT_FALSE(os_tools::read_desktop_control_active()) << "each phase ends with its call";
}

TEST_F(DesktopStage, ARefusedClosedOrUnansweredQuestionIsNotApproved) {
  struct Case {
    const char* what;
    std::optional<std::optional<bool>> answer;  // none: left unanswered
  };
  for (const Case& c : {Case{"declined", std::optional<bool>(false)}, Case{"closed", std::optional<bool>()},
                        Case{"unanswered", std::nullopt}}) {
    SCOPED_TRACE(c.what);
    store::write_local_store_value(*fx.store, "desktopControlAudit", bj::array());
    fx.brain->state<DesktopConsentTimings>().answer_limit = c.answer ? 120s : 300ms;
    std::atomic<int> runs = 0;
    auto f = call(admit(), "run_command", holds(DesktopScope::Shell, &runs));
    ASSERT_TRUE(asking());
    if (c.answer) desktop.answer_question(*c.answer);
    auto out = get(f);
    EXPECT_EQ(out.text, kNotApproved);
    EXPECT_TRUE(out.blocked);
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(desktop.open_questions(), 0u) << "the dialog is closed";
    EXPECT_EQ(audit(), (std::vector<std::string>{"run_command requested: local consent required",
                                                 "run_command denied: cancelled, expired, or declined locally",
                                                 "run_command released: phase ended or worker dropped"}));
  }
}

TEST_F(DesktopStage, ARunThatEndsWhileAskingGetsNoDesktop) {
  // Stopped: its cancellation ends the question as a refusal.
  const auto stopped = admit();
  auto f = call(stopped, "run_command", holds(DesktopScope::Shell));
  ASSERT_TRUE(asking());
  agent::stop_agent_runs(*fx.brain, agent::RunSelector::run(stopped));
  auto out = get(f);
  EXPECT_EQ(out.text, kNotApproved);
  EXPECT_EQ(desktop.open_questions(), 0u);
  EXPECT_EQ(audit().at(1), "run_command denied: cancelled, expired, or declined locally");

  // Finished meanwhile, then allowed.
  const auto finished = admit();
  std::atomic<int> runs = 0;
  auto g = call(finished, "run_command", holds(DesktopScope::Shell, &runs));
  ASSERT_TRUE(eventually([&] { return desktop.open_questions() == 1; }));
  agent::finish_agent_run(*fx.brain, finished);
  desktop.answer_question(true);
  out = get(g);
  EXPECT_EQ(out.text, kStoppedWhileAsking);
  EXPECT_TRUE(out.blocked);
  EXPECT_EQ(runs, 0);
}

TEST_F(DesktopStage, RefusalsBeforeTheQuestionAskNothingAndAuditNothing) {
  const auto live = admit();
  const auto stopping = admit();
  agent::stop_agent_runs(*fx.brain, agent::RunSelector::run(stopping));
  const auto holder = admit();
  struct Case {
    const char* what;
    std::optional<std::string> run;
    std::string settings;
    std::string text;
    bool blocked;
  };
  const std::vector<Case> cases = {
      {"outside a run", std::nullopt, "{}", std::string(kNoLiveTask), true},
      {"unknown run", std::string("gone"), "{}", std::string(kTaskNotRunning), true},
      {"stopping run", stopping, "{}", std::string(kTaskNotRunning), true},
      {"system control off", live, R"({"osAutomation":"off"})", std::string(kSystemControlOff), true},
      {"another run holds the desktop", live, "{}", std::string(os_tools::kBusyRefusal), false},
      {"emergency controls dead", live, "{}", std::string(kControlsUnavailable), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<os_tools::DesktopApproval> held;
    if (c.text == os_tools::kBusyRefusal) {
      held = os_tools::acquire_desktop_control(holder, "other", DesktopScope::Shell).value();
      ASSERT_TRUE(os_tools::redeem_desktop_approval(*held, false));
    }
    if (c.text == kControlsUnavailable) desk::reset_desktop_control_state();
    std::atomic<int> runs = 0;
    auto op = run_with_desktop_permission(*fx.brain, "run_command", DesktopScope::Shell, J("{}"),
                                          J(c.settings).as_object(), holds(DesktopScope::Shell, &runs));
    auto f = c.run ? start_in_run(*c.run, std::move(op)) : start(std::move(op));
    auto out = get(f);
    EXPECT_EQ(out.text, c.text);
    EXPECT_EQ(out.blocked, c.blocked);
    EXPECT_EQ(runs, 0);
    if (held) os_tools::end_desktop_phase(*held);
  }
  EXPECT_TRUE(desktop.questions().empty());
  EXPECT_TRUE(audit().empty());
}

TEST_F(DesktopStage, TheGovernedStepDispatchesUnscopedToolsAtOnceAndScopedOnesUnderTheLease) {
  // No run, no broker: the dispatcher answers an unscoped name itself.
  auto plain = start(desktop_control_permission(*fx.brain, "no_such_tool", J("{}"), {}));
  EXPECT_EQ(get(plain).text, "Unknown tool: no_such_tool");
  auto outside = start(desktop_control_permission(*fx.brain, "set_clipboard", J("{}"), {}));
  EXPECT_EQ(get(outside).text, kNoLiveTask);

  update_tool_routes(*fx.brain, [](ToolRoutes& r) {
    r.dispatch_os_tool = [](brain::Brain&, std::string name, Json, Settings) -> Task<ToolOutput> {
      auto held = os_tools::check_task_desktop_permission(*desktop_scope_of_tool(name));
      co_return ToolOutput{.text = name + (held ? " held" : " not held")};
    };
  });
  const auto run = admit();
  auto inside = start_in_run(run, desktop_control_permission(*fx.brain, "set_clipboard", J("{}"), {}));
  ASSERT_TRUE(asking());
  desktop.answer_question(true);
  EXPECT_EQ(get(inside).text, "set_clipboard held");
  EXPECT_TRUE(audit().empty() == false);
}

TEST_F(DesktopStage, TheWatchEndsACallThatLosesControlWithinTheWindDown) {
  struct Case {
    const char* what;
    os_tools::BrokerTimings timings;
    std::function<void(DesktopStage&, const std::string& run)> lose;
    std::string_view text;
    bool paused;
  };
  const std::vector<Case> cases = {
      {"emergency stop", {},
       [](DesktopStage& t, const std::string&) { os_tools::revoke_desktop_control(*t.fx.brain, false); },
       kControlReleased, true},
      {"run cancelled", {},
       [](DesktopStage& t, const std::string& run) {
         agent::stop_agent_runs(*t.fx.brain, agent::RunSelector::run(run));
       },
       kTaskStopped, false},
      // The broker's housekeeping on the watch's tick ends the session.
      {"session outlived", {120s, 1s, 4s},
       [](DesktopStage&, const std::string&) {
         ASSERT_TRUE(eventually([] { return !os_tools::read_desktop_control_active(); }));
       },
       kControlReleased, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    os_tools::set_desktop_broker_timings(c.timings);
    const auto run = admit();
    allow_earlier(run);
    std::atomic<bool> started = false;
    rt::CancelToken finish;
    auto f = call(run, "run_command", slow_call(started, finish));
    ASSERT_TRUE(eventually([&] { return started.load(); }));
    c.lose(*this, run);
    const auto lost = Clock::now();
    auto out = get(f);
    EXPECT_EQ(out.text, c.text) << "the call's own output is discarded";
    EXPECT_FALSE(out.blocked);
    EXPECT_GE(Clock::now() - lost, 2900ms) << "the call had its wind-down";
    EXPECT_LT(Clock::now() - lost, 5s) << "about 3 s at most";
    finish.cancel();
    const auto paused = os_tools::list_paused_desktop_tasks();
    EXPECT_EQ(std::ranges::find(paused, run) != paused.end(), c.paused);
    EXPECT_EQ(audit().back(), "run_command released: phase ended or worker dropped");
  }
}

TEST_F(DesktopStage, ACallThatEndsAfterLosingItsLeaseSaysSo) {
  fx.brain->state<DesktopStageTimings>().tick = 2s;  // the call ends long before the watch looks
  const auto run = admit();
  allow_earlier(run);
  auto f = call(run, "run_command", [run]() -> asio::awaitable<ToolOutput> {
    os_tools::release_desktop_control(run, false);
    co_return ToolOutput{.text = "done"};
  });
  auto out = get(f);
  EXPECT_EQ(out.text, kReleasedBeforeDone);
  EXPECT_FALSE(out.blocked);
}

TEST_F(DesktopStage, AHandOnTheMouseTakesControlBackAndPausesTheTask) {
  if (!os::display_available()) GTEST_SKIP() << "no display";
  cvn::test::PhysicalPointerLock lock;
  auto hand = cvn::test::PhysicalPointer::open();
  if (!hand) GTEST_SKIP() << "the display has no pointer device besides XTest's";
  desk::reset_gesture_guard();
  const auto run = admit();
  allow_earlier(run, DesktopScope::Mouse);
  std::atomic<bool> guarded = false;
  rt::CancelToken finish;
  auto f = call(run, "system_move_mouse", [&guarded, finish]() -> asio::awaitable<ToolOutput> {
    guarded = desk::begin_gesture_guard();
    desk::record_gesture_move(10, 10);
    co_await rt::sleep(20s, finish);
    co_return ToolOutput{.text = "late output"};
  });
  ASSERT_TRUE(eventually([&] { return guarded.load(); }));
  for (int i = 0; i < 6 && !desk::guard_stop_requested(); ++i) ASSERT_TRUE(hand->move(400 + 40 * i, 300));
  auto out = get(f);
  EXPECT_EQ(out.text, kControlReleased);
  const auto paused = os_tools::list_paused_desktop_tasks();
  EXPECT_NE(std::ranges::find(paused, run), paused.end());
  desk::end_gesture_guard();
  finish.cancel();
}

}  // namespace
}  // namespace cvn::tools
