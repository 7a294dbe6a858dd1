#pragma once
// The runs of the computer tools once the dispatcher has read their
// arguments: each passes the system-action gate with its action descriptor,
// checks the desktop lease where the tool needs one, does the work on the
// blocking pool with the task's lease installed there, and ends with one
// sentence for the model.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "os_tools/file_tools.hpp"
#include "os_tools/window_actions.hpp"
#include "rt/cancel.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::tools {

template <class T>
using RunTask = boost::asio::awaitable<T>;
using Action = boost::json::value;  // {name, args, label}

// How long list_controls waits for a window to describe itself; tests
// shorten it.
struct OsToolTimings {
  std::chrono::milliseconds controls_wait{12000};
};

RunTask<std::string> run_read_disk_file(brain::Brain& brain, Action action, os_tools::ReadFileRequest request);
RunTask<std::string> run_write_disk_file(brain::Brain& brain, Action action, std::string path, std::string content,
                                         bool append);
RunTask<std::string> run_list_directory(brain::Brain& brain, Action action, std::optional<std::string> path);
RunTask<std::string> run_list_drives(brain::Brain& brain, Action action);

struct CommandValues {
  std::string command;
  std::optional<std::string> shell;
  std::optional<std::string> cwd;
  std::uint64_t timeout_ms = 60000;
  std::optional<rt::CancelToken> stop;
};
RunTask<std::string> run_command_tool(brain::Brain& brain, Action action, CommandValues values);
RunTask<std::string> run_launch_app(brain::Brain& brain, Action action, std::string target,
                                    std::vector<std::string> args);

RunTask<std::string> run_read_clipboard(brain::Brain& brain, Action action);
RunTask<std::string> run_set_clipboard(brain::Brain& brain, Action action, std::string text);

RunTask<std::string> run_focus_window(brain::Brain& brain, Action action, std::string title);
RunTask<std::string> run_list_windows(brain::Brain& brain, Action action);
RunTask<std::string> run_manage_window(brain::Brain& brain, Action action, std::string verb,
                                       std::optional<std::string> title, std::optional<std::uint32_t> pid);
RunTask<std::string> run_list_controls(brain::Brain& brain, Action action, std::optional<std::string> title,
                                       std::string filter);

RunTask<std::string> run_move_mouse(brain::Brain& brain, Action action, double x, double y);
RunTask<std::string> run_system_type(brain::Brain& brain, Action action, std::string text);

// The text of list_windows: the first window of each process, sorted by
// process name (any case), at most 80 lines.
std::string format_window_list(const std::vector<os_tools::ListedWindow>& windows);

// The text the destructive-command rule reads for a launch: the target,
// then each argument after one space.
std::string launch_command_text(const std::string& target, const std::vector<std::string>& args);

}  // namespace cvn::tools
