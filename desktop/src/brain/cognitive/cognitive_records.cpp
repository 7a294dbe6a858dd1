#include "brain/cognitive/cognitive_records.hpp"

#include <algorithm>
#include <string>

#include "brain/cognitive/cognitive_state.hpp"
#include "brain/cognitive/execution_records.hpp"
#include "brain/cognitive/tagged.hpp"

namespace cvn::cognitive {
namespace {

template <class T>
constexpr std::size_t fields_of = std::remove_cvref_t<decltype(record_def<T>)>::size;

// The positional forms other programs rely on count these elements.
static_assert(fields_of<BrainUse> == 5);
static_assert(fields_of<InFlight> == 5);
static_assert(fields_of<Focus> == 5);
static_assert(fields_of<DecisionSummary> == 4);
static_assert(fields_of<OutcomeSummary> == 4);
static_assert(fields_of<CognitiveState> == 20);
static_assert(fields_of<Counters> == 7);
static_assert(fields_of<Decision> == 18);
static_assert(fields_of<CheckResult> == 3);
static_assert(fields_of<Evaluation> == 12);
static_assert(fields_of<VerificationRequest> == 12);
static_assert(fields_of<ExecutionRecord> == 10);
static_assert(fields_of<WorldFact> == 8);
static_assert(fields_of<RunningWork> == 3);
static_assert(fields_of<WorldModel> == 10);
static_assert(fields_of<ProgressNote> == 3);
static_assert(fields_of<Goal> == 21);
static_assert(fields_of<Observation> == 13);
static_assert(fields_of<OpenLoop> == 10);

}  // namespace

std::string_view verdict_display(Verdict v) {
  switch (v) {
    case Verdict::unknown: return "unknown";
    case Verdict::met: return "met";
    case Verdict::not_met: return "not met";
    case Verdict::needs_verification: return "needs verification";
  }
  return "unknown";
}

CognitiveState blank_cognitive_state(std::uint64_t now_ms) {
  CognitiveState s;
  s.updated_at = now_ms;
  return s;
}

std::string next_cognitive_id(CognitiveState& state, std::string_view prefix) {
  state.id_seq += 1;  // unsigned: wraps from the largest value to 0
  std::uint64_t n = state.id_seq;
  std::string digits;
  do {
    const auto d = static_cast<unsigned>(n % 36);
    digits.push_back(static_cast<char>(d < 10 ? '0' + d : 'a' + (d - 10)));
    n /= 36;
  } while (n != 0);
  std::reverse(digits.begin(), digits.end());
  std::string id(prefix);
  id += '_';
  id += digits;
  return id;
}

std::string_view DecisionAction::name() const {
  return std::visit([](const auto& alt) { return std::remove_cvref_t<decltype(alt)>::tag; }, value);
}

}  // namespace cvn::cognitive

namespace cvn {

using namespace cognitive;

Result<FactKind> RecordValue<FactKind>::read(const boost::json::value& v) {
  if (const auto* s = v.if_string()) return from_string<FactKind>(std::string_view(*s)).value_or(FactKind::unknown);
  if (!v.is_object()) return fail(record_error::invalid_type(v, "string or map"));
  const auto& o = v.get_object();
  if (o.size() != 1) return fail(record_error::invalid_value(v, "map with a single key"));
  if (!o.begin()->value().is_null()) return fail(record_error::invalid_type(o.begin()->value(), "unit"));
  return from_string<FactKind>(std::string_view(o.begin()->key())).value_or(FactKind::unknown);
}
boost::json::value RecordValue<FactKind>::write(FactKind k) {
  return boost::json::value(boost::json::string_view(to_string(k)));
}

Result<VerificationAction> RecordValue<VerificationAction>::read(const boost::json::value& v) {
  auto r = read_tagged<decltype(VerificationAction::value)>(v, "do", "VerificationAction");
  if (!r) return fail(std::move(r).error());
  return VerificationAction{std::move(*r)};
}
boost::json::value RecordValue<VerificationAction>::write(const VerificationAction& a) {
  return write_tagged(a.value, "do");
}

Result<WaitingOn> RecordValue<WaitingOn>::read(const boost::json::value& v) {
  auto r = read_tagged<decltype(WaitingOn::value)>(v, "kind", "WaitingOn");
  if (!r) return fail(std::move(r).error());
  return WaitingOn{std::move(*r)};
}
boost::json::value RecordValue<WaitingOn>::write(const WaitingOn& w) { return write_tagged(w.value, "kind"); }

Result<DecisionAction> RecordValue<DecisionAction>::read(const boost::json::value& v) {
  auto r = read_tagged<decltype(DecisionAction::value)>(v, "action", "DecisionAction");
  if (!r) return fail(std::move(r).error());
  return DecisionAction{std::move(*r)};
}
boost::json::value RecordValue<DecisionAction>::write(const DecisionAction& a) {
  return write_tagged(a.value, "action");
}

}  // namespace cvn
