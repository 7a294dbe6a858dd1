// Asio frees its coroutine frames with the matching aligned delete; GCC 12
// cannot see through that pairing once it inlines the allocator.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "brain/ravik/decision_log.hpp"

#include <cmath>

#include <boost/asio/this_coro.hpp>

#include "brain/brain.hpp"
#include "brain/chat/outgoing.hpp"
#include "brain/company/decision_helpers.hpp"
#include "common/ids.hpp"
#include "rt/spawn.hpp"
#include "store/shortcuts.hpp"

namespace cvn::ravik {

namespace bj = boost::json;

namespace {

struct DecisionRing {
  std::mutex mutex;
  std::deque<bj::value> values;
  bool dirty = false;
};

bj::value round3(double x) {
  if (!std::isfinite(x)) return nullptr;
  const double r = std::round(x * 1000.0) / 1000.0;
  return std::isfinite(r) ? bj::value(r) : bj::value(nullptr);
}

}  // namespace

std::string_view ravik_mode_name(RavikMode mode) {
  switch (mode) {
    case RavikMode::shadow: return "shadow";
    case RavikMode::assisted: return "assisted";
    case RavikMode::off: break;
  }
  return "off";
}

bj::object build_ravik_decision_entry(const DecisionEntryInput& in) {
  const auto& call = *in.outcome;
  bj::object e;
  e["type"] = "decision";
  e["id"] = in.id;
  e["purpose"] = in.purpose;
  e["mode"] = ravik_mode_name(in.mode);
  e["conv"] = in.conv;
  e["turn"] = in.turn;
  e["options"] = in.options;
  e["decider"] = "ravik";
  e["cache"] = call.cache;
  e["latencyMs"] = call.latency_ms;
  e["action"] = in.action;
  e["applied"] = in.action != "none" && in.action != "advice";
  e["at"] = common::now_unix_millis();
  if (in.extra)
    for (const auto& [k, v] : *in.extra) e[k] = v;
  if (call.response) {
    if (!call.response->model.empty()) e["model"] = call.response->model;
    if (!call.response->provider.empty()) e["provider"] = call.response->provider;
    e["inputTokens"] = call.response->usage.input_tokens;
    e["costMicros"] = call.response->usage.cost_micros;
    e["costEstimated"] = call.response->usage.estimated;
  }
  if (call.error) {
    e["verdict"] = "unavailable";
    e["reason"] = *call.error;
  } else if (in.verdict) {
    if (const auto* chosen = std::get_if<types::VerdictChosen>(&*in.verdict)) {
      e["verdict"] = "selected";
      e["selected"] = in.selected.value_or(chosen->option);
      e["confidence"] = round3(chosen->confidence);
      e["probability"] = round3(chosen->probability);
    } else if (const auto* none = std::get_if<types::VerdictNoneChosen>(&*in.verdict)) {
      e["verdict"] = "abstained";
      e["selected"] = "none";
      e["confidence"] = round3(none->confidence);
    } else {
      e["verdict"] = "rejected";
      e["reason"] = types::rejection_code_name(std::get<types::VerdictRejected>(*in.verdict).code);
    }
  }
  if (in.answer && in.answer->effect_probability && std::isfinite(*in.answer->effect_probability))
    e["effectProbability"] = round3(*in.answer->effect_probability);
  return e;
}

bj::object build_ravik_decision_outcome(std::string_view conv, std::string_view id, std::string_view outcome,
                                        const std::optional<std::string>& actual) {
  bj::object o{{"type", "decision_outcome"}, {"id", id}, {"conv", conv}, {"outcome", outcome},
               {"at", common::now_unix_millis()}};
  if (actual) o["actual"] = *actual;
  return o;
}

bj::object record_ravik_outcome(brain::Brain& brain, std::string_view conv, std::string_view id,
                                std::string_view outcome, const std::optional<std::string>& actual) {
  auto record = build_ravik_decision_outcome(conv, id, outcome, actual);
  push_ravik_decision_log(brain, record);
  return record;
}

void push_ravik_decision_log(brain::Brain& brain, bj::value value) {
  auto& ring = brain.state<DecisionRing>();
  std::lock_guard lock(ring.mutex);
  ring.values.push_back(std::move(value));
  while (ring.values.size() > kDecisionRingSize) ring.values.pop_front();
  ring.dirty = true;
}

bj::array ravik_decision_log_snapshot(brain::Brain& brain) {
  auto& ring = brain.state<DecisionRing>();
  std::lock_guard lock(ring.mutex);
  return bj::array(ring.values.begin(), ring.values.end());
}

void flush_ravik_decision_log(brain::Brain& brain) {
  auto& ring = brain.state<DecisionRing>();
  bj::array values;
  {
    std::lock_guard lock(ring.mutex);
    if (!ring.dirty) return;
    ring.dirty = false;
    values = bj::array(ring.values.begin(), ring.values.end());
  }
  store::write_local_store_value(brain.store(), "ravikDecisionLog", values);
}

void register_pending_ravik_decision(RavikTurnContext& context, std::string id, std::optional<std::string> expected) {
  context.register_pending(agent::PendingRavikDecision{std::move(id), std::move(expected)});
}

void settle_pending_ravik_decisions(brain::Brain& brain, RavikTurnContext& context,
                                    std::span<const providers::ToolCall> calls) {
  for (const auto& pending : context.take_pending()) {
    std::string outcome;
    std::optional<std::string> actual;
    if (calls.empty()) {
      outcome = "answered";
    } else if (!pending.expected) {
      outcome = "first_action";
      actual = calls.front().name;
    } else {
      const bool repeated = std::ranges::any_of(
          calls, [&](const auto& c) { return company::tool_call_signature(c.name, c.args) == *pending.expected; });
      outcome = repeated ? "repeated_same_call" : "other_action";
      if (!repeated) actual = calls.front().name;
    }
    chat::post_ui_message(brain, record_ravik_outcome(brain, context.conversation, pending.id, outcome, actual));
  }
}

void end_pending_ravik_decisions(brain::Brain& brain, RavikTurnContext& context) {
  for (const auto& pending : context.take_pending())
    chat::post_ui_message(brain, record_ravik_outcome(brain, context.conversation, pending.id, "ended"));
  flush_ravik_decision_log(brain);
}

boost::asio::awaitable<void> run_ravik_log_triage(std::shared_ptr<brain::Brain> brain,
                                                  std::shared_ptr<RavikTurnContext> context,
                                                  std::optional<std::string> events) {
  if (events && context->logs != RavikMode::off &&
      context->counts.decisions.fetch_add(1) < kDecisionsPerContext) {
    types::DecisionRequest request;
    request.subjects.push_back({"events", *events});
    types::DecisionQuestion q;
    q.id = "triage";
    q.purpose = types::QuestionPurpose::log;
    q.subject = "events";
    request.questions.push_back(std::move(q));
    request.employee = context->agent_identity;
    auto ask = request_ravik_decision(ravik_client(*brain).settings.triage_limit, *brain, context->policy_key, std::nullopt, request);
    const auto outcome = co_await std::move(ask);
    const auto evaluation = evaluate_ravik_decision(request, outcome, "triage");
    const auto chosen = selected_option(evaluation);
    const bool flagged =
        context->logs == RavikMode::assisted && chosen && (*chosen == "needs_review" || *chosen == "failure");
    DecisionEntryInput in;
    in.id = "dec-" + common::new_uuid_v4();
    in.purpose = "log";
    in.mode = context->logs;
    in.conv = context->conversation;
    in.turn = context->run_id;
    in.options = 4;
    in.outcome = &outcome;
    in.answer = evaluation.answer ? &*evaluation.answer : nullptr;
    in.verdict = evaluation.verdict;
    in.action = flagged ? "flagged" : "advice";
    company::post_ravik_event(*brain, build_ravik_decision_entry(in));
  }
  end_pending_ravik_decisions(*brain, *context);
}

void spawn_ravik_log_triage(std::shared_ptr<brain::Brain> brain, std::shared_ptr<RavikTurnContext> context,
                            std::optional<std::string> events) {
  auto ex = brain->runtime().executor();
  auto task = run_ravik_log_triage(std::move(brain), std::move(context), std::move(events));
  rt::spawn(ex, std::move(task), "decision log triage");
}

}  // namespace cvn::ravik
