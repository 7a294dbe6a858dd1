// The computer tools through their dispatcher step: labels on the system
// card, the gate's answers, refusals before it, and the runs against real
// files, real child processes, the headless host's clipboard and, under the
// test display, a fixture window of another process.
#include "brain/tools/os_tool_dispatch.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "brain/tools/governed_test_util.hpp"
#include "brain/tools/os_tool_runs.hpp"
#include "brain/tools/system_actions.hpp"
#include "brain/tools/tool_execution.hpp"
#include "common/json.hpp"
#include "os_tools/desktop_broker.hpp"
#include "os_tools/screenshots.hpp"
#include "platform/os/desktop_windows.hpp"
#include "platform/os/fixture_window.hpp"
#include "rt/scope.hpp"
#include "support/desktop_session.hpp"
#include "support/process_gone.hpp"
#include "support/temp_dir.hpp"
#include "support/window_manager.hpp"

namespace {
// Started again as the fixture window, this binary shows it and exits here.
const bool kFixtureChild = cvn::os::run_fixture_window_if_asked();
}  // namespace

namespace cvn::tools::test {
namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;
using os_tools::DesktopScope;
using common::ToolOutput;
using cvn::test::TempDir;

boost::asio::awaitable<ToolOutput> leased_call(brain::Brain& brain, std::optional<os_tools::DesktopLease> lease,
                                               std::string name, bj::value args, bj::object settings) {
  auto scope = rt::current_scope();
  if (lease) scope = scope->with<os_tools::TaskDesktopLease>(*lease);
  auto call = dispatch_os_tool(brain, std::move(name), std::move(args), std::move(settings));
  co_return co_await rt::within(std::move(scope), std::move(call));
}

struct OsToolTest : GovernedFixture {
  OsToolTest() {
    os_tools::reset_desktop_broker();
    settings(R"({"osAutomation":"auto"})");
  }
  ~OsToolTest() override { os_tools::reset_desktop_broker(); }

  std::future<ToolOutput> call(std::string name, std::string_view args,
                               std::optional<os_tools::DesktopLease> lease = std::nullopt,
                               std::string_view given_settings = "{}") {
    return start(leased_call(*fx.brain, std::move(lease), std::move(name), J(args), J(given_settings).as_object()));
  }
  // The text of a call that asks nothing.
  std::string text(std::string name, std::string_view args, std::optional<os_tools::DesktopLease> lease = std::nullopt) {
    auto f = call(std::move(name), args, std::move(lease));
    if (!ready(f)) return "(no answer)";
    return f.get().text;
  }
  os_tools::DesktopLease lease(DesktopScope scope) {
    auto a = os_tools::acquire_desktop_control("run-1", "tools", scope);
    EXPECT_TRUE(a) << a.error();
    return os_tools::redeem_desktop_approval(*a, false).value();
  }
};

TEST_F(OsToolTest, CardsCarryTheLabelAndADeclineRunsNothing) {
  settings(R"({"osAutomation":"ask"})");
  TempDir dir;
  const std::string file = (dir / "kept.txt").string();
  const std::string long_text(200, 'w');
  struct Row {
    std::string name;
    std::string args;
    std::string label;
  };
  const std::vector<Row> rows = {
      {"run_command", R"({"command":")" + std::string(100, 'c') + R"("})", "Run: " + std::string(80, 'c')},
      {"read_disk_file", R"({"path":"/etc/hostname"})", "Read file: /etc/hostname"},
      {"write_disk_file", R"({"path":")" + file + R"(","content":"x"})", "Write file: " + file},
      {"write_disk_file", R"({})", "Write file: undefined"},
      {"list_directory", R"({"path":5})", "List: 5"},
      {"list_directory", R"({})", "List: ~"},
      {"list_drives", R"({})", "List drives"},
      {"launch_app", R"({"target":"gedit"})", "Launch: gedit"},
      {"focus_window", R"({"title":"Ledger"})", "Focus window: Ledger"},
      {"list_windows", R"({})", "List open app windows"},
      {"manage_window", R"({})", "focus window: PID undefined"},
      {"manage_window", R"({"action":"kill","title":"Calc","pid":7})", "kill window: Calc"},
      {"manage_window", R"({"action":"close","pid":4242})", "close window: PID 4242"},
      {"list_controls", R"({"title":"   "})", "Read the controls of the front window"},
      {"list_controls", R"({"title":"  Editor  "})", "Read the controls of \"Editor\""},
      {"read_clipboard", R"({})", "Read clipboard"},
      {"set_clipboard", R"({"text":"x"})", "Set clipboard"},
      {"system_move_mouse", R"({"x":1,"y":2.5})", "Move mouse (1,2.5)"},
      {"system_type", R"({"text":")" + long_text + R"("})", "Type: " + std::string(60, 'w')},
      {"system_click", R"({})", "System click left"},
      {"system_click", R"({"button":"right"})", "System click right"},
      {"system_scroll", R"({})", "Scroll down 3"},
      {"system_scroll", R"({"direction":"up","amount":2.5})", "Scroll up 3"},
      {"system_press_keys", R"({"keys":"ctrl+s"})", "Keys: ctrl+s"},
      {"screenshot_desktop", R"({})", "Capture desktop screen"},
      {"screenshot_desktop", R"({"scope":"active-window"})", "Capture the active window"},
      {"screenshot_desktop", R"({"region":{"x":0,"y":0,"width":10,"height":10}})", "Zoom into the screen"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name + " " + row.args);
    const std::size_t seen = page("confirm").size();
    auto f = call(row.name, row.args);
    const std::string id = card(seen);
    ASSERT_FALSE(id.empty());
    const bj::value action = page("confirm")[seen].at("action");
    EXPECT_EQ(action.at("name"), bj::value(row.name));
    EXPECT_EQ(action.at("label"), bj::value(row.label));
    EXPECT_EQ(action.at("args"), J(row.args));
    answer(id, false);
    ASSERT_TRUE(ready(f));
    const auto out = f.get();
    EXPECT_EQ(out.text, kSystemActionDeclined);
    EXPECT_FALSE(out.is_error);
  }
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(OsToolTest, RefusalsBeforeAnyCard) {
  settings(R"({"osAutomation":"ask"})");
  struct Row {
    std::string name, args, settings, text;
    bool failure;
  };
  const Row rows[] = {
      {"system_move_mouse", R"({"x":1})", "{}",
       "Tool error: system_move_mouse needs x and y — pixels of the latest screenshot_desktop image.", true},
      {"system_move_mouse", R"({"x":1,"y":null})", "{}",
       "Tool error: system_move_mouse needs x and y — pixels of the latest screenshot_desktop image.", true},
      {"screenshot_desktop", R"({})", R"({"visionEnabled":false})", "Screenshots are disabled in settings.", false},
      {"system_drag", R"({"x":1,"y":2,"to_x":3,"to_y":"4"})", "{}",
       "Tool error: system_drag needs x, y, to_x and to_y as numbers — pixels of the latest screenshot_desktop "
       "image, where to press and where to release.",
       true},
      {"system_draw", R"({"strokes":[[1,1]],"box":{}})", "{}",
       "Tool error: box is not read: strokes are already pixels of the latest screenshot_desktop image, and a path "
       "is placed with box (and view).",
       true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name + " " + row.args);
    auto f = call(row.name, row.args, std::nullopt, row.settings);
    ASSERT_TRUE(ready(f));
    const auto out = f.get();
    EXPECT_EQ(out.text, row.text);
    EXPECT_EQ(out.is_error, row.failure);
  }
  EXPECT_TRUE(page("confirm").empty());

  settings(R"({"osAutomation":"off"})");
  TempDir dir;
  const std::string file = (dir / "never.txt").string();
  for (auto [name, args] : std::vector<std::pair<std::string, std::string>>{
           {"write_disk_file", R"({"path":")" + file + R"(","content":"x"})"},
           {"share_path", R"({"path":")" + file + R"("})"},
           {"system_click", R"({})"}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(text(name, args), brain::kSystemControlOff);
  }
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(page("confirm").empty());
}

TEST_F(OsToolTest, ApprovedOnceOrAlwaysForThatKind) {
  settings(R"({"osAutomation":"ask"})");
  TempDir dir;
  const std::string file = (dir / "notes.txt").string();
  const std::string args = R"({"path":")" + file + R"(","content":"one","append":1})";
  auto first = call("write_disk_file", args);
  answer(card(0), true);
  ASSERT_TRUE(ready(first));
  EXPECT_EQ(first.get().text, "Appended to " + file + " (3 bytes).");

  auto second = call("write_disk_file", args);
  answer(card(1), true, true);
  ASSERT_TRUE(ready(second));
  EXPECT_EQ(second.get().text, "Appended to " + file + " (3 bytes).");
  // Remembered for writes: no card now; a read still asks.
  EXPECT_EQ(text("write_disk_file", args), "Appended to " + file + " (3 bytes).");
  EXPECT_EQ(page("confirm").size(), 2u);
  auto read = call("read_disk_file", R"({"path":")" + file + R"(","offset":1})");
  answer(card(2), true);
  ASSERT_TRUE(ready(read));
  EXPECT_EQ(read.get().text, file + " (9 bytes), showing lines 1-1 of 1\n----\noneoneone");
}

TEST_F(OsToolTest, CommandsRunAndDestructiveOnesAlwaysAsk) {
  const auto shell = lease(DesktopScope::Shell);
  auto out = text("run_command", R"({"command":"printf 'a;b' && echo \" it's\""})", shell);
  EXPECT_NE(out.find("a;b it's"), std::string::npos) << out;

  auto slow = text("run_command", R"({"command":"sleep 30","timeoutMs":300})", shell);
  EXPECT_TRUE(slow.starts_with("Command timed out after ")) << slow;

  // Stopping the run ends the command and its children.
  TempDir marks;
  const std::string run = admit();
  const auto pid_file = (marks / "child.pid").string();
  auto stopped = start_in_run(run, leased_call(*fx.brain, shell, "run_command",
                                               J(R"({"command":"sleep 60 & echo $! > )" + pid_file + R"(; wait"})"),
                                               {}));
  ASSERT_TRUE(eventually([&] { return !cvn::test::read_file(pid_file).empty(); }));
  const pid_t child = std::stoi(cvn::test::read_file(pid_file));
  agent::stop_agent_runs(*fx.brain, agent::RunSelector::run(run));
  ASSERT_TRUE(ready(stopped));
  EXPECT_TRUE(stopped.get().text.starts_with("Stopped: the user cancelled this command before it finished; its process "
                                             "tree was terminated."));
  EXPECT_TRUE(eventually([&] { return cvn::test::process_gone(child); }));

  // Under "auto" a destructive command still asks, and a decline runs nothing.
  TempDir dir;
  const auto victim = dir / "victim";
  fs::create_directory(victim);
  auto f = call("run_command", R"({"command":"rm -rf )" + victim.string() + R"("})", shell);
  const std::string id = card();
  ASSERT_FALSE(id.empty());
  answer(id, false);
  ASSERT_TRUE(ready(f));
  EXPECT_EQ(f.get().text, kSystemActionDeclined);
  EXPECT_TRUE(fs::exists(victim));
}

TEST_F(OsToolTest, LaunchHandsArgumentsOverUnchanged) {
  TempDir dir;
  const auto seen = dir / "argv.txt";
  EXPECT_EQ(text("launch_app", R"({"target":"/bin/sh"})"), os_tools::kNoTaskPermission);
  const auto launch = lease(DesktopScope::Launch);
  EXPECT_EQ(text("launch_app", R"({"target":""})", launch), "No target provided.");

  bj::array args;
  for (std::string a : {std::string("-c"), std::string("printf '%s\\n' \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0\""),
                        seen.string(), std::string("a;b"), std::string("it's"), std::string("\"quoted\""),
                        std::string("$(touch pwned)"), std::string()})
    args.emplace_back(a);
  bj::object call_args{{"target", "/bin/sh"}, {"args", args}};
  EXPECT_EQ(text("launch_app", json::dump(call_args), launch), "Launched /bin/sh.");
  ASSERT_TRUE(eventually([&] { return fs::exists(seen); }));
  EXPECT_EQ(cvn::test::read_file(seen), "a;b\nit's\n\"quoted\"\n$(touch pwned)\n\n");

  // A command in a launch asks even under "auto".
  auto f = call("launch_app", R"({"target":"/bin/rm","args":["-rf","/home"]})", launch);
  const std::string id = card();
  ASSERT_FALSE(id.empty());
  answer(id, false);
  ASSERT_TRUE(ready(f));
  EXPECT_EQ(f.get().text, kSystemActionDeclined);

  // Not a program: opened by the desktop with its default program.
  const auto doc = dir / "letter.odt";
  cvn::test::write_file(doc, "x");
  EXPECT_EQ(text("launch_app", R"({"target":")" + doc.string() + R"("})", launch), "Launched " + doc.string() + ".");
  EXPECT_EQ(desktop.opened().back(), doc.string());
}

TEST_F(OsToolTest, ClipboardNeedsItsLeaseToWrite) {
  EXPECT_EQ(text("read_clipboard", "{}"), "(clipboard empty)");
  EXPECT_EQ(text("set_clipboard", R"({"text":"secret"})"),
            "Could not set clipboard: No task-scoped desktop permission.");
  EXPECT_EQ(text("read_clipboard", "{}"), "(clipboard empty)");
  EXPECT_EQ(text("set_clipboard", R"({"text":"x"})", lease(DesktopScope::Shell)),
            "Could not set clipboard: Desktop permission is missing, stale, expired, or outside its approved scope.");
  os_tools::reset_desktop_broker();
  const auto clip = lease(DesktopScope::Clipboard);
  EXPECT_EQ(text("set_clipboard", R"({"text":"Grüße"})", clip), "Clipboard set.");
  EXPECT_EQ(text("read_clipboard", "{}"), "Grüße");
}

TEST_F(OsToolTest, AWriteCountsAsAnActionOfTheRunOnlyWhenItWorked) {
  TempDir dir;
  const std::string run = admit();
  auto write = [&](const std::string& path) {
    auto f = start_in_run(run, execute_tool_call(*fx.brain, brain::AgentSelector::inherit(),
                                                 providers::ToolCall{"c", "write_disk_file",
                                                                     J(R"({"path":")" + path + R"(","content":"x"})")},
                                                 bj::object{}, false));
    EXPECT_TRUE(ready(f));
    return f.get().text;
  };
  auto counted = [&] {
    auto f = start_in_run(run, [](brain::Brain& b) -> boost::asio::awaitable<std::uint32_t> {
      co_return agent::current_run_tool_calls(b);
    }(*fx.brain));
    EXPECT_TRUE(ready(f));
    return f.get();
  };
  const std::string file = (dir / "a.txt").string();
  EXPECT_EQ(write(file), "Wrote " + file + " (1 bytes).");
  EXPECT_EQ(counted(), 1u);
  EXPECT_TRUE(write(dir.path().string()).starts_with("Could not write "));
  EXPECT_EQ(counted(), 1u);
}

TEST(WindowListText, FirstWindowPerProcessSortedByProgram) {
  using os_tools::ListedWindow;
  EXPECT_EQ(format_window_list({}), "No application windows with a title are currently open.");
  std::vector<ListedWindow> windows = {{" Ledger ", "Zeta", 1, 10}, {"Second of zeta", "Zeta", 2, 10},
                                       {"Mail", "alpha", 3, 20},   {"Notes", "Beta", 4, 30},
                                       {"Other alpha", "ALPHA", 5, 40}};
  EXPECT_EQ(format_window_list(windows),
            "Open application windows (4):\n[20] alpha - Mail\n[40] ALPHA - Other alpha\n[30] Beta - Notes\n[10] Zeta - "
            "Ledger");
  std::vector<ListedWindow> many;
  for (int i = 0; i < 83; ++i) many.push_back({"w", "p", 0, 100 + i});
  const auto text = format_window_list(many);
  EXPECT_TRUE(text.starts_with("Open application windows (83):\n[100] p - w\n"));
  EXPECT_TRUE(text.ends_with("[179] p - w\n…(3 more)"));
}

// ---- on the test display

struct OsToolOnDisplay : OsToolTest {
  void SetUp() override {
    if (!os::display_available()) GTEST_SKIP() << "no display";
    wm_ = cvn::test::WindowManager::start();
    if (!wm_) GTEST_SKIP() << "openbox could not start on this display";
  }
  std::unique_ptr<cvn::test::WindowManager> wm_;
};

TEST_F(OsToolOnDisplay, WindowsListedFocusedManagedAndEnded) {
  auto w = cvn::test::FixtureWindow::start("Ledger of accounts");
  ASSERT_TRUE(w);
  const std::string pid = std::to_string(w->pid());
  const auto list = text("list_windows", "{}");
  EXPECT_NE(list.find("[" + pid + "] "), std::string::npos) << list;
  EXPECT_NE(list.find(" - Ledger of accounts"), std::string::npos) << list;

  EXPECT_EQ(text("focus_window", R"({"title":"ledger"})"), os_tools::kNoTaskPermission);
  const auto windows = lease(DesktopScope::Windows);
  EXPECT_EQ(text("focus_window", R"({"title":""})", windows), "No window title provided.");
  const std::string focused = text("focus_window", R"({"title":"ledger of"})", windows);
  EXPECT_TRUE(focused.starts_with("Focused \"Ledger of accounts\" (")) << focused;
  EXPECT_TRUE(focused.ends_with(", PID " + pid + "); it is in front now.")) << focused;
  EXPECT_EQ(text("focus_window", R"({"title":"no such window"})", windows),
            "Could not focus no such window: native window focus failed. No shell fallback was attempted.");

  EXPECT_EQ(text("manage_window", R"({"action":"Close","title":"Ledger"})", windows),
            "Unknown action \"Close\". Use one of: focus, minimize, maximize, restore, close, kill.");
  EXPECT_EQ(text("manage_window", R"({"action":"minimize","title":"accounts"})", windows),
            "OK: minimize on Ledger of accounts (PID " + pid + ")");
  EXPECT_TRUE(eventually([&] { return os::window_state(w->xid()) == os::WindowState::minimized; }));
  EXPECT_EQ(text("manage_window", R"({"action":"restore","title":"accounts"})", windows),
            "OK: restore on Ledger of accounts (PID " + pid + ")");
  EXPECT_TRUE(eventually([&] { return os::window_state(w->xid()) == os::WindowState::usable; }));

  const std::string self = std::to_string(::getpid());
  for (const char* verb : {"close", "kill"})
    EXPECT_EQ(text("manage_window", fmt::format(R"({{"action":"{}","pid":{}}})", verb, self), windows),
              fmt::format("Could not {} window: PID {} is Corvane itself.", verb, self));
  // No pid that could reach a process group or every process.
  for (const char* p : {"0", "4294967295"})
    EXPECT_EQ(text("manage_window", fmt::format(R"({{"action":"kill","pid":{}}})", p), windows),
              "Could not kill window: native window management failed. No shell fallback was attempted.");

  EXPECT_EQ(text("manage_window", R"({"action":"close","title":"Ledger of accounts"})", windows),
            "OK: close on Ledger of accounts (PID " + pid + ")");
  EXPECT_TRUE(eventually([&] { return os::window_state(w->xid()) == os::WindowState::gone; }));

  auto other = cvn::test::FixtureWindow::start("Spreadsheet");
  ASSERT_TRUE(other);
  const std::string other_pid = std::to_string(other->pid());
  EXPECT_EQ(text("manage_window", R"({"action":"kill","pid":)" + other_pid + "}", windows),
            "OK: kill on Spreadsheet (PID " + other_pid + ")");
  EXPECT_TRUE(eventually([&] { return cvn::test::process_gone(other->pid()); }));
}

TEST_F(OsToolOnDisplay, ControlsOfAWindowAndOfOneThatDoesNotAnswer) {
  std::string why;
  if (!cvn::test::start_accessibility_bus(&why)) GTEST_SKIP() << why;
  auto w = cvn::test::FixtureWindow::start("Form window");
  ASSERT_TRUE(w);
  std::string controls;
  ASSERT_TRUE(eventually([&] {
    controls = text("list_controls", R"({"title":"form window"})");
    return controls.find("Press") != std::string::npos || controls.find("press") != std::string::npos;
  })) << controls;

  fx.brain->state<OsToolTimings>().controls_wait = std::chrono::milliseconds(300);
  ASSERT_EQ(::kill(w->pid(), SIGSTOP), 0);
  const auto silent = text("list_controls", R"({"title":"form window"})");
  ::kill(w->pid(), SIGCONT);
  EXPECT_EQ(silent,
            "The window did not describe its controls in time; the app may be busy or not responding. Read its tools "
            "from a screenshot instead.");
}

TEST_F(OsToolOnDisplay, TypingCountsCharactersNotBytes) {
  auto w = cvn::test::FixtureWindow::start("Typing window");
  ASSERT_TRUE(w);
  const auto windows = lease(DesktopScope::Windows);
  ASSERT_TRUE(text("focus_window", R"({"title":"Typing window"})", windows).starts_with("Focused"));
  os_tools::reset_desktop_broker();
  const auto keys = lease(DesktopScope::Mouse);
  EXPECT_EQ(text("system_type", R"({"text":"héllo"})", keys), "Typed 5 characters into the focused window.");
  EXPECT_TRUE(w->wait_line("key eacute"));
}

}  // namespace
}  // namespace cvn::tools::test
