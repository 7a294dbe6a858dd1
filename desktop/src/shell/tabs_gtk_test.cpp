// Under a real display (Xvfb in CI): set-up makes no tab web view and leaves
// the hidden desktop-control bar without its page, so the program starts with
// one web process per view of the main window; the first tab adds one web
// process, and so does the bar's first show.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "desk/desktop_control.hpp"
#include "platform/host/gtk/gtk_host.hpp"
#include "rt/runtime.hpp"
#include "shell/setup.hpp"
#include "shell/shell_commands_window.hpp"
#include "shell/tabs.hpp"
#include "shell/tabs_setup.hpp"
#include "support/eventually.hpp"
#include "support/host_deadline.hpp"
#include "support/host_pages.hpp"
#include "support/http_test_server.hpp"
#include "support/private_folders.hpp"
#include "support/process_tree.hpp"
#include "support/temp_dir.hpp"

namespace cvn::shell {
namespace {

using namespace std::chrono_literals;

TEST(TabsGtk, WebProcessesComeWithTheViewsInUse) {
  // Before the host: the engine reads them, and its processes outlive the test's body.
  test::TempDir dir;
  test::PrivateFolders folders(dir.path());
  auto made = host::make_gtk_host({.app_id = "cvn-tabs-test", .icon_name = "dialog-information"});
  if (!made) GTEST_SKIP() << "no display";
  std::unique_ptr<host::Host> host = std::move(*made);
  rt::Runtime runtime;
  host->register_scheme("pw", [](host::SchemeRequest, host::SchemeResponder r) {
    r.respond({200, {{"Content-Type", "text/html"}}, "<!doctype html><title>own</title>"});
  });
  test::ScriptedHttpServer server;
  server.set_responder([](const test::RecordedRequest&) {
    return test::ScriptedReply::text(200, "<!doctype html><title>Loop</title><p>hi</p>", "text/html");
  });

  ModuleSetup modules;
  add_browser_setup(modules);
  modules.create_desktop_control_window = [](SetupContext& c) { return desk::create_desktop_control_window(c.host, {}); };
  SetupOptions options;
  options.dev_ui_folder = dir / "dist";
  options.start_watchdog = false;

  std::optional<int> at_start, with_tab, with_bar;
  std::atomic<bool> tab_loaded{false};
  host::Host* h = host.get();
  const pid_t self = getpid();
  std::thread driver;
  test::HostDeadline deadline(*host, 60s);
  auto code = host->run([&]() -> Status {
    if (auto ready = setup_app(*h, runtime, options, modules); !ready) return ready;
    driver = std::thread([&] {
      // Both pages of the main window have loaded: their web processes run.
      if (test::eventually([&] { return test::page_complete(*h, "main") && test::page_complete(*h, "sidebar"); }))
        at_start = test::count_descendants_named(self, test::kWebProcessName);
      auto ops = h->states().get<ShellTabOps>();
      auto browser = h->states().get<Browser>();
      if (ops && browser) {
        const std::string page = server.url("/page.html");
        ops->create(page);
        tab_loaded = test::eventually([&] {
          auto at = h->url("tab-0");
          return at && *at == page && test::page_complete(*h, "tab-0");
        });
        if (at_start && test::eventually([&] {
              return test::count_descendants_named(self, test::kWebProcessName) == *at_start + 1;
            }))
          with_tab = *at_start + 1;
      }
      if (with_tab && h->show(std::string(desk::kDesktopControlLabel)) &&
          test::eventually([&] {
            return test::page_complete(*h, std::string(desk::kDesktopControlLabel)) &&
                   test::count_descendants_named(self, test::kWebProcessName) == *with_tab + 1;
          }))
        with_bar = *with_tab + 1;
      h->exit(0);
    });
    return ok();
  });
  if (driver.joinable()) driver.join();
  ASSERT_TRUE(code.has_value()) << code.error();
  ASSERT_EQ(*code, 0) << "the pages never finished";

  ASSERT_TRUE(at_start) << "the main window's pages never loaded";
  // The main window's own view and the side panel share one web process; no
  // tab view, no bar page yet.
  EXPECT_EQ(*at_start, 1);
  EXPECT_TRUE(tab_loaded);
  EXPECT_EQ(with_tab, std::optional<int>(*at_start + 1)) << "the first tab brings one web process";
  EXPECT_TRUE(with_bar) << "the bar's first show brings its page and one web process";
  desk::reset_desktop_control_state();
}

}  // namespace
}  // namespace cvn::shell
