#pragma once
// The person's task list, the saved workflows and the plan of a
// conversation: bodies of the tools that read and rewrite them in the local
// store. Each answers the model with one text and never fails. An edit of
// one list is serialised against other edits of the same key, so two runs
// never overwrite each other's change.
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "rt/time.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::tools {

inline constexpr std::string_view kTasksKey = "tasks";
inline constexpr std::string_view kWorkflowsKey = "workflows";
inline constexpr std::string_view kPlanKeyPrefix = "plan:";

// The brain's state for list edits: one lock per store key (held from the
// read to the write, never across an await) and the clock that stamps new
// records.
struct TaskListState {
  std::mutex mutex;
  std::map<std::string, std::mutex, std::less<>> key_locks;
  const rt::Clock* clock = &rt::system_clock();
};

// The elements of `tasks` / `workflows`; empty when absent or not an array.
boost::json::array read_task_list(brain::Brain& brain);
boost::json::array read_workflow_list(brain::Brain& brain);

// "[x] ({id}) {text}" for a done task, "[ ] ({id}) {text}" otherwise.
std::string task_line_text(const boost::json::value& task);
// "({id}) {name}[ — {description}]" and the indented, numbered steps.
std::string workflow_block_text(const boost::json::value& workflow);
// The instruction to carry out the workflow's numbered steps.
std::string workflow_run_instructions(const boost::json::value& workflow);
// Index of the first workflow matching: an id alone decides when given;
// otherwise the trimmed name, compared in lower case.
std::optional<std::size_t> find_workflow(const boost::json::array& workflows, const std::optional<std::string>& id,
                                         const std::optional<std::string>& name);

std::string list_tasks_text(brain::Brain& brain);
std::string add_task_from_tool(brain::Brain& brain, std::string_view text);
std::string complete_task_from_tool(brain::Brain& brain, std::string_view id);
std::string delete_task_from_tool(brain::Brain& brain, std::string_view id);

std::string list_workflows_text(brain::Brain& brain);
std::string save_workflow_from_tool(brain::Brain& brain, const boost::json::value& args);
std::string run_workflow_from_tool(brain::Brain& brain, const boost::json::value& args);
std::string delete_workflow_from_tool(brain::Brain& brain, const boost::json::value& args);

// Replaces the current run's plan (stored only inside a run with a
// conversation) and always shows it to the person.
std::string update_plan_from_tool(brain::Brain& brain, const boost::json::value& steps);

}  // namespace cvn::tools
