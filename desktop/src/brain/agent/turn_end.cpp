// The end of every turn that got past its set-up, and the follow-up work
// queued while it ran.
#include <utility>

#include <boost/json/array.hpp>

#include "brain/agent/run_registry.hpp"
#include "brain/agent/run_registry_task.hpp"
#include "brain/agent/turn_follow_ups.hpp"
#include "brain/agent/turn_messages.hpp"
#include "brain/agent/turn_state.hpp"
#include "brain/brain.hpp"
#include "brain/chat/notices.hpp"
#include "brain/chat/outgoing.hpp"
#include "brain/chat/router_hooks.hpp"
#include "brain/chat/titles.hpp"
#include "brain/tools/confirmation_cards.hpp"
#include "common/ids.hpp"
#include "rt/scope.hpp"
#include "rt/spawn.hpp"
#include "rt/time.hpp"
#include "store/shortcuts.hpp"

// Asio frees its coroutine frames with the matching aligned delete; GCC 12
// cannot see through that pairing once it inlines the allocator.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace cvn::agent {

namespace bj = boost::json;

namespace {

constexpr std::string_view kWorkflowGone = "That workflow no longer exists.";

std::string base36(std::uint64_t v) {
  static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  do {
    out.insert(out.begin(), digits[v % 36]);
    v /= 36;
  } while (v != 0);
  return out;
}

std::optional<bj::object> stored_graph(brain::Brain& brain, std::string_view id) {
  const auto graphs = store::read_local_store_value(brain.store(), "workflowGraphs");
  if (!graphs.is_array()) return std::nullopt;
  for (const auto& g : graphs.get_array()) {
    const auto* o = g.if_object();
    const auto* gid = o ? o->if_contains("id") : nullptr;
    if (gid && gid->is_string() && gid->get_string() == id) return *o;
  }
  return std::nullopt;
}

std::string chat_trigger_node(const bj::object& graph) {
  const auto* nodes = graph.if_contains("nodes");
  if (!nodes || !nodes->is_array()) return {};
  for (const auto& n : nodes->get_array()) {
    const auto* o = n.if_object();
    const auto* type = o ? o->if_contains("type") : nullptr;
    const auto* id = o ? o->if_contains("id") : nullptr;
    if (type && type->is_string() && type->get_string() == "trigger.chat" && id && id->is_string())
      return std::string(id->get_string());
  }
  return {};
}

boost::asio::awaitable<void> run_queued_workflow(TurnState& turn, QueuedWorkflowRun queued) {
  auto& brain = *turn.brain;
  auto graph = stored_graph(brain, queued.id);
  if (!graph) {
    chat::post_ui_info(brain, std::string(kWorkflowGone), "notice");
    co_return;
  }
  // A routine the person taught runs only once they approve this run.
  if (queued.taught) {
    bj::object action{{"name", "run_workflow"},
                      {"label", "Run the routine you taught: " + queued.name},
                      {"args", bj::object{{"graphId", queued.id}, {"name", queued.name}}}};
    auto ask = tools::request_confirmation(brain, common::new_uuid_v4(), std::move(action), "teach",
                                           std::chrono::seconds(240));
    const auto answer = co_await std::move(ask);
    if (!answer.approved) {
      chat::post_ui_info(brain, "\"" + queued.name + "\" did not run: you did not approve it.", "notice");
      co_return;
    }
  }
  const auto& clock = turn.call.clock ? *turn.call.clock : rt::system_clock();
  auto run_id = "r" + base36(static_cast<std::uint64_t>(clock.wall_ms()));
  auto hooks = agent_hooks(brain);
  auto node = chat_trigger_node(*graph);
  auto op = hooks->run_queued_workflow(turn.brain, std::move(*graph), std::move(node), std::move(run_id));
  if (auto busy = co_await std::move(op)) chat::post_ui_info(brain, *busy);
}

}  // namespace

void queue_workflow_run(brain::Brain& brain, QueuedWorkflowRun run) {
  auto& s = brain.state<TurnFollowUps>();
  std::lock_guard lock(s.mutex);
  s.workflow = std::move(run);
}

void queue_long_task(brain::Brain& brain, QueuedLongTask task) {
  auto& s = brain.state<TurnFollowUps>();
  std::lock_guard lock(s.mutex);
  s.long_task = std::move(task);
}

std::optional<QueuedWorkflowRun> take_queued_workflow_run(brain::Brain& brain) {
  auto& s = brain.state<TurnFollowUps>();
  std::lock_guard lock(s.mutex);
  return std::exchange(s.workflow, std::nullopt);
}

std::optional<QueuedLongTask> take_queued_long_task(brain::Brain& brain) {
  auto& s = brain.state<TurnFollowUps>();
  std::lock_guard lock(s.mutex);
  return std::exchange(s.long_task, std::nullopt);
}

boost::asio::awaitable<void> finish_turn(TurnState& turn) {
  auto& brain = *turn.brain;
  auto brain_ptr = turn.brain;
  chat::post_ui_message(brain, turn_done_message(turn.conversation_id));
  if (turn.decisions) {
    // The triage reads what happened after the person's last message; a
    // stopped turn is not triaged.
    std::optional<std::string> events;
    if (!turn.stop.is_cancelled()) {
      std::size_t from = 0;
      for (std::size_t i = 0; i < turn.messages.size(); ++i) {
        const auto* m = turn.messages[i].if_object();
        const auto* role = m ? m->if_contains("role") : nullptr;
        if (role && role->is_string() && role->get_string() == "user") from = i + 1;
      }
      bj::array tail(turn.messages.begin() + static_cast<std::ptrdiff_t>(from), turn.messages.end());
      events = step_log_for_adviser(tail);
    }
    agent_hooks(brain)->adviser_close(brain, turn.decisions, std::move(events));
  }
  end_current_run(brain);

  chat::spawn_conversation_title(brain_ptr, turn.conversation_id,
                                 [brain_ptr](bj::value m) { chat::post_ui_message(*brain_ptr, std::move(m)); });
  auto hooks = agent_hooks(brain);
  if (!turn.stop.is_cancelled() && !current_run_stop_requested(brain)) {
    // Spawned on this task's executor, so the memories keep the turn's space.
    auto ex = co_await boost::asio::this_coro::executor;
    auto distill = hooks->distill_turn_memory;
    rt::spawn(
        ex,
        [distill, brain_ptr, conv = turn.conversation_id, text = turn.request.text]() -> boost::asio::awaitable<void> {
          auto op = distill(brain_ptr, conv, text);
          co_await std::move(op);
        },
        "memory distillation");
  }

  if (auto queued = take_queued_workflow_run(brain)) {
    auto op = run_queued_workflow(turn, std::move(*queued));
    co_await std::move(op);
  }

  if (auto task = take_queued_long_task(brain)) {
    auto conv = task->conversation && !task->conversation->empty()
                    ? *task->conversation
                    : chat::router_hooks(brain)->ensure_active_conversation(brain);
    rt::spawn(brain.runtime(), start_long_task_run(brain_ptr, std::move(conv), std::move(task->start)),
              "long task");
  } else {
    hooks->offer_long_task(brain, turn.conversation_id, turn.step_limit_reached, turn.settings);
  }
}

}  // namespace cvn::agent
