#pragma once
// Window management for agents on a blocking thread: find a window by title
// or process id among other programs' windows and this program's own,
// then focus, minimise, maximise, restore, close it or end its process,
// each under the task's desktop lease.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "os_tools/desktop_broker.hpp"

namespace cvn::os_tools {

struct WindowActionRequest {
  std::string action;  // "focus", "close", "kill", "minimize", "maximize"; anything else restores
  std::optional<std::string> title;
  std::optional<std::uint32_t> pid;
};

struct WindowActionResult {
  // None when no target was found; "process" when a process was ended by
  // id without a window.
  std::optional<std::string> title;
  Status outcome;
  std::optional<std::int64_t> pid;
};

struct ListedWindow {
  std::string title;
  std::string exe_name;
  std::uint64_t handle = 0;
  std::int64_t pid = 0;
};

// 0 equal, 1 the title starts with the query, 2 ends with it, 3 contains
// it, after trimming and lower-casing both; none for no match, an empty
// query or one longer than the title.
std::optional<int> title_match_rank(std::string_view title, std::string_view query);

// The best match of each list; a window of another program wins only with
// a strictly better rank. The flag tells the program's own window.
struct WindowMatch {
  ListedWindow window;
  bool own = false;
};
std::optional<WindowMatch> pick_window(const std::vector<ListedWindow>& others, const std::vector<ListedWindow>& own,
                                       std::string_view query);

// (others, own): the visible plain top-level windows with a title, split
// into other programs' and this program's own.
std::pair<std::vector<ListedWindow>, std::vector<ListedWindow>> list_windows();

WindowActionResult perform_window_action(const DesktopLease& lease, const WindowActionRequest& request);
// Ends the process with that id under the thread's lease.
Status terminate_process_by_id(std::int64_t pid);
// Brings the window to the front under the thread's lease (restoring it
// when minimised); whether it ended up in front.
bool focus_window_permitted(std::uint64_t window);

}  // namespace cvn::os_tools
