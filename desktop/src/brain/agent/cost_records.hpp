#pragma once
// What model calls cost, in the one JSON form the whole program keeps them
// in: one priced call, the cost of an execution made of such calls, one row
// of Orrin's usage log, totals over rows, and the per-call price of a site
// tool. Reading is lenient about missing keys (each takes its default) but
// strict about what is there: a repeated key, a wrong type, a negative or
// fractional count or an unknown enumeration text makes the whole record
// unreadable. Money is euros unless a record names its own currency.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/record.hpp"

namespace cvn::agent {

enum class CostStatus { actual, estimated, unknown, not_applicable };
constexpr auto record_enum(CostStatus) {
  return enum_names<CostStatus>({{CostStatus::actual, "actual"},
                                 {CostStatus::estimated, "estimated"},
                                 {CostStatus::unknown, "unknown"},
                                 {CostStatus::not_applicable, "not_applicable"}});
}

// Which part of the program spent the money.
enum class CostComponent {
  agent,
  cognitive_executive,
  evaluator,
  verifier,
  workflow_node,
  long_task_manager,
  long_task_executor,
  long_task_auditor,
  review_synthesis,
  planning,
};
constexpr auto record_enum(CostComponent) {
  return enum_names<CostComponent>({{CostComponent::agent, "agent"},
                                    {CostComponent::cognitive_executive, "cognitive_executive"},
                                    {CostComponent::evaluator, "evaluator"},
                                    {CostComponent::verifier, "verifier"},
                                    {CostComponent::workflow_node, "workflow_node"},
                                    {CostComponent::long_task_manager, "long_task_manager"},
                                    {CostComponent::long_task_executor, "long_task_executor"},
                                    {CostComponent::long_task_auditor, "long_task_auditor"},
                                    {CostComponent::review_synthesis, "review_synthesis"},
                                    {CostComponent::planning, "planning"}});
}

// One model call, priced as far as possible. `cost` is set exactly when the
// status is actual or estimated.
struct ModelCallCost {
  std::string call_id;
  std::string parent_execution_id;
  CostComponent component = CostComponent::agent;
  std::string provider;
  std::string model;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  CostStatus cost_status = CostStatus::unknown;
  std::optional<double> cost;
  std::string currency;
  std::string source;
  std::uint64_t started_at = 0;   // ms since 1970
  std::uint64_t finished_at = 0;  // ms since 1970

  friend bool operator==(const ModelCallCost&, const ModelCallCost&) = default;
  static constexpr auto record() {
    return cvn::record<ModelCallCost>(
        "ModelCallCost", field("callId", &ModelCallCost::call_id),
        field("parentExecutionId", &ModelCallCost::parent_execution_id),
        field("component", &ModelCallCost::component), field("provider", &ModelCallCost::provider),
        field("model", &ModelCallCost::model), field("inputTokens", &ModelCallCost::input_tokens),
        field("outputTokens", &ModelCallCost::output_tokens), field("costStatus", &ModelCallCost::cost_status),
        field("cost", &ModelCallCost::cost), field("currency", &ModelCallCost::currency),
        field("source", &ModelCallCost::source), field("startedAt", &ModelCallCost::started_at),
        field("finishedAt", &ModelCallCost::finished_at));
  }
};

struct Usage {
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;

  friend bool operator==(const Usage&, const Usage&) = default;
  static constexpr auto record() {
    return cvn::record<Usage>("Usage", field("inputTokens", &Usage::input_tokens),
                              field("outputTokens", &Usage::output_tokens));
  }
};

// A cost an outside vendor reported, in its own currency.
struct ReportedCost {
  double amount = 0;
  std::string currency;

  friend bool operator==(const ReportedCost&, const ReportedCost&) = default;
  static constexpr auto record() {
    return cvn::record<ReportedCost>("ReportedCost", field("amount", &ReportedCost::amount),
                                     field("currency", &ReportedCost::currency));
  }
};

// The cost of one execution: an agent run, a sub-agent, a workflow node, a
// long-task step, a cognitive cycle. `calls` holds the 100 newest.
struct ExecutionCost {
  CostStatus status = CostStatus::unknown;
  std::optional<double> actual_eur;
  std::optional<double> estimated_eur;
  std::string source;
  std::string provider;
  std::string model;
  std::string execution_id;
  std::uint64_t observed_at = 0;
  std::optional<Usage> usage;
  std::optional<ReportedCost> reported;
  std::uint32_t model_calls = 0;
  std::uint32_t unpriced_calls = 0;
  std::vector<ModelCallCost> calls;
  std::uint32_t calls_truncated = 0;
  std::string note;

  friend bool operator==(const ExecutionCost&, const ExecutionCost&) = default;
  static constexpr auto record() {
    return cvn::record<ExecutionCost>(
        "ExecutionCost", field("status", &ExecutionCost::status), field("actualEur", &ExecutionCost::actual_eur),
        field("estimatedEur", &ExecutionCost::estimated_eur), field("source", &ExecutionCost::source),
        field("provider", &ExecutionCost::provider), field("model", &ExecutionCost::model),
        field("executionId", &ExecutionCost::execution_id), field("observedAt", &ExecutionCost::observed_at),
        field("usage", &ExecutionCost::usage), field("reported", &ExecutionCost::reported),
        field("modelCalls", &ExecutionCost::model_calls), field("unpricedCalls", &ExecutionCost::unpriced_calls),
        field("calls", &ExecutionCost::calls), field("callsTruncated", &ExecutionCost::calls_truncated),
        field("note", &ExecutionCost::note));
  }
};

enum class UsageKind { turn, check, learn };
constexpr auto record_enum(UsageKind) {
  return enum_names<UsageKind>({{UsageKind::turn, "turn"}, {UsageKind::check, "check"}, {UsageKind::learn, "learn"}});
}

// "included": no charge counted (OpenAI under the person's ChatGPT sign-in).
enum class UsagePrice { actual, estimated, included, not_priced, failed };
constexpr auto record_enum(UsagePrice) {
  return enum_names<UsagePrice>({{UsagePrice::actual, "actual"},
                                 {UsagePrice::estimated, "estimated"},
                                 {UsagePrice::included, "included"},
                                 {UsagePrice::not_priced, "not_priced"},
                                 {UsagePrice::failed, "failed"}});
}

// A flag whose key is written only while it is set.
struct SetFlag {
  bool on = false;
  bool empty() const { return !on; }
  friend bool operator==(const SetFlag&, const SetFlag&) = default;
};

// One model call in Orrin's usage log; rows are grouped by `day`.
struct UsageRow {
  std::string id;
  std::string call_id;
  std::uint64_t at = 0;  // when the call ended, ms
  std::uint64_t started_at = 0;
  std::string day;  // "YYYY-MM-DD" of `at`
  std::string turn_id;
  std::string session_id;
  std::optional<std::string> errand_id;
  std::string title;
  UsageKind kind = UsageKind::turn;
  bool background = false;
  std::string provider;
  std::string model;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  UsagePrice price = UsagePrice::not_priced;
  std::optional<double> eur;
  SetFlag stopped;

  friend bool operator==(const UsageRow&, const UsageRow&) = default;
  static constexpr auto record() {
    return cvn::record<UsageRow>(
        "UsageRow", field("id", &UsageRow::id), field("callId", &UsageRow::call_id), field("at", &UsageRow::at),
        field("startedAt", &UsageRow::started_at), field("day", &UsageRow::day), field("turnId", &UsageRow::turn_id),
        field("sessionId", &UsageRow::session_id), field("errandId", &UsageRow::errand_id, skip_if_none),
        field("title", &UsageRow::title), field("kind", &UsageRow::kind), field("background", &UsageRow::background),
        field("provider", &UsageRow::provider), field("model", &UsageRow::model),
        field("inputTokens", &UsageRow::input_tokens), field("outputTokens", &UsageRow::output_tokens),
        field("price", &UsageRow::price), field("eur", &UsageRow::eur, skip_if_none),
        field("stopped", &UsageRow::stopped, skip_if_empty));
  }
};

// Totals over usage rows: one turn, or a day's or a month's rows.
struct TurnCost {
  double eur = 0;
  std::uint32_t calls = 0;
  std::uint32_t unpriced = 0;
  std::uint32_t estimated = 0;
  std::uint32_t included = 0;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;

  friend bool operator==(const TurnCost&, const TurnCost&) = default;
  TurnCost& operator+=(const TurnCost& other);
  static constexpr auto record() {
    return cvn::record<TurnCost>("TurnCost", field("eur", &TurnCost::eur), field("calls", &TurnCost::calls),
                                 field("unpriced", &TurnCost::unpriced), field("estimated", &TurnCost::estimated),
                                 field("included", &TurnCost::included),
                                 field("inputTokens", &TurnCost::input_tokens),
                                 field("outputTokens", &TurnCost::output_tokens));
  }
};

void add_usage_row(TurnCost& totals, const UsageRow& row);

// The price of one call of a site tool, in credits; the key is required.
struct CallPrice {
  std::uint32_t credits = 0;

  friend bool operator==(const CallPrice&, const CallPrice&) = default;
  static constexpr auto record() { return cvn::record<CallPrice>("CallPrice", field("credits", &CallPrice::credits, required)); }
};

// How a usage row made from a call is priced: failed calls as failed,
// stopped or cut-off calls as not priced (stopped ones marked), priced calls
// at their cost, the rest as included under the ChatGPT sign-in of OpenAI
// or else not priced.
struct RowPrice {
  UsagePrice price = UsagePrice::not_priced;
  std::optional<double> eur;
  bool stopped = false;
  friend bool operator==(const RowPrice&, const RowPrice&) = default;
};
RowPrice usage_row_price(const ModelCallCost& call, bool chatgpt_sign_in);

// Files an execution's calls under a component and an execution label (its
// `executionId`): each call takes both, and its id is renamed after them
// ("<label>#<component>#<n>", numbered as the ledger numbers its calls).
void label_execution_calls(ExecutionCost& cost, CostComponent component, std::string label);

}  // namespace cvn::agent

namespace cvn {
template <>
struct RecordValue<agent::SetFlag> {
  static Result<agent::SetFlag> read(const boost::json::value& v) {
    auto b = RecordValue<bool>::read(v);
    if (!b) return fail(std::move(b).error());
    return agent::SetFlag{*b};
  }
  static boost::json::value write(const agent::SetFlag& f) { return RecordValue<bool>::write(f.on); }
};
}  // namespace cvn
