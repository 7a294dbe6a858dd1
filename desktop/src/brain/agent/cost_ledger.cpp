#include "brain/agent/cost_ledger.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace cvn::agent {

namespace {

std::string call_id(const ModelCallLedger& ledger, std::uint32_t n) {
  return fmt::format("{}#{}#{}", ledger.execution_id, to_string(ledger.component), n);
}

bool same_currency(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

void add_to(std::optional<double>& sum, double amount) { sum = sum.value_or(0) + amount; }

void append(ModelCallLedger& ledger, ModelCallCost entry, bool reported_tokens) {
  ++ledger.recorded;
  switch (entry.cost_status) {
    case CostStatus::actual: add_to(ledger.actual_eur, entry.cost.value_or(0)); break;
    case CostStatus::estimated:
      add_to(ledger.estimated_eur, entry.cost.value_or(0));
      ++ledger.estimated;
      break;
    case CostStatus::unknown:
    case CostStatus::not_applicable:
      ++ledger.unpriced;
      break;
  }
  if (entry.source != "none" && std::ranges::find(ledger.sources, entry.source) == ledger.sources.end())
    ledger.sources.push_back(entry.source);
  if (reported_tokens) {
    if (!ledger.usage) ledger.usage = Usage{};
    ledger.usage->input_tokens += entry.input_tokens;
    ledger.usage->output_tokens += entry.output_tokens;
  }
  ledger.calls.push_back(std::move(entry));
  while (ledger.calls.size() > kKeptModelCalls) ledger.calls.pop_front();
}

}  // namespace

ModelCallLedger new_execution_cost(std::string provider, std::string model) {
  ModelCallLedger ledger;
  ledger.provider = std::move(provider);
  ledger.model = std::move(model);
  return ledger;
}

void relabel_execution_cost(ModelCallLedger& ledger, std::string execution_id, CostComponent component) {
  ledger.execution_id = std::move(execution_id);
  ledger.component = component;
  // The kept calls are the newest: the first of them was call number recorded - kept.
  auto n = static_cast<std::uint32_t>(ledger.recorded - ledger.calls.size());
  for (auto& call : ledger.calls) {
    call.call_id = call_id(ledger, n++);
    call.parent_execution_id = ledger.execution_id;
    call.component = component;
  }
}

ModelCallCost new_model_call_cost_entry(const ModelCallLedger& ledger, std::string_view model) {
  ModelCallCost entry;
  entry.call_id = call_id(ledger, ledger.recorded);
  entry.parent_execution_id = ledger.execution_id;
  entry.component = ledger.component;
  entry.provider = ledger.provider;
  entry.model = std::string(model);
  entry.currency = "EUR";
  return entry;
}

void record_model_call_cost(ModelCallLedger& ledger, const ModelCallPricing& pricing, std::uint64_t started_at,
                            std::uint64_t finished_at) {
  if (!pricing.model.empty()) ledger.model = pricing.model;
  auto entry = new_model_call_cost_entry(ledger, pricing.model);
  entry.started_at = started_at;
  entry.finished_at = finished_at;
  entry.source = pricing.source;
  if (pricing.usage) {
    entry.input_tokens = pricing.usage->input;
    entry.output_tokens = pricing.usage->output;
  }
  if (pricing.status == CostStatus::actual || pricing.status == CostStatus::estimated) {
    entry.cost_status = pricing.status;
    entry.cost = pricing.cost;
  }
  append(ledger, std::move(entry), pricing.usage.has_value());
  if (pricing.reported) {
    if (!ledger.reported)
      ledger.reported = pricing.reported;
    else if (same_currency(ledger.reported->currency, pricing.reported->currency))
      ledger.reported->amount += pricing.reported->amount;
  }
}

void record_failed_model_call(ModelCallLedger& ledger, std::uint64_t started_at, std::uint64_t finished_at) {
  record_failed_or_stopped_call(ledger, false, started_at, finished_at);
}

std::size_t record_failed_or_stopped_call(ModelCallLedger& ledger, bool stopped, std::uint64_t started_at,
                                          std::uint64_t finished_at) {
  auto entry = new_model_call_cost_entry(ledger, ledger.model);
  entry.source = stopped ? "call_stopped" : "call_failed";
  entry.started_at = started_at;
  entry.finished_at = finished_at;
  append(ledger, std::move(entry), false);
  return ledger.recorded;
}

double priced_euros(const ModelCallLedger& ledger) {
  return ledger.actual_eur.value_or(0) + ledger.estimated_eur.value_or(0);
}

ExecutionCost close_execution_cost(const ModelCallLedger& ledger, std::uint64_t observed_at) {
  ExecutionCost out;
  out.provider = ledger.provider;
  out.model = ledger.calls.empty() ? ledger.model : ledger.calls.back().model;
  out.execution_id = ledger.execution_id;
  out.observed_at = observed_at;
  out.model_calls = ledger.recorded;
  if (ledger.recorded == 0) {
    out.status = CostStatus::not_applicable;
    out.source = "no_model_call";
    out.note = "no model call was made";
    return out;
  }
  out.status = ledger.unpriced > 0    ? CostStatus::unknown
               : ledger.estimated > 0 ? CostStatus::estimated
                                      : CostStatus::actual;
  out.actual_eur = ledger.actual_eur;
  out.estimated_eur = ledger.estimated_eur;
  if (ledger.sources.empty()) {
    out.source = "none";
  } else {
    for (const auto& s : ledger.sources) out.source += (out.source.empty() ? "" : "+") + s;
  }
  out.usage = ledger.usage;
  out.reported = ledger.reported;
  out.unpriced_calls = ledger.unpriced;
  out.calls.assign(ledger.calls.begin(), ledger.calls.end());
  out.calls_truncated = static_cast<std::uint32_t>(ledger.recorded - ledger.calls.size());
  const auto n = ledger.recorded;
  if (ledger.unpriced == 0) {
    out.note = fmt::format("{} model call(s) priced", n);
    return out;
  }
  out.note = ledger.unpriced == n
                 ? fmt::format("{} model call(s), none priced", n)
                 : fmt::format("{} of {} model call(s) unpriced; the amounts are partial", ledger.unpriced, n);
  // Why amounts are missing.
  if (ledger.reported)
    out.note += fmt::format("; {} {:.4f} reported by the vendor, no EUR rate configured", ledger.reported->currency,
                            ledger.reported->amount);
  else if (ledger.usage)
    out.note += "; token counts recorded, no price configured for this model";
  else
    out.note += "; the transport reported no usage";
  return out;
}

}  // namespace cvn::agent
