// Memory of the desktop program at rest. Runs the program (corvane_os's own
// entry, in this process, so that it can open and close a tab) with a
// temporary home folder on an X display of its own (Xvfb), waits until the main window
// is up and both of its pages have loaded, and reports the time to the main
// window and the proportional set size (PSS) of the program and all its child
// processes: at rest, with one tab open on a loopback page, and after closing
// that tab.
//
//   build/bench/footprint [--settle SECONDS]   (default 10 s of rest before each figure)
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>

#include "platform/host/host.hpp"
#include "shell/entry.hpp"
#include "shell/process_slots.hpp"
#include "shell/shell_commands_window.hpp"
#include "shell/tabs.hpp"
#include "support/host_pages.hpp"
#include "support/http_test_server.hpp"
#include "support/process_tree.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

struct ProcessFigures {
  double pss_mb = 0;
  int processes = 0;
  int web_processes = 0;
};

// This process and its descendants, the display server left out.
ProcessFigures measure(pid_t display_server) {
  ProcessFigures f;
  for (pid_t pid : cvn::test::process_tree(getpid())) {
    if (pid == display_server) continue;
    f.pss_mb += cvn::test::process_pss_kb(pid) / 1024.0;
    ++f.processes;
    if (cvn::test::process_name(pid).starts_with(cvn::test::kWebProcessName)) ++f.web_processes;
  }
  return f;
}

// Xvfb on a display number it picks itself.
std::optional<std::pair<pid_t, std::string>> start_display() {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1000x24", "-nolisten", "tcp", nullptr);
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  char c = 0;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
  close(fds[0]);
  if (pid < 0 || number.empty()) return std::nullopt;
  return std::make_pair(pid, ":" + number);
}

// Polls until `done` or the limit; a benchmark may poll, a test may not.
bool poll_until(std::chrono::milliseconds limit, const std::function<bool()>& done) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

void report(const char* moment, const ProcessFigures& f) {
  std::printf("%-22s PSS %7.1f MB  processes %2d  web processes %2d\n", moment, f.pss_mb, f.processes,
              f.web_processes);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::chrono::seconds settle{10};
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--settle") settle = std::chrono::seconds(std::atoi(argv[i + 1]));

  char home_template[] = "/tmp/cvn-footprint-XXXXXX";
  if (!mkdtemp(home_template)) return 2;
  const fs::path home = home_template;
  for (const char* sub : {"config", "data", "cache", "runtime"}) fs::create_directories(home / sub);
  fs::permissions(home / "runtime", fs::perms::owner_all);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);

  auto display = start_display();
  if (!display) {
    std::fprintf(stderr, "footprint: Xvfb did not start\n");
    return 2;
  }
  setenv("DISPLAY", display->second.c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");

  cvn::test::ScriptedHttpServer pages;
  pages.set_responder([](const cvn::test::RecordedRequest&) {
    return cvn::test::ScriptedReply::text(
        200, "<!doctype html><html><head><title>Loop</title></head><body><p>A loopback page.</p></body></html>",
        "text/html");
  });

  int failures = 0;
  const auto started = Clock::now();
  std::thread driver([&] {
    cvn::host::Host* host = nullptr;
    auto fail = [&](const char* what) {
      std::fprintf(stderr, "footprint: %s\n", what);
      ++failures;
      if (host) host->exit(1);
    };
    if (!poll_until(60s, [&] { return cvn::shell::app_handle_slot().get().has_value(); }))
      return fail("the program never started");
    host = *cvn::shell::app_handle_slot().get();
    if (!poll_until(60s, [&] { return host->is_visible("main").value_or(false); }))
      return fail("the main window never showed");
    const auto window_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    std::printf("time to main window    %7.0f ms\n", window_ms);
    if (!poll_until(60s, [&] { return cvn::test::page_complete(*host, "main") && cvn::test::page_complete(*host, "sidebar"); }))
      return fail("the pages never loaded");
    std::this_thread::sleep_for(settle);
    report("at rest", measure(display->first));

    auto browser = host->states().get<cvn::shell::Browser>();
    auto ops = host->states().get<cvn::shell::ShellTabOps>();
    if (!browser || !ops) return fail("the build has no browser tabs");
    ops->create(pages.url("/"));
    std::optional<std::uint64_t> id;
    if (!poll_until(60s, [&] {
          id = ops->active_tab_id();
          auto label = cvn::shell::active_tab_label(*browser);
          if (!id || !label) return false;
          auto at = host->url(*label);
          return at && at->starts_with(pages.url("/")) && cvn::test::page_complete(*host, *label);
        }))
      return fail("the tab never loaded");
    std::this_thread::sleep_for(settle);
    report("one tab open", measure(display->first));

    ops->remove(*id);
    std::this_thread::sleep_for(settle);
    report("tab closed", measure(display->first));
    host->exit(0);
  });

  const int code = cvn::shell::run_app({argv[0]});
  driver.join();
  kill(display->first, SIGTERM);
  waitpid(display->first, nullptr, 0);
  std::error_code ignored;
  fs::remove_all(home, ignored);
  return failures ? 1 : code;
}
