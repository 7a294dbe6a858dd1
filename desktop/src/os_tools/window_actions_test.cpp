// Window actions under a lease, through a window manager on the test's
// display: other programs' windows, this process's own, ending processes.
#include "os_tools/window_actions.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "os_tools/desktop_broker.hpp"
#include "platform/os/desktop_windows.hpp"
#include "platform/os/fixture_window.hpp"
#include "platform/os/window_actions.hpp"
#include "support/desktop_session.hpp"
#include "support/eventually.hpp"
#include "support/process_gone.hpp"
#include "support/window_manager.hpp"

namespace {
// Started again as the fixture window, this binary shows it and exits here.
const bool kFixtureChild = cvn::os::run_fixture_window_if_asked();
}  // namespace

namespace cvn::os_tools {
namespace {

using cvn::test::eventually;

using cvn::test::process_gone;

TEST(WindowMatch, RanksTitlesAndPrefersTheOwnWindowOnATie) {
  const struct {
    const char* title;
    const char* query;
    std::optional<int> rank;
  } ranks[] = {
      {"Report", " report ", 0}, {"Report draft", "report", 1}, {"Final report", "REPORT", 2},
      {"My report draft", "report", 3}, {"Report", "Reports", std::nullopt}, {"Report", "  ", std::nullopt},
      {"Überblick", "überblick", 0}, {"Notes", "tasks", std::nullopt},
  };
  for (const auto& r : ranks) EXPECT_EQ(title_match_rank(r.title, r.query), r.rank) << r.title << " / " << r.query;

  std::vector<ListedWindow> others = {{"Report draft", "editor", 1, 10}, {"Report", "viewer", 2, 11}};
  std::vector<ListedWindow> own = {{"Report — Corvane", "corvane_os", 3, 99}};
  auto exact_elsewhere = pick_window(others, own, "report");
  ASSERT_TRUE(exact_elsewhere);
  EXPECT_EQ(exact_elsewhere->window.handle, 2u);
  EXPECT_FALSE(exact_elsewhere->own);
  // Both start with the query: the own window wins the tie.
  auto tie = pick_window({{"Report draft", "editor", 1, 10}}, own, "report");
  ASSERT_TRUE(tie);
  EXPECT_EQ(tie->window.handle, 3u);
  EXPECT_TRUE(tie->own);
  EXPECT_FALSE(pick_window(others, own, "invoice"));
}

class WithWindowManager : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!os::display_available()) GTEST_SKIP() << "no display";
    wm_ = test::WindowManager::start();
    if (!wm_) GTEST_SKIP() << "openbox could not start on this display";
    reset_desktop_broker();
    auto a = acquire_desktop_control("run-1", "windows", DesktopScope::Windows);
    ASSERT_TRUE(a) << a.error();
    lease_ = redeem_desktop_approval(*a, false).value();
  }
  void TearDown() override { reset_desktop_broker(); }

  WindowActionResult act(const std::string& action, std::optional<std::string> title,
                         std::optional<std::uint32_t> pid = std::nullopt) {
    touch_desktop_lease(lease_);
    return perform_window_action(lease_, {action, std::move(title), pid});
  }

  std::unique_ptr<test::WindowManager> wm_;
  DesktopLease lease_;
};

TEST_F(WithWindowManager, MinimizeMaximizeRestoreAndClose) {
  auto w = test::FixtureWindow::start("Ledger of accounts");
  ASSERT_TRUE(w);
  auto xid = w->xid();
  auto r = act("minimize", "ledger of");
  EXPECT_EQ(r.title, "Ledger of accounts");
  EXPECT_TRUE(r.outcome) << r.outcome.error();
  EXPECT_EQ(r.pid, w->pid());
  EXPECT_TRUE(eventually([&] { return os::window_state(xid) == os::WindowState::minimized; }));

  r = act("maximize", "Ledger of accounts");
  EXPECT_TRUE(r.outcome) << r.outcome.error();
  EXPECT_TRUE(eventually([&] { return os::window_is_maximized(xid); }));

  r = act("restore", "accounts");
  EXPECT_TRUE(r.outcome) << r.outcome.error();
  EXPECT_TRUE(eventually([&] { return !os::window_is_maximized(xid) && os::window_state(xid) == os::WindowState::usable; }));

  r = act("focus", "Ledger");
  EXPECT_TRUE(r.outcome) << r.outcome.error();

  r = act("close", "Ledger of accounts");
  EXPECT_TRUE(r.outcome) << r.outcome.error();
  EXPECT_TRUE(eventually([&] { return os::window_state(xid) == os::WindowState::gone; }));

  EXPECT_EQ(act("close", "Ledger of accounts").title, std::nullopt);
}

TEST_F(WithWindowManager, EndsAProcessByItsWindowOrItsIdButNeverItself) {
  auto first = test::FixtureWindow::start("Spreadsheet one");
  auto second = test::FixtureWindow::start("Spreadsheet two");
  ASSERT_TRUE(first && second);
  auto r = act("kill", "spreadsheet one");
  EXPECT_TRUE(r.outcome) << r.outcome.error();
  EXPECT_TRUE(eventually([&] { return process_gone(first->pid()); }));
  r = act("kill", std::nullopt, static_cast<std::uint32_t>(second->pid()));
  EXPECT_EQ(r.title, "Spreadsheet two");
  EXPECT_TRUE(r.outcome) << r.outcome.error();
  EXPECT_TRUE(eventually([&] { return process_gone(second->pid()); }));

  auto own = test::OwnWindow::open("Spreadsheet");
  ASSERT_TRUE(own);
  const std::string self = std::to_string(::getpid());
  // The own window matches exactly and the other only by its start: own.
  auto third = test::FixtureWindow::start("Spreadsheet three");
  ASSERT_TRUE(third);
  for (const char* action : {"close", "kill"}) {
    r = act(action, "spreadsheet");
    EXPECT_EQ(r.title, "Spreadsheet");
    ASSERT_FALSE(r.outcome);
    EXPECT_EQ(r.outcome.error(), "PID " + self + " is Corvane itself.");
  }
  // Another program's window wins only with a better rank.
  r = act("minimize", "spreadsheet three");
  EXPECT_EQ(r.title, "Spreadsheet three");
  EXPECT_TRUE(r.outcome);
  // Other actions on the own window go ahead.
  r = act("maximize", "Spreadsheet");
  EXPECT_EQ(r.title, "Spreadsheet");
  EXPECT_TRUE(r.outcome) << r.outcome.error();

  // By id: the own process has no window among the others' lists.
  r = act("kill", std::nullopt, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(r.title, "process");
  EXPECT_EQ(r.outcome.error(), "that process is Corvane itself");
  auto installed = install_thread_lease(lease_);
  for (std::int64_t pid : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{1} << 40}) EXPECT_EQ(terminate_process_by_id(pid).error(), "no such process") << pid;
}

TEST_F(WithWindowManager, AnExpiredLeaseActsOnNothing) {
  auto w = test::FixtureWindow::start("Calendar");
  ASSERT_TRUE(w);
  end_desktop_phase(DesktopApproval{lease_.task, "", {}, lease_.generation, DesktopScope::Windows});
  auto r = perform_window_action(lease_, {"minimize", std::string("Calendar"), std::nullopt});
  EXPECT_EQ(r.outcome.error(), kLeaseRefusal);
  r = perform_window_action(lease_, {"kill", std::string("Calendar"), std::nullopt});
  EXPECT_EQ(r.outcome.error(), kLeaseRefusal);
  EXPECT_EQ(os::window_state(w->xid()), os::WindowState::usable);
}

TEST(X11Session, DesktopControlNeedsAnX11Session) {
  const std::string sentence =
      "Desktop control needs an X11 session. This computer runs a Wayland session or has no X display, where Corvane "
      "cannot see the screen or use the mouse and keyboard of other programs. Sign in with an X11 (Xorg) session to "
      "use it.";
  const struct {
    const char* wayland;
    const char* type;
    const char* display;
    bool refused;
  } cases[] = {
      {nullptr, "x11", ":0", false},     {nullptr, nullptr, ":1", false}, {"", "", ":0", false},
      {"wayland-0", "x11", ":0", true},  {nullptr, "wayland", ":0", true}, {nullptr, "x11", nullptr, true},
      {nullptr, "x11", "", true},        {nullptr, "tty", ":0", false},
  };
  for (const auto& c : cases) {
    auto r = os::x11_session_refusal(c.wayland, c.type, c.display);
    EXPECT_EQ(r.has_value(), c.refused) << (c.wayland ? c.wayland : "-") << " " << (c.type ? c.type : "-");
    if (r) {
      EXPECT_EQ(*r, sentence);
    }
  }
}

}  // namespace
}  // namespace cvn::os_tools
