#pragma once
// What one firing of a schedule does: a company review told to the person in
// one line, or a run of the graph from its schedule node once admission lets
// it start (waiting a bounded time, else this turn is skipped with a notice).
#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include "brain/workflow/schedule_timer.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::workflow {

// Never fails; returns once the notice is posted, the turn skipped or the run ended.
boost::asio::awaitable<void> fire_schedule(brain::Brain& brain, ScheduleEntry entry, ScheduleTimerSettings settings);

// The notice text of a finished review of that kind.
std::string review_ready_text(std::string_view kind, const boost::json::object& result);

}  // namespace cvn::workflow
