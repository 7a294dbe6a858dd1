#include "brain/agent/run_registry_task.hpp"

#include <boost/json/object.hpp>

#include "brain/brain.hpp"
#include "brain/chat/failure_hints.hpp"
#include "brain/chat/outgoing.hpp"
#include "brain/chat/router_hooks.hpp"
#include "rt/runtime.hpp"
#include "rt/spawn.hpp"

namespace cvn::agent {

namespace bj = boost::json;

// What the chat says while the agent loop is not part of this program.

AgentRunGuard::~AgentRunGuard() {
  if (brain_) finish_agent_run(*brain_, run_id_);
}

void spawn_run_task(const std::shared_ptr<brain::Brain>& brain, const std::string& run_id,
                    std::function<boost::asio::awaitable<void>()> body) {
  // A run starts from a clean scope: nothing of the spawner's task leaks in.
  auto scope = std::make_shared<const rt::TaskScope>()->with<CurrentRunId>(run_id);
  auto ex = brain->runtime().executor(std::move(scope));
  AgentRunGuard guard(brain, run_id);
  rt::spawn(
      ex,
      [guard = std::move(guard), body = std::move(body)]() -> boost::asio::awaitable<void> { co_await body(); },
      "agent run");
}

std::optional<std::string> spawn_agent_run(const std::shared_ptr<brain::Brain>& brain, std::string text,
                                           bj::array images, RunRequest request) {
  chat::ChatTurn turn;
  turn.text = std::move(text);
  turn.images = std::move(images);
  turn.files = request.files;
  turn.conversation = request.conversation;
  turn.agent = request.agent;
  turn.external = request.origin == RunOrigin::external;
  turn.route = request.model;
  turn.extra_context = request.extra_context;
  turn.announce_history = request.announce_history;
  turn.from_command = request.command;
  auto admitted = register_agent_run(*brain, std::move(request));
  if (!admitted) {
    bj::object notice{{"type", "info"}, {"text", admitted.error()}, {"level", "notice"}};
    if (turn.conversation) notice["conv"] = *turn.conversation;
    chat::post_ui_message(*brain, std::move(notice));
    return std::nullopt;
  }
  turn.run_id = *admitted;
  auto hooks = chat::router_hooks(*brain);
  spawn_run_task(brain, *admitted, [brain, hooks, turn = std::move(turn)]() -> boost::asio::awaitable<void> {
    auto op = hooks->run_agent_turn(brain, turn);
    co_await std::move(op);
  });
  return *admitted;
}

boost::asio::awaitable<void> start_long_task_run(std::shared_ptr<brain::Brain> brain, std::string conversation,
                                                 bj::value start) {
  auto request = set_run_conversation(new_run_request(RunOrigin::long_task, "A long task"), conversation);
  auto admitted = register_agent_run(*brain, std::move(request));
  if (!admitted) {
    chat::post_ui_message(*brain, bj::object{{"type", "info"}, {"text", admitted.error()}, {"conv", conversation}});
    co_return;
  }
  AgentRunGuard guard(brain, *admitted);
  auto hooks = chat::router_hooks(*brain);
  auto rounds = hooks->run_long_task_rounds(brain, conversation, std::move(start));
  co_await with_current_run(*admitted, std::move(rounds));
}

}  // namespace cvn::agent
