#pragma once
// The run of a long task: rounds of a manager planning one small subtask
// (or a retry of one that failed), an executor doing it and an independent
// auditor checking it, until the task is done, fails, pauses or is stopped.
// Only audited results count as progress.
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace cvn::brain {
class Brain;
}
namespace cvn::rt {
class Clock;
}

namespace cvn::chat {

// The start of a new task: {"goal", "constraints"}; null resumes the stored one.
boost::json::value long_task_start(std::string goal, std::vector<std::string> constraints);

// Runs inside the task's registered run (the router's run_long_task_rounds).
// A start whose conversation still has a running or paused task resumes
// that task and ignores the new goal; a done, failed or cancelled one is
// replaced by a fresh task for the new goal. `clock`: null for the real one.
boost::asio::awaitable<void> run_long_task_round(std::shared_ptr<brain::Brain> brain, std::string conversation,
                                                 boost::json::value start, const rt::Clock* clock = nullptr);

// {"type": "longtask", "phase", "conv"} with the payload's keys added.
void post_long_task_event(brain::Brain& brain, const std::string& conversation, std::string_view phase,
                          boost::json::object payload);
// Appends an assistant message to the conversation and shows it.
void post_long_task_note(brain::Brain& brain, const std::string& conversation, const std::string& text);

}  // namespace cvn::chat
