#include "brain/company/company_records.hpp"

#include "brain/company/rhythm_records.hpp"

namespace cvn::company {
namespace {

template <class T>
constexpr std::size_t fields_of = std::remove_cvref_t<decltype(record_def<T>)>::size;

// The positional forms other programs rely on count these elements.
static_assert(fields_of<OperatingPeriod> == 21);
static_assert(fields_of<CompanyOverheadCall> == 4);
static_assert(fields_of<CompanyProfile> == 14);
static_assert(fields_of<CompanyDecisionItem> == 13);
static_assert(fields_of<CompanyGoal> == 19);
static_assert(fields_of<CompanyObjective> == 13);
static_assert(fields_of<CompanyProject> == 18);
static_assert(fields_of<ProgressMark> == 3);
static_assert(fields_of<RhythmSynthesis> == 6);
static_assert(fields_of<MorningPlan> == 10);
static_assert(fields_of<ProgressDelta> == 5);
static_assert(fields_of<KpiChange> == 11);
static_assert(fields_of<GoalPeriodSummary> == 11);
static_assert(fields_of<ProjectPeriodSummary> == 9);
static_assert(fields_of<PeriodFacts> == 22);
static_assert(fields_of<CompanyWorkItem> == 24);
static_assert(fields_of<CompanyDepartment> == 7);
static_assert(fields_of<CompanyKpi> == 17);
static_assert(fields_of<KpiObservation> == 4);
static_assert(fields_of<CompanyEventRefs> == 5);
static_assert(fields_of<CompanyEvent> == 7);

}  // namespace

std::string CompanyOverheadCall::call_id() const {
  if (const auto* o = call.if_object())
    if (const auto* id = o->if_contains("callId"))
      if (const auto* s = id->if_string()) return std::string(*s);
  return {};
}

std::optional<CompanyProfile> parse_company_profile(const boost::json::value& v) {
  const auto* o = v.if_object();
  if (!o) return std::nullopt;
  boost::json::object copy = *o;
  const auto* version = copy.if_contains("version");
  const bool zero = version && ((version->is_int64() && version->get_int64() == 0) ||
                                (version->is_uint64() && version->get_uint64() == 0));
  if (!version || zero) copy["version"] = 1;
  auto r = read_record<CompanyProfile>(copy);
  if (!r) return std::nullopt;
  return std::move(*r);
}

}  // namespace cvn::company
