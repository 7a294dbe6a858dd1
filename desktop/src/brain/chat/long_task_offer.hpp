#pragma once
// Offering a long task, and the entry through which every start and
// resume reaches the task's run.
#include <memory>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

namespace cvn::brain {
class Brain;
}

namespace cvn::chat {

inline constexpr std::size_t kOfferGoalChars = 400;

// False only when the settings' `longTaskAuto` is the JSON false.
bool long_task_offers_on(const boost::json::value& settings);
// Stores the offer (replacing any earlier one) and posts
// {"type": "longtask_offer", "reason", "goal", "conv"}.
void offer_long_task(brain::Brain& brain, const std::string& conversation, const std::string& goal,
                     std::string_view reason);
// At the end of a turn that reached its step limit, with an unfinished plan
// and no open task: offers the conversation's first request as the goal.
void offer_long_task_after_step_cap(brain::Brain& brain, const std::string& conversation, bool step_limit_reached,
                                    const boost::json::value& settings);
// Starts the task's run as a task of its own; `start` null resumes.
void spawn_long_task(std::shared_ptr<brain::Brain> brain, std::string conversation, boost::json::value start);

}  // namespace cvn::chat
