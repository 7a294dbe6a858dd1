#include "brain/chat/long_task_messages.hpp"

#include <boost/json/object.hpp>

#include "brain/agent/run_context.hpp"
#include "brain/agent/run_registry.hpp"
#include "brain/agent/run_registry_task.hpp"
#include "brain/brain.hpp"
#include "brain/chat/long_task_offer.hpp"
#include "brain/chat/long_task_run.hpp"
#include "brain/chat/long_task_state.hpp"
#include "brain/chat/outgoing.hpp"
#include "brain/chat/router.hpp"
#include "brain/chat/router_handlers.hpp"
#include "common/text.hpp"
#include "rt/spawn.hpp"
#include "rt/time.hpp"
#include "store/shortcuts.hpp"

namespace cvn::chat {

namespace bj = boost::json;

namespace {

std::string trimmed(std::string_view text) { return common::trim_unicode(text, common::InvalidBytes::keep); }

std::string task_conversation(brain::Brain& brain, const RouterHooks& hooks, const bj::object& message) {
  std::string conv = read_text_field(message, "conv");
  return conv.empty() ? hooks.ensure_active_conversation(brain) : conv;
}

void remove_offer(brain::Brain& brain, const std::string& conversation) {
  const std::vector<std::string> keys{std::string(kLongTaskOfferKeyPrefix) + conversation};
  store::remove_local_store_keys(brain.store(), keys);
}

void start_long_task(const BrainPtr& brain, const RouterHooks& hooks, const bj::object& message) {
  const std::string conv = task_conversation(*brain, hooks, message);
  const auto offer = store::read_local_store_value(brain->store(), std::string(kLongTaskOfferKeyPrefix) + conv);
  std::string goal;
  if (const auto* o = offer.if_object())
    if (const auto* g = o->if_contains("goal"); g && g->is_string()) goal = trimmed(g->get_string());
  if (goal.empty()) goal = trimmed(read_text_field(message, "goal"));
  if (goal.empty()) {
    post_ui_message(*brain, bj::object{{"type", "info"}, {"level", "notice"}, {"text", "A long task needs a goal."}});
    return;
  }
  remove_offer(*brain, conv);
  spawn_long_task(brain, conv, long_task_start(std::move(goal), {}));
}

void dismiss_long_task(brain::Brain& brain, const bj::object& message) {
  // The conversation exactly as the message names it: no active one is looked up.
  const std::string conv = read_text_field(message, "conv");
  remove_offer(brain, conv);
  auto task = load_long_task(brain, conv);
  if (!task) return;
  if (task->status == LongTaskStatus::paused) {
    task->status = LongTaskStatus::cancelled;
    task->updated_ms = static_cast<std::uint64_t>(rt::system_clock().wall_ms());
    save_long_task(brain, conv, *task);
  }
  if (auto state = long_task_state_message(brain, conv)) post_ui_message(brain, std::move(*state));
}

void run_saved_workflow(const BrainPtr& brain, const bj::object& message) {
  const auto workflows = store::read_local_store_value(brain->store(), "workflows");
  static const bj::array none;
  const auto workflow = take_item_with_id(workflows.is_array() ? workflows.get_array() : none, message);
  if (!workflow) {
    post_ui_message(*brain,
                    bj::object{{"type", "info"}, {"level", "notice"}, {"text", "That workflow no longer exists."}});
    return;
  }
  const auto origin = agent::RunOrigin::panel;
  agent::spawn_agent_run(brain, saved_workflow_request(*workflow), {},
                         agent::new_run_request(origin, agent::run_origin_label(origin, "")));
}

std::optional<std::string> text_or_none(const bj::object& message, std::string_view key) {
  const auto* v = message.if_contains(key);
  if (!v || !v->is_string()) return std::nullopt;
  return std::string(v->get_string());
}

// Runs a slot's task beside the router, which does not wait for it.
template <class Op>
void spawn_beside(const BrainPtr& brain, Op op, std::string_view name) {
  rt::spawn(brain->runtime(), std::move(op), name);
}

}  // namespace

void register_long_task_handlers(RouterHooks& h) {
  h.run_long_task_rounds = [](BrainPtr brain, std::string conv, bj::value start) {
    return run_long_task_round(std::move(brain), std::move(conv), std::move(start));
  };
  h.handlers["longtask_start"] = [](BrainPtr brain, bj::object m) -> boost::asio::awaitable<void> {
    start_long_task(brain, *router_hooks(*brain), m);
    co_return;
  };
  h.handlers["longtask_resume"] = [](BrainPtr brain, bj::object m) -> boost::asio::awaitable<void> {
    std::string conv = task_conversation(*brain, *router_hooks(*brain), m);
    spawn_long_task(brain, std::move(conv), nullptr);
    co_return;
  };
  h.handlers["longtask_dismiss"] = [](BrainPtr brain, bj::object m) -> boost::asio::awaitable<void> {
    dismiss_long_task(*brain, m);
    co_return;
  };
  h.handlers["run_workflow"] = [](BrainPtr brain, bj::object m) -> boost::asio::awaitable<void> {
    run_saved_workflow(brain, m);
    co_return;
  };
  h.handlers["run_workflow_graph"] = [](BrainPtr brain, bj::object m) -> boost::asio::awaitable<void> {
    auto op = router_hooks(*brain)->run_graph(brain, read_text_field(m, "id"), text_or_none(m, "startNodeId"), "manual");
    spawn_beside(brain, std::move(op), "workflow graph run");
    co_return;
  };
  h.handlers["run_workflow_node"] = [](BrainPtr brain, bj::object m) -> boost::asio::awaitable<void> {
    auto op = router_hooks(*brain)->run_graph_node(brain, read_text_field(m, "graphId"), read_text_field(m, "nodeId"));
    spawn_beside(brain, std::move(op), "workflow node run");
    co_return;
  };
  h.handlers["wf_chat"] = [](BrainPtr brain, bj::object m) -> boost::asio::awaitable<void> {
    auto op = router_hooks(*brain)->run_graph_chat(brain, read_text_field(m, "text"), read_text_field(m, "graphId"));
    spawn_beside(brain, std::move(op), "workflow chat");
    co_return;
  };
  h.handlers["wf_eval"] = [](BrainPtr brain, bj::object m) -> boost::asio::awaitable<void> {
    router_hooks(*brain)->evaluate_graph_expression(*brain, m);
    co_return;
  };
  h.handlers["wf_email_test"] = [](BrainPtr brain, bj::object m) -> boost::asio::awaitable<void> {
    auto op = router_hooks(*brain)->test_email_settings(brain, m);
    spawn_beside(brain, std::move(op), "e-mail settings test");
    co_return;
  };
  h.handlers["stop_run"] = [](BrainPtr brain, bj::object m) -> boost::asio::awaitable<void> {
    const std::string id = read_text_field(m, "runId");
    if (!id.empty()) router_hooks(*brain)->stop_graph_run(*brain, id);
    co_return;
  };
  h.handlers["stop_work"] = [](BrainPtr brain, bj::object m) -> boost::asio::awaitable<void> {
    const std::string id = read_text_field(m, "id");
    if (id.empty()) co_return;
    router_hooks(*brain)->stop_graph_runs_of_run(*brain, id);
    agent::stop_agent_runs(*brain, agent::RunSelector::run(id));
    co_return;
  };
}

}  // namespace cvn::chat
