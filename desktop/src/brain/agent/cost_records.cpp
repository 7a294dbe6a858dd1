#include "brain/agent/cost_records.hpp"

#include <fmt/format.h>

namespace cvn::agent {

TurnCost& TurnCost::operator+=(const TurnCost& other) {
  eur += other.eur;
  calls += other.calls;
  unpriced += other.unpriced;
  estimated += other.estimated;
  included += other.included;
  input_tokens += other.input_tokens;
  output_tokens += other.output_tokens;
  return *this;
}

void add_usage_row(TurnCost& totals, const UsageRow& row) {
  totals.calls += 1;
  totals.input_tokens += row.input_tokens;
  totals.output_tokens += row.output_tokens;
  switch (row.price) {
    case UsagePrice::actual: totals.eur += row.eur.value_or(0); break;
    case UsagePrice::estimated:
      totals.eur += row.eur.value_or(0);
      totals.estimated += 1;
      break;
    case UsagePrice::included: totals.included += 1; break;
    case UsagePrice::not_priced:
    case UsagePrice::failed: totals.unpriced += 1; break;
  }
}

RowPrice usage_row_price(const ModelCallCost& call, bool chatgpt_sign_in) {
  if (call.source == "call_failed") return {UsagePrice::failed, std::nullopt, false};
  if (call.source == "call_stopped") return {UsagePrice::not_priced, std::nullopt, true};
  if (call.source == "call_cut") return {UsagePrice::not_priced, std::nullopt, false};
  if (call.cost && call.cost_status == CostStatus::actual) return {UsagePrice::actual, call.cost, false};
  if (call.cost && call.cost_status == CostStatus::estimated) return {UsagePrice::estimated, call.cost, false};
  if (call.provider == "openai" && chatgpt_sign_in) return {UsagePrice::included, std::nullopt, false};
  return {UsagePrice::not_priced, std::nullopt, false};
}

void label_execution_calls(ExecutionCost& cost, CostComponent component, std::string label) {
  cost.execution_id = std::move(label);
  // The kept calls are the newest: the first of them was call number
  // model_calls - kept (the ledger's numbering).
  const auto kept = static_cast<std::uint32_t>(cost.calls.size());
  std::uint32_t n = cost.model_calls >= kept ? cost.model_calls - kept : 0;
  for (auto& call : cost.calls) {
    call.call_id = fmt::format("{}#{}#{}", cost.execution_id, to_string(component), n++);
    call.parent_execution_id = cost.execution_id;
    call.component = component;
  }
}

}  // namespace cvn::agent
