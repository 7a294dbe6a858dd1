#pragma once
// Executing agent work as a run: the body runs with the run id as its task's
// current run (so the chat events it posts reach the page under the run's
// conversation, and stop checks and claims find their run), and a guard ends
// the run in the registry exactly once, however the body ends.
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "brain/agent/run_registry.hpp"
#include "rt/scope.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::agent {

// Runs `body` with `run_id` as the current run, then resumes the caller in
// its own scope.
template <class T>
boost::asio::awaitable<T> with_current_run(std::string run_id, boost::asio::awaitable<T> body) {
  auto scope = rt::current_scope()->with<CurrentRunId>(std::move(run_id));
  co_return co_await rt::within(std::move(scope), std::move(body));
}

// Calls finish_agent_run for its run when dropped; a moved-from guard does nothing.
class AgentRunGuard {
 public:
  AgentRunGuard(std::shared_ptr<brain::Brain> brain, std::string run_id)
      : brain_(std::move(brain)), run_id_(std::move(run_id)) {}
  AgentRunGuard(AgentRunGuard&& other) noexcept
      : brain_(std::move(other.brain_)), run_id_(std::move(other.run_id_)) {}
  AgentRunGuard& operator=(AgentRunGuard&&) = delete;
  AgentRunGuard(const AgentRunGuard&) = delete;
  AgentRunGuard& operator=(const AgentRunGuard&) = delete;
  ~AgentRunGuard();

  const std::string& run_id() const { return run_id_; }

 private:
  std::shared_ptr<brain::Brain> brain_;
  std::string run_id_;
};

// Spawns the body of an admitted run as a task of its own, inside
// with_current_run and owning the run's guard.
void spawn_run_task(const std::shared_ptr<brain::Brain>& brain, const std::string& run_id,
                    std::function<boost::asio::awaitable<void>()> body);

// Admits a chat run and starts its agent turn; a refusal is posted as
// {"type": "info", "text", "level": "notice", "conv"?}. The run id, or none
// when refused.
std::optional<std::string> spawn_agent_run(const std::shared_ptr<brain::Brain>& brain, std::string text,
                                           boost::json::array images, RunRequest request);

// Admits a long task of the conversation as a run labelled "A long task" and
// runs its rounds to their end; a refusal reaches the page as an "info" of
// that conversation. `start`: the new task (null: the stored one continues).
boost::asio::awaitable<void> start_long_task_run(std::shared_ptr<brain::Brain> brain, std::string conversation,
                                                 boost::json::value start);

}  // namespace cvn::agent
