#pragma once
// Recording values on company KPIs: the status that follows from direction
// and target, the evidence and history kept, and which KPIs the metrics of
// finished work feed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brain/company/company_records.hpp"

namespace cvn::company {

inline constexpr std::size_t kKpiEvidenceKept = 20;
inline constexpr std::size_t kKpiHistoryKept = 30;

// The status for a direction, target and value (unknown without either).
KpiStatus kpi_status_for(KpiDirection direction, std::optional<double> target, std::optional<double> value);

// Sets value, source and time; keeps the evidence (collapsed, 300
// characters; blank is none) in `evidenceRefs` once; recomputes the status;
// appends to the history unless the last entry has the same value and
// evidence. Both lists keep their newest entries.
void record_kpi_value(CompanyKpi& kpi, double value, KpiSource source, std::optional<std::string_view> evidence,
                      std::uint64_t now_ms);

// Where reported metrics come from.
struct MetricScope {
  std::string goal_id;
  std::string project_id;
  std::optional<std::string> objective_id;
};
struct MetricObservation {
  std::string key;
  std::optional<std::string> label;
  double value = 0;
};

// Company-wide KPIs are in every scope; others when one of their owners is
// the scope's project, objective or goal.
bool kpi_in_scope(const CompanyKpi& kpi, const MetricScope& scope);

// Records each observation on every in-scope KPI with its metric key (source
// tool_outcome; evidence the source text, with ": " and the label when one
// is given). Gives the ids of the KPIs that got a value, in order.
std::vector<std::string> apply_metric_observations(std::vector<CompanyKpi>& kpis, const MetricScope& scope,
                                                   const std::vector<MetricObservation>& observations,
                                                   std::string_view source_text, std::uint64_t now_ms);

}  // namespace cvn::company
