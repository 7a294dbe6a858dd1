#pragma once
// The start_long_task tool: leaves a long-task request in the brain for the
// end of the current turn, which hands the goal over to long-task mode.
#include <boost/json/value.hpp>
#include <string>
#include <string_view>

namespace cvn::brain {
class Brain;
}

namespace cvn::tools {

inline constexpr std::string_view kLongTaskNeedsGoal = "start_long_task needs a goal.";
inline constexpr std::string_view kLongTaskHandoff =
    "Long-task mode will take over when this turn ends. Stop working on the goal now and reply with a one-line "
    "handoff summary.";

// Queues {"goal", "constraints"} (the trimmed goal and the texts of
// `requirements`) with the current run's conversation, replacing an
// earlier request; answers the text for the model.
std::string start_long_task(brain::Brain& brain, const boost::json::value& args);

}  // namespace cvn::tools
