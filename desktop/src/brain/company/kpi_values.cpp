#include "brain/company/kpi_values.hpp"

#include <algorithm>

#include "common/text.hpp"

namespace cvn::company {

KpiStatus kpi_status_for(KpiDirection direction, std::optional<double> target, std::optional<double> value) {
  if (!target || !value) return KpiStatus::unknown;
  const double t = *target;
  const double v = *value;
  switch (direction) {
    case KpiDirection::higher_is_better:
      if (v >= t) return KpiStatus::achieved;
      return v >= 0.85 * t ? KpiStatus::on_track : KpiStatus::off_target;
    case KpiDirection::lower_is_better:
      if (v <= t) return KpiStatus::achieved;
      return v <= 1.15 * t ? KpiStatus::on_track : KpiStatus::off_target;
    case KpiDirection::target_range:
      if (0.9 * t <= v && v <= 1.1 * t) return KpiStatus::achieved;
      return 0.75 * t <= v && v <= 1.25 * t ? KpiStatus::on_track : KpiStatus::off_target;
    case KpiDirection::informational: return KpiStatus::on_track;
  }
  return KpiStatus::unknown;
}

namespace {
template <class T>
void keep_newest(std::vector<T>& list, std::size_t n) {
  if (list.size() > n) list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - n));
}
}  // namespace

void record_kpi_value(CompanyKpi& kpi, double value, KpiSource source, std::optional<std::string_view> evidence,
                      std::uint64_t now_ms) {
  kpi.current_value = value;
  kpi.source = source;
  kpi.updated_at = now_ms;

  std::optional<std::string> ev;
  if (evidence) {
    auto text = common::collapse_whitespace(*evidence, 300);
    if (!text.empty()) ev = std::move(text);
  }
  if (ev && std::find(kpi.evidence_refs.begin(), kpi.evidence_refs.end(), *ev) == kpi.evidence_refs.end()) {
    kpi.evidence_refs.push_back(*ev);
    keep_newest(kpi.evidence_refs, kKpiEvidenceKept);
  }

  kpi.status = kpi_status_for(kpi.direction, kpi.target, kpi.current_value);

  if (!kpi.history.empty() && kpi.history.back().value == value && kpi.history.back().evidence_ref == ev) return;
  kpi.history.push_back(KpiObservation{value, now_ms, source, ev});
  keep_newest(kpi.history, kKpiHistoryKept);
}

bool kpi_in_scope(const CompanyKpi& kpi, const MetricScope& scope) {
  if (!kpi.goal_id && !kpi.objective_id && !kpi.project_id) return true;
  if (kpi.project_id && *kpi.project_id == scope.project_id) return true;
  if (scope.objective_id && kpi.objective_id && *kpi.objective_id == *scope.objective_id) return true;
  return kpi.goal_id && *kpi.goal_id == scope.goal_id;
}

std::vector<std::string> apply_metric_observations(std::vector<CompanyKpi>& kpis, const MetricScope& scope,
                                                   const std::vector<MetricObservation>& observations,
                                                   std::string_view source_text, std::uint64_t now_ms) {
  std::vector<std::string> fed;
  for (const auto& obs : observations) {
    std::string evidence(source_text);
    if (obs.label) evidence += ": " + *obs.label;
    for (auto& kpi : kpis) {
      if (!kpi.metric_key || *kpi.metric_key != obs.key || !kpi_in_scope(kpi, scope)) continue;
      record_kpi_value(kpi, obs.value, KpiSource::tool_outcome, evidence, now_ms);
      fed.push_back(kpi.id);
    }
  }
  return fed;
}

}  // namespace cvn::company
