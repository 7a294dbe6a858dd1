#include "os_tools/window_actions.hpp"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "common/text.hpp"
#include "platform/os/desktop_windows.hpp"
#include "platform/os/window_actions.hpp"

namespace cvn::os_tools {
namespace {

std::string folded(std::string_view text) {
  using common::InvalidBytes;
  return common::lower_unicode(common::trim_unicode(text, InvalidBytes::keep), InvalidBytes::keep);
}

}  // namespace

// (others, own): plain top-level windows with a title, split by owner.
std::pair<std::vector<ListedWindow>, std::vector<ListedWindow>> list_windows() {
  std::pair<std::vector<ListedWindow>, std::vector<ListedWindow>> lists;
  const auto self = static_cast<std::int64_t>(::getpid());
  for (auto w : os::list_top_windows()) {
    if (!os::window_is_visible(w) || !os::window_is_plain_top_level(w)) continue;
    auto facts = os::read_window_facts(w);
    if (!facts || facts->title.empty()) continue;
    ListedWindow entry{facts->title, facts->exe_name, w, facts->pid};
    (facts->pid == self ? lists.second : lists.first).push_back(std::move(entry));
  }
  return lists;
}

namespace {

std::optional<std::pair<ListedWindow, int>> best_of(const std::vector<ListedWindow>& list, std::string_view query) {
  std::optional<std::pair<ListedWindow, int>> best;
  for (const auto& w : list) {
    auto rank = title_match_rank(w.title, query);
    if (rank && (!best || *rank < best->second)) best = std::pair{w, *rank};
  }
  return best;
}

// Polls a condition a few times; window managers answer asynchronously.
template <class F>
bool poll(int times, F condition) {
  for (int i = 0; i < times; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

}  // namespace

std::optional<int> title_match_rank(std::string_view title, std::string_view query) {
  auto t = folded(title);
  auto q = folded(query);
  if (q.empty() || q.size() > t.size()) return std::nullopt;
  if (t == q) return 0;
  if (t.starts_with(q)) return 1;
  if (t.ends_with(q)) return 2;
  if (t.find(q) != std::string::npos) return 3;
  return std::nullopt;
}

std::optional<WindowMatch> pick_window(const std::vector<ListedWindow>& others, const std::vector<ListedWindow>& own,
                                       std::string_view query) {
  auto other = best_of(others, query);
  auto mine = best_of(own, query);
  if (other && (!mine || other->second < mine->second)) return WindowMatch{other->first, false};
  if (mine) return WindowMatch{mine->first, true};
  return std::nullopt;
}

Status terminate_process_by_id(std::int64_t pid) {
  if (pid == static_cast<std::int64_t>(::getpid())) return fail("that process is Corvane itself");
  return permitted_terminate_process(DesktopScope::Windows, pid);
}

bool focus_window_permitted(std::uint64_t window) {
  if (os::window_state(window) == os::WindowState::minimized) {
    if (!permitted_restore_window(DesktopScope::Windows, window)) return false;
    poll(10, [&] { return os::window_state(window) != os::WindowState::minimized; });
  }
  auto focused = permitted_focus_window(DesktopScope::Windows, window);
  if (!focused) return false;
  return *focused;
}

WindowActionResult perform_window_action(const DesktopLease& lease, const WindowActionRequest& request) {
  auto installed = install_thread_lease(lease);
  auto [others, own] = list_windows();

  std::optional<WindowMatch> target;
  if (request.pid) {
    std::vector<ListedWindow> of_pid;
    for (const auto& w : others)
      if (w.pid == static_cast<std::int64_t>(*request.pid)) of_pid.push_back(w);
    if (request.title) {
      if (auto best = best_of(of_pid, *request.title)) target = WindowMatch{best->first, false};
    }
    if (!target && !of_pid.empty()) target = WindowMatch{of_pid.front(), false};
  } else if (request.title) {
    target = pick_window(others, own, *request.title);
  }

  if (!target) {
    if (request.action == "kill" && request.pid) {
      return {std::string("process"), terminate_process_by_id(*request.pid), static_cast<std::int64_t>(*request.pid)};
    }
    return {std::nullopt, fail("no target"), std::nullopt};
  }

  const auto& w = target->window;
  WindowActionResult result{w.title, ok(), w.pid};
  if (target->own && (request.action == "kill" || request.action == "close")) {
    result.outcome = fail("PID " + std::to_string(w.pid) + " is Corvane itself.");
    return result;
  }
  auto from_answer = [](const Result<bool>& r) -> Status {
    if (!r) return fail(r.error());
    return ok();
  };
  if (request.action == "focus") {
    if (!focus_window_permitted(w.handle)) result.outcome = fail("the window did not come to the front");
  } else if (request.action == "close") {
    result.outcome = permitted_close_window(DesktopScope::Windows, w.handle);
  } else if (request.action == "kill") {
    result.outcome = terminate_process_by_id(w.pid);
  } else if (request.action == "minimize") {
    result.outcome = from_answer(permitted_show_window(DesktopScope::Windows, w.handle, os::ShowCommand::minimize));
  } else if (request.action == "maximize") {
    result.outcome = from_answer(permitted_show_window(DesktopScope::Windows, w.handle, os::ShowCommand::maximize));
  } else {
    result.outcome = from_answer(permitted_show_window(DesktopScope::Windows, w.handle, os::ShowCommand::restore));
  }
  return result;
}

}  // namespace cvn::os_tools
