#include "brain/tools/os_tool_runs.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <future>
#include <memory>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "brain/brain.hpp"
#include "brain/tools/system_actions.hpp"
#include "common/text.hpp"
#include "os_tools/command_runner.hpp"
#include "os_tools/control_reading.hpp"
#include "os_tools/desktop_broker.hpp"
#include "os_tools/destructive_commands.hpp"
#include "os_tools/keyboard_input.hpp"
#include "os_tools/pointer_gestures.hpp"
#include "os_tools/pointer_paths.hpp"
#include "os_tools/desktop_actions.hpp"
#include "os_tools/program_launch.hpp"
#include "os_tools/screenshots.hpp"
#include "platform/host/host.hpp"
#include "rt/blocking.hpp"
#include "rt/scope.hpp"

// Asio frees its coroutine frames with the function that matches their
// aligned allocation; GCC 12 cannot see through that pairing and warns falsely.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace cvn::tools {

namespace asio = boost::asio;
using os_tools::DesktopScope;
using os_tools::ListedWindow;

namespace {

std::string exception_text(std::exception_ptr e) {
  try {
    std::rethrow_exception(std::move(e));
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "unknown failure";
  }
}

// Runs `fn` on the blocking pool with the task's desktop lease (or its
// absence) installed on that thread; what escapes it becomes `on_throw`
// of its text.
template <class F, class G>
RunTask<std::string> off_runtime(F fn, G on_throw) {
  auto lease = rt::scope_value<os_tools::TaskDesktopLease>();
  auto work = rt::run_blocking([lease = std::move(lease), fn = std::move(fn), on_throw]() mutable -> std::string {
    os_tools::ThreadLeaseGuard guard =
        lease ? os_tools::install_thread_lease(*lease) : os_tools::ThreadLeaseGuard(os_tools::current_thread_lease());
    try {
      return fn();
    } catch (...) {
      return on_throw(exception_text(std::current_exception()));
    }
  });
  co_return co_await std::move(work);
}

auto could_not(std::string what) {
  return [what = std::move(what)](const std::string& why) { return fmt::format("Could not {}: {}", what, why); };
}

// The pid range of Linux: anything outside matches no process, so that no
// signal can reach a process group or every process.
constexpr std::uint32_t kPidLimit = 4194304;

constexpr std::string_view kWindowActions[] = {"focus", "minimize", "maximize", "restore", "close", "kill"};

}  // namespace

std::string launch_command_text(const std::string& target, const std::vector<std::string>& args) {
  std::string text = target;
  for (const auto& a : args) {
    text += ' ';
    text += a;
  }
  return text;
}

std::string format_window_list(const std::vector<ListedWindow>& windows) {
  std::vector<ListedWindow> kept;
  for (const auto& w : windows) {
    const bool seen = std::any_of(kept.begin(), kept.end(), [&](const ListedWindow& k) { return k.pid == w.pid; });
    if (!seen) kept.push_back(w);
  }
  std::stable_sort(kept.begin(), kept.end(), [](const ListedWindow& a, const ListedWindow& b) {
    return common::lower_unicode(a.exe_name, common::InvalidBytes::keep) <
           common::lower_unicode(b.exe_name, common::InvalidBytes::keep);
  });
  if (kept.empty()) return "No application windows with a title are currently open.";
  constexpr std::size_t kShown = 80;
  std::string lines;
  for (std::size_t i = 0; i < kept.size() && i < kShown; ++i) {
    if (i > 0) lines += '\n';
    lines += fmt::format("[{}] {} - {}", kept[i].pid, kept[i].exe_name,
                         common::trim_unicode(kept[i].title, common::InvalidBytes::keep));
  }
  const std::string more = kept.size() > kShown ? fmt::format("\n…({} more)", kept.size() - kShown) : "";
  return fmt::format("Open application windows ({}):\n{}{}", kept.size(), lines, more);
}

// ---- files, drives, commands, programs

RunTask<std::string> run_read_disk_file(brain::Brain& brain, Action action, os_tools::ReadFileRequest request) {
  auto gate = approve_system_action(brain, std::move(action));
  if (auto refusal = co_await std::move(gate)) co_return std::move(*refusal);
  const std::string path = request.path;
  auto work = off_runtime([request = std::move(request)] { return os_tools::read_disk_file_text(request); },
                          could_not("read " + path));
  co_return co_await std::move(work);
}

RunTask<std::string> run_write_disk_file(brain::Brain& brain, Action action, std::string path, std::string content,
                                         bool append) {
  auto gate = approve_system_action(brain, std::move(action));
  if (auto refusal = co_await std::move(gate)) co_return std::move(*refusal);
  auto on_throw = could_not("write " + path);
  auto work = off_runtime([path = std::move(path), content = std::move(content), append] {
    return os_tools::write_disk_file_text(path, content, append);
  }, std::move(on_throw));
  co_return co_await std::move(work);
}

RunTask<std::string> run_list_directory(brain::Brain& brain, Action action, std::optional<std::string> path) {
  auto gate = approve_system_action(brain, std::move(action));
  if (auto refusal = co_await std::move(gate)) co_return std::move(*refusal);
  auto on_throw = could_not("list " + path.value_or(""));
  auto work = off_runtime([path = std::move(path)] { return os_tools::list_directory_text(path); }, std::move(on_throw));
  co_return co_await std::move(work);
}

RunTask<std::string> run_list_drives(brain::Brain& brain, Action action) {
  auto gate = approve_system_action(brain, std::move(action));
  if (auto refusal = co_await std::move(gate)) co_return std::move(*refusal);
  // A failed worker counts as no drives.
  auto work = off_runtime([] { return os_tools::list_drives_text(); },
                          [](const std::string&) { return std::string(R"({"drives":[]})"); });
  co_return co_await std::move(work);
}

RunTask<std::string> run_command_tool(brain::Brain& brain, Action action, CommandValues values) {
  const bool destructive = os_tools::is_destructive_command(values.command);
  auto gate = approve_system_action(brain, std::move(action), destructive);
  if (auto refusal = co_await std::move(gate)) co_return std::move(*refusal);
  os_tools::CommandRequest request{std::move(values.command), std::move(values.shell), std::move(values.cwd),
                                   values.timeout_ms, std::move(values.stop)};
  auto run = os_tools::run_shell_command_guarded(std::move(request));
  co_return co_await std::move(run);
}

RunTask<std::string> run_launch_app(brain::Brain& brain, Action action, std::string target,
                                    std::vector<std::string> args) {
  const bool destructive = os_tools::is_destructive_command(launch_command_text(target, args));
  auto gate = approve_system_action(brain, std::move(action), destructive);
  if (auto refusal = co_await std::move(gate)) co_return std::move(*refusal);
  if (auto allowed = os_tools::check_task_desktop_permission(DesktopScope::Launch); !allowed) co_return allowed.error();
  if (target.empty()) co_return "No target provided.";
  auto lease = *rt::scope_value<os_tools::TaskDesktopLease>();
  auto on_throw = could_not("launch " + target);
  auto work = off_runtime([lease, host = brain.host(), target, args = std::move(args)]() -> std::string {
    auto started = os_tools::launch_program(lease, host, target, args);
    if (!started) return fmt::format("Could not launch {}: {}", target, started.error());
    return fmt::format("Launched {}.", target);
  }, std::move(on_throw));
  co_return co_await std::move(work);
}

// ---- clipboard

RunTask<std::string> run_read_clipboard(brain::Brain& brain, Action action) {
  auto gate = approve_system_action(brain, std::move(action));
  if (auto refusal = co_await std::move(gate)) co_return std::move(*refusal);
  auto work = off_runtime([host = brain.host()]() -> std::string {
    if (!host) return "Could not read clipboard: no desktop is available";
    auto text = host->clipboard_text();
    if (!text) return "Could not read clipboard: " + text.error();
    return text->empty() ? std::string("(clipboard empty)") : *text;
  }, could_not("read clipboard"));
  co_return co_await std::move(work);
}

RunTask<std::string> run_set_clipboard(brain::Brain& brain, Action action, std::string text) {
  auto gate = approve_system_action(brain, std::move(action));
  if (auto refusal = co_await std::move(gate)) co_return std::move(*refusal);
  auto lease = rt::scope_value<os_tools::TaskDesktopLease>();
  if (!lease) co_return "Could not set clipboard: " + std::string(os_tools::kNoTaskPermission);
  auto work = off_runtime([lease = *lease, host = brain.host(), text = std::move(text)]() -> std::string {
    // Written under the broker's lock, so a revocation cannot fall between
    // the test and the write.
    auto written = os_tools::under_lease(lease, DesktopScope::Clipboard, [&]() -> Status {
      if (!host) return fail("no desktop is available");
      return host->set_clipboard_text(text);
    });
    if (!written) return "Could not set clipboard: " + written.error();
    return "Clipboard set.";
  }, could_not("set clipboard"));
  co_return co_await std::move(work);
}

// ---- windows

RunTask<std::string> run_focus_window(brain::Brain& brain, Action action, std::string title) {
  auto gate = approve_system_action(brain, std::move(action));
  if (auto refusal = co_await std::move(gate)) co_return std::move(*refusal);
  if (auto allowed = os_tools::check_task_desktop_permission(DesktopScope::Windows); !allowed) co_return allowed.error();
  if (title.empty()) co_return "No window title provided.";
  const std::string failed =
      fmt::format("Could not focus {}: native window focus failed. No shell fallback was attempted.", title);
  auto work = off_runtime([title, failed]() -> std::string {
    auto [others, own] = os_tools::list_windows();
    auto match = os_tools::pick_window(others, own, title);
    if (!match || !os_tools::focus_window_permitted(match->window.handle)) return failed;
    const auto& w = match->window;
    return fmt::format("Focused \"{}\" ({}, PID {}); it is in front now.",
                       common::trim_unicode(w.title, common::InvalidBytes::keep), w.exe_name, w.pid);
  }, [failed](const std::string&) { return failed; });
  co_return co_await std::move(work);
}

RunTask<std::string> run_list_windows(brain::Brain& brain, Action action) {
  auto gate = approve_system_action(brain, std::move(action));
  if (auto refusal = co_await std::move(gate)) co_return std::move(*refusal);
  auto work = off_runtime([] {
    auto [others, own] = os_tools::list_windows();
    others.insert(others.end(), own.begin(), own.end());
    return format_window_list(others);
  }, could_not("list windows"));
  co_return co_await std::move(work);
}

RunTask<std::string> run_manage_window(brain::Brain& brain, Action action, std::string verb,
                                       std::optional<std::string> title, std::optional<std::uint32_t> pid) {
  auto gate = approve_system_action(brain, std::move(action));
  if (auto refusal = co_await std::move(gate)) co_return std::move(*refusal);
  if (auto allowed = os_tools::check_task_desktop_permission(DesktopScope::Windows); !allowed) co_return allowed.error();
  if (std::find(std::begin(kWindowActions), std::end(kWindowActions), verb) == std::end(kWindowActions))
    co_return fmt::format("Unknown action \"{}\". Use one of: {}.", verb, fmt::join(kWindowActions, ", "));
  if (pid && *pid == static_cast<std::uint32_t>(::getpid()) && (verb == "close" || verb == "kill"))
    co_return fmt::format("Could not {} window: PID {} is Corvane itself.", verb, *pid);
  const std::string failed =
      fmt::format("Could not {} window: native window management failed. No shell fallback was attempted.", verb);
  if (pid && (*pid == 0 || *pid > kPidLimit)) co_return failed;

  auto lease = *rt::scope_value<os_tools::TaskDesktopLease>();
  auto work = off_runtime([lease, verb, title = std::move(title), pid, failed]() -> std::string {
    auto done = os_tools::perform_window_action(lease, {verb, title, pid});
    if (!done.title) return failed;
    if (!done.outcome) return fmt::format("Could not {} window: {}", verb, done.outcome.error());
    return fmt::format("OK: {} on {} (PID {})", verb, *done.title, done.pid.value_or(0));
  }, [failed](const std::string&) { return failed; });
  co_return co_await std::move(work);
}

RunTask<std::string> run_list_controls(brain::Brain& brain, Action action, std::optional<std::string> title,
                                       std::string filter) {
  auto gate = approve_system_action(brain, std::move(action));
  if (auto refusal = co_await std::move(gate)) co_return std::move(*refusal);
  const auto limit = brain.state<OsToolTimings>().controls_wait;

  // The reading gets a thread of its own: a window that never answers keeps
  // that thread, not a worker of the pool; its late answer is dropped.
  auto reading = std::make_shared<std::promise<Result<os_tools::ControlReading>>>();
  auto answer = reading->get_future();
  try {
    std::thread([reading, title]() mutable {
      ::pthread_setname_np(::pthread_self(), "list-controls");
      try {
        reading->set_value(os_tools::read_window_controls_tree(
            title ? std::optional<std::string_view>(*title) : std::nullopt));
      } catch (...) {
        reading.reset();  // no answer
      }
    }).detach();
  } catch (const std::exception& e) {
    co_return std::string("Could not read the controls: ") + e.what();
  }
  reading.reset();

  auto wait = rt::run_blocking([answer = std::move(answer), limit, filter = std::move(filter)]() mutable -> std::string {
    if (answer.wait_for(limit) != std::future_status::ready)
      return "The window did not describe its controls in time; the app may be busy or not responding. Read its "
             "tools from a screenshot instead.";
    try {
      auto got = answer.get();
      if (!got) return "Could not read the controls: " + got.error();
      return os_tools::read_window_controls(*got, os_tools::last_screenshot_geometry(), filter, 250);
    } catch (...) {
      return "Could not read the controls.";
    }
  });
  co_return co_await std::move(wait);
}

// ---- pointer and typing

RunTask<std::string> run_move_mouse(brain::Brain& brain, Action action, double x, double y) {
  auto gate = approve_system_action(brain, std::move(action));
  if (auto refusal = co_await std::move(gate)) co_return std::move(*refusal);
  auto mapped = os_tools::map_screenshot_point(x, y);
  if (!mapped) co_return "Could not move mouse: " + mapped.error();
  auto work = off_runtime([m = *mapped]() -> std::string {
    auto at = os_tools::move_mouse(m.screen_x, m.screen_y);
    if (!at) return "Could not move mouse: " + at.error();
    return fmt::format("Moved the pointer to {}.{}{}", os_tools::describe_pointer_position(m),
                       os_tools::describe_pointer_drift(os_tools::ScreenPoint{m.screen_x, m.screen_y}, *at),
                       os_tools::describe_screenshot_age(m));
  }, could_not("move mouse"));
  co_return co_await std::move(work);
}

RunTask<std::string> run_system_type(brain::Brain& brain, Action action, std::string text) {
  const std::size_t count = common::decode_utf8(text).size();
  auto gate = approve_system_action(brain, std::move(action));
  if (auto refusal = co_await std::move(gate)) co_return std::move(*refusal);
  auto work = off_runtime([text = std::move(text), count]() -> std::string {
    auto typed = os_tools::type_text_paced(text);
    if (!typed) return "Could not type: " + typed.error();
    return fmt::format("Typed {} characters into the focused window.", count);
  }, could_not("type"));
  co_return co_await std::move(work);
}

}  // namespace cvn::tools
