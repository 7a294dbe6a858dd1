#include "brain/tools/plan_steps.hpp"

#include <string_view>

#include "common/json_convert.hpp"
#include "common/text.hpp"

namespace cvn::tools {

namespace {

// The step's text form of a member: empty for what is absent or not truthy
// (null, false, 0, ""), a string as it is, anything else as script text.
std::string member_text(const boost::json::object* o, std::string_view key) {
  const boost::json::value* v = o ? o->if_contains(key) : nullptr;
  return v ? json_value_to_js_string_or_empty(*v) : std::string();
}

}  // namespace

std::optional<PlanStep> normalize_plan_step(const boost::json::value& element) {
  const boost::json::object* o = element.if_object();
  PlanStep step;
  step.text = common::trim_unicode(member_text(o, "text"), common::InvalidBytes::keep);
  if (step.text.empty()) return std::nullopt;

  const boost::json::value* status = o ? o->if_contains("status") : nullptr;
  const boost::json::string* word = status ? status->if_string() : nullptr;
  if (word && *word == "done")
    step.status = PlanStepStatus::done;
  else if (word && *word == "active")
    step.status = PlanStepStatus::active;

  std::string evidence = common::collapse_whitespace(member_text(o, "evidence"), kPlanEvidenceChars);
  if (!evidence.empty()) step.evidence = std::move(evidence);
  return step;
}

bool is_done_step(const PlanStep& step) { return step.status == PlanStepStatus::done; }

}  // namespace cvn::tools
