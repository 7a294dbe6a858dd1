#pragma once
// The status machine of cognitive goals and their progress notes.
#include <cstdint>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "brain/cognitive/cognitive_records.hpp"
#include "common/result.hpp"
#include "common/text.hpp"

namespace cvn::cognitive {

// The move shared by every record with a GoalStatus (`status`, `updatedAt`,
// `blockedReason`): the same status changes nothing; a forbidden move fails
// with "a {from} {what} cannot become {to}"; to active clears the blocked
// reason, to blocked sets it from `reason` (collapsed, 200 characters) or
// clears it. `moved` tells whether the status changed.
template <class R>
Status move_goal_status(R& rec, GoalStatus to, std::uint64_t now_ms, std::optional<std::string_view> reason,
                        std::string_view what, bool& moved) {
  moved = false;
  if (rec.status == to) return {};
  if (!store::goal_status_change_allowed(rec.status, to))
    return fail(fmt::format("a {} {} cannot become {}", to_string(rec.status), what, to_string(to)));
  rec.status = to;
  rec.updated_at = now_ms;
  if (to == GoalStatus::active) {
    rec.blocked_reason.reset();
  } else if (to == GoalStatus::blocked) {
    if (reason)
      rec.blocked_reason = common::collapse_whitespace(*reason, 200);
    else
      rec.blocked_reason.reset();
  }
  moved = true;
  return {};
}

inline constexpr std::size_t kGoalProgressNotesKept = 30;

// Moves the goal to `to` at `now`. The same status changes nothing (the note
// is not recorded either); a move the table forbids fails with "a {from} goal
// cannot become {to}" and leaves the goal unchanged. To active clears the
// blocked reason; to blocked sets it from the note (collapsed, 200
// characters) or clears it; to cancelled zeroes the busy retries. A note is
// kept as the progress note "{to}: {note}".
Status set_goal_status(Goal& goal, GoalStatus to, std::uint64_t now_ms, std::optional<std::string_view> note = {});

// Appends a progress note (text and evidence collapsed to 300 characters),
// keeps the newest 30 and sets `updatedAt` to `at`.
void add_goal_progress_note(Goal& goal, std::string_view text, std::optional<std::string_view> evidence,
                            std::uint64_t at);

}  // namespace cvn::cognitive
