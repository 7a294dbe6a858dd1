#pragma once
// The steps of the plan that update_plan carries, as the model's loose JSON
// becomes the plan the person sees.
#include <boost/json/value.hpp>
#include <cstddef>
#include <optional>
#include <string>

#include "common/record.hpp"

namespace cvn::tools {

enum class PlanStepStatus { pending, active, done };
constexpr auto record_enum(PlanStepStatus) {
  using S = PlanStepStatus;
  return cvn::enum_names<S>({{S::pending, "pending"}, {S::active, "active"}, {S::done, "done"}});
}

// Written as {text, status, evidence}; evidence only when there is some.
struct PlanStep {
  std::string text;  // never empty
  PlanStepStatus status = PlanStepStatus::pending;
  std::optional<std::string> evidence;  // one line, at most 300 characters, never empty

  bool operator==(const PlanStep&) const = default;
  static constexpr auto record() {
    using R = PlanStep;
    return cvn::record<R>("PlanStep", cvn::field("text", &R::text), cvn::field("status", &R::status),
                          cvn::field("evidence", &R::evidence, cvn::skip_if_none));
  }
};

inline constexpr std::size_t kPlanEvidenceChars = 300;

// One element of the `steps` argument as the plan keeps it, or none when it
// has no usable text (the element is then left out; the others stay). Any
// value is taken: a non-object reads as one without fields. The status is
// "done" or "active" only when written exactly so, else pending.
std::optional<PlanStep> normalize_plan_step(const boost::json::value& element);

bool is_done_step(const PlanStep& step);

}  // namespace cvn::tools
