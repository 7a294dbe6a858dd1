#include "brain/tools/long_task_handoff.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "brain/agent/run_registry.hpp"
#include "brain/agent/turn_follow_ups.hpp"
#include "common/text.hpp"

namespace cvn::tools {

namespace bj = boost::json;

std::string start_long_task(brain::Brain& brain, const bj::value& args) {
  const auto* o = args.if_object();
  const auto* goal_value = o ? o->if_contains("goal") : nullptr;
  const auto goal = goal_value && goal_value->is_string()
                        ? common::trim_unicode(goal_value->get_string(), common::InvalidBytes::keep)
                        : std::string();
  if (goal.empty()) return std::string(kLongTaskNeedsGoal);
  bj::array constraints;
  const auto* requirements = o->if_contains("requirements");
  if (const auto* list = requirements ? requirements->if_array() : nullptr) {
    for (const auto& r : *list)
      if (r.is_string()) constraints.push_back(r);
  }
  agent::queue_long_task(brain,
                         agent::QueuedLongTask{bj::object{{"goal", goal}, {"constraints", std::move(constraints)}},
                                               agent::current_run_conversation_id(brain)});
  return std::string(kLongTaskHandoff);
}

}  // namespace cvn::tools
