#include "brain/chat/long_task_offer.hpp"

#include <boost/json/object.hpp>

#include "brain/agent/run_registry_task.hpp"
#include "brain/brain.hpp"
#include "brain/chat/conversation_load.hpp"
#include "brain/chat/long_task_state.hpp"
#include "brain/chat/outgoing.hpp"
#include "common/text.hpp"
#include "rt/spawn.hpp"
#include "store/shortcuts.hpp"

namespace cvn::chat {

namespace bj = boost::json;

namespace {

// An unfinished plan: a non-empty list with a step whose status is not "done".
bool plan_unfinished(const bj::value& plan) {
  const auto* steps = plan.if_array();
  if (!steps || steps->empty()) return false;
  for (const auto& step : *steps) {
    const auto* o = step.if_object();
    const auto* status = o ? o->if_contains("status") : nullptr;
    if (!status || !status->is_string() || status->get_string() != "done") return true;
  }
  return false;
}

std::string first_user_text(const bj::array& messages) {
  for (const auto& m : messages) {
    const auto* o = m.if_object();
    const auto* role = o ? o->if_contains("role") : nullptr;
    if (!role || !role->is_string() || role->get_string() != "user") continue;
    const auto* text = o->if_contains("text");
    return text && text->is_string() ? common::trim_unicode(text->get_string(), common::InvalidBytes::keep)
                                     : std::string();
  }
  return {};
}

}  // namespace

bool long_task_offers_on(const bj::value& settings) {
  const auto* o = settings.if_object();
  const auto* on = o ? o->if_contains("longTaskAuto") : nullptr;
  return !(on && on->is_bool() && !on->get_bool());
}

void offer_long_task(brain::Brain& brain, const std::string& conversation, const std::string& goal,
                     std::string_view reason) {
  store::write_local_store_value(brain.store(), std::string(kLongTaskOfferKeyPrefix) + conversation,
                                 bj::object{{"goal", goal}, {"reason", reason}});
  post_ui_message(brain, bj::object{{"type", "longtask_offer"},
                                    {"reason", reason},
                                    {"goal", clip_trimmed_text(goal, kOfferGoalChars)},
                                    {"conv", conversation}});
}

void offer_long_task_after_step_cap(brain::Brain& brain, const std::string& conversation, bool step_limit_reached,
                                    const bj::value& settings) {
  if (!step_limit_reached || !long_task_offers_on(settings)) return;
  if (const auto task = load_long_task(brain, conversation); task && is_open(task->status)) return;
  if (!plan_unfinished(store::read_local_store_value(brain.store(), "plan:" + conversation))) return;
  const std::string goal = first_user_text(load_conversation_messages(brain, conversation));
  if (goal.empty()) return;
  offer_long_task(brain, conversation, goal, "step_cap");
}

void spawn_long_task(std::shared_ptr<brain::Brain> brain, std::string conversation, bj::value start) {
  auto& runtime = brain->runtime();
  rt::spawn(runtime, agent::start_long_task_run(std::move(brain), std::move(conversation), std::move(start)),
            "long task");
}

}  // namespace cvn::chat
