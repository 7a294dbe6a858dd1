#pragma once
// The cost ledger of one execution: every model call it makes is appended
// as a ModelCallCost, and the ledger closes into the execution's
// ExecutionCost. It keeps the 100 newest calls; the totals, status and
// sources count every call, dropped ones included. Owned by one execution
// and not shared while it is filled.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brain/agent/cost_records.hpp"
#include "brain/agent/pricing.hpp"

namespace cvn::agent {

inline constexpr std::size_t kKeptModelCalls = 100;

struct ModelCallLedger {
  std::string provider;
  std::string model;         // replaced by the model of each priced call that names one
  std::string execution_id;  // prefix of the call ids; set by the owner
  CostComponent component = CostComponent::agent;
  std::deque<ModelCallCost> calls;  // oldest first, the newest 100
  std::optional<ReportedCost> reported;

  // Over every call recorded, dropped ones included.
  std::uint32_t recorded = 0;
  std::uint32_t unpriced = 0;
  std::uint32_t estimated = 0;
  std::optional<double> actual_eur;
  std::optional<double> estimated_eur;
  std::vector<std::string> sources;  // distinct, first seen first, without "none"
  std::optional<Usage> usage;        // over the calls that reported tokens
};

ModelCallLedger new_execution_cost(std::string provider, std::string model);
// Names the execution and its component; every call id is rewritten.
void relabel_execution_cost(ModelCallLedger& ledger, std::string execution_id, CostComponent component);
// The entry both recorders start from: the next call id, "EUR", unknown, no cost.
ModelCallCost new_model_call_cost_entry(const ModelCallLedger& ledger, std::string_view model);
void record_model_call_cost(ModelCallLedger& ledger, const ModelCallPricing& pricing, std::uint64_t started_at,
                            std::uint64_t finished_at);
// A call that failed before an answer ("call_failed").
void record_failed_model_call(ModelCallLedger& ledger, std::uint64_t started_at, std::uint64_t finished_at);
// As record_failed_model_call; a stopped call is marked "call_stopped".
// The number of calls recorded.
std::size_t record_failed_or_stopped_call(ModelCallLedger& ledger, bool stopped, std::uint64_t started_at,
                                          std::uint64_t finished_at);

// Euros of the actual and estimated calls so far.
double priced_euros(const ModelCallLedger& ledger);

// The ExecutionCost record the ledger closes into, with its note.
ExecutionCost close_execution_cost(const ModelCallLedger& ledger, std::uint64_t observed_at);

}  // namespace cvn::agent
