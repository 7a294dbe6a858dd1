#include "brain/cognitive/goal_status.hpp"

#include <string>

#include <fmt/format.h>

#include "common/text.hpp"

namespace cvn::cognitive {

Status set_goal_status(Goal& goal, GoalStatus to, std::uint64_t now_ms, std::optional<std::string_view> note) {
  bool moved = false;
  if (auto st = move_goal_status(goal, to, now_ms, note, "goal", moved); !st || !moved) return st;
  if (to == GoalStatus::cancelled) goal.busy_retries = 0;
  if (note) add_goal_progress_note(goal, fmt::format("{}: {}", to_string(to), *note), std::nullopt, now_ms);
  return {};
}

void add_goal_progress_note(Goal& goal, std::string_view text, std::optional<std::string_view> evidence,
                            std::uint64_t at) {
  ProgressNote n;
  n.at = at;
  n.text = common::collapse_whitespace(text, 300);
  if (evidence) n.evidence = common::collapse_whitespace(*evidence, 300);
  goal.progress.push_back(std::move(n));
  if (goal.progress.size() > kGoalProgressNotesKept)
    goal.progress.erase(goal.progress.begin(),
                        goal.progress.begin() + static_cast<std::ptrdiff_t>(goal.progress.size() - kGoalProgressNotesKept));
  goal.updated_at = at;
}

}  // namespace cvn::cognitive
