#pragma once
// Work queued while a turn runs and started when it ends: a workflow run for
// this chat and a long task. Each slot holds at most one; the turn that ends
// next takes and empties it.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/json/value.hpp>

namespace cvn::brain {
class Brain;
}

namespace cvn::agent {

struct QueuedWorkflowRun {
  std::string id;  // the graph's id
  std::string name;
  bool taught = false;  // a routine the person taught: asked for first
  std::string trigger = "chat";
  std::optional<std::string> conversation;
};

struct QueuedLongTask {
  boost::json::value start;  // the new task: {"goal": text, "constraints": [texts]}
  std::optional<std::string> conversation;
};

struct TurnFollowUps {
  std::mutex mutex;
  std::optional<QueuedWorkflowRun> workflow;
  std::optional<QueuedLongTask> long_task;
};

void queue_workflow_run(brain::Brain& brain, QueuedWorkflowRun run);
void queue_long_task(brain::Brain& brain, QueuedLongTask task);
std::optional<QueuedWorkflowRun> take_queued_workflow_run(brain::Brain& brain);
std::optional<QueuedLongTask> take_queued_long_task(brain::Brain& brain);

}  // namespace cvn::agent
