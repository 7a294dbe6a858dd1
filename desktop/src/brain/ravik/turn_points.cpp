// Asio frees its coroutine frames with the matching aligned delete; GCC 12
// cannot see through that pairing once it inlines the allocator.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "brain/ravik/turn_points.hpp"

#include <algorithm>

#include <boost/asio/this_coro.hpp>

#include "brain/agent/adviser_points.hpp"
#include "brain/agent/run_registry.hpp"
#include "brain/agent/step_notes.hpp"
#include "brain/agent/tool_index.hpp"
#include "brain/brain.hpp"
#include "brain/chat/outgoing.hpp"
#include "brain/company/decision_helpers.hpp"
#include "brain/cloud/cloud_session.hpp"
#include "brain/ravik/decision_log.hpp"
#include "brain/ravik/route_advice.hpp"
#include "brain/settings/settings_store.hpp"
#include "common/ids.hpp"
#include "common/redact.hpp"
#include "common/text.hpp"
#include "rt/spawn.hpp"
#include "store/shortcuts.hpp"

namespace cvn::ravik {

namespace bj = boost::json;
using types::DecisionRequest;

std::span<const std::string_view> read_only_tool_names() { return agent::kSubAgentReadTools; }

namespace {

std::optional<rt::CancelToken> turn_cancel(brain::Brain& brain) { return agent::current_run_stop_signal(brain); }

struct AskedDecision {
  std::string id;
  std::string purpose;
  RavikMode mode = RavikMode::off;
  std::uint64_t options = 0;
  bj::object extra;
  std::string question;
};

// Judges the call for its question and hands the entry to the log.
RavikEvaluation log_decision(brain::Brain& brain, const RavikTurnContext& context, const AskedDecision& asked,
                             const DecisionRequest& request, const RavikDecideOutcome& outcome, std::string action,
                             std::optional<std::string> selected = std::nullopt) {
  auto evaluation = evaluate_ravik_decision(request, outcome, asked.question);
  DecisionEntryInput in;
  in.id = asked.id;
  in.purpose = asked.purpose;
  in.mode = asked.mode;
  in.conv = context.conversation;
  in.turn = context.run_id;
  in.extra = asked.extra;
  in.options = asked.options;
  in.outcome = &outcome;
  in.answer = evaluation.answer ? &*evaluation.answer : nullptr;
  in.verdict = evaluation.verdict;
  in.selected = std::move(selected);
  in.action = std::move(action);
  company::post_ravik_event(brain, build_ravik_decision_entry(in));
  return evaluation;
}

boost::asio::awaitable<void> shadow_first_tool_decision(std::shared_ptr<brain::Brain> brain,
                                                        std::shared_ptr<RavikTurnContext> context, AskedDecision asked,
                                                        DecisionRequest request, std::optional<rt::CancelToken> cancel) {
  // A stale token is renewed first when the cloud link can; the answer is not used here.
  if (is_session_token_stale(store::read_cloud_session(brain->store()), ravik_client(*brain).clock->wall_ms())) {
    auto renewing = cloud::get_cloud_link_token(*brain);
    (void)co_await std::move(renewing);
  }
  auto ask = request_ravik_decision(ravik_client(*brain).settings.turn_decision_limit, *brain, context->policy_key, cancel, request);
  const auto outcome = co_await std::move(ask);
  log_decision(*brain, *context, asked, request, outcome, "advice");
}

boost::asio::awaitable<void> shadow_observation_decision(std::shared_ptr<brain::Brain> brain,
                                                         std::shared_ptr<RavikTurnContext> context,
                                                         AskedDecision asked, DecisionRequest request,
                                                         std::optional<rt::CancelToken> cancel) {
  auto ask = request_ravik_decision(ravik_client(*brain).settings.turn_decision_limit, *brain, context->policy_key, cancel, request);
  const auto outcome = co_await std::move(ask);
  log_decision(*brain, *context, asked, request, outcome, "advice");
}

std::string_view action_name(const std::optional<agent::AdviserVerdict>& verdict) {
  if (!verdict) return "advice";
  return *verdict == agent::AdviserVerdict::retried ? "retried" : "noted";
}

}  // namespace

boost::asio::awaitable<std::optional<agent::PreparedCall>> decide_first_tool(brain::Brain& brain,
                                                                             std::shared_ptr<RavikTurnContext> context,
                                                                             std::string task,
                                                                             std::vector<bj::object> tools,
                                                                             std::size_t messages) {
  const auto mode = context ? context->tools : RavikMode::off;
  if (mode == RavikMode::off || common::trim_unicode(task, common::InvalidBytes::keep).empty()) co_return std::nullopt;
  std::vector<std::string> preparable(read_only_tool_names().begin(), read_only_tool_names().end());
  const auto index = agent::build_tool_index(tools, preparable);
  if (index.entries.empty() || (mode == RavikMode::assisted && index.preferred.empty())) co_return std::nullopt;
  if (context->counts.decisions.fetch_add(1) >= kDecisionsPerContext) co_return std::nullopt;

  DecisionRequest request;
  request.subjects.push_back({"task", common::redact_sensitive_text(task, 6000)});
  types::DecisionQuestion q;
  q.id = "first";
  q.purpose = types::QuestionPurpose::tool;
  q.subject = "task";
  for (const auto& e : index.entries) q.candidates.push_back({e.name, e.description});
  request.questions.push_back(std::move(q));
  request.employee = context->agent_identity;

  AskedDecision asked;
  asked.id = "dec-" + common::new_uuid_v4();
  asked.purpose = "tool";
  asked.mode = mode;
  asked.options = index.entries.size() + 1;
  asked.extra = bj::object{{"step", 0}};
  asked.question = "first";
  register_pending_ravik_decision(*context, asked.id, std::nullopt);

  if (mode == RavikMode::shadow) {
    auto ex = co_await boost::asio::this_coro::executor;
    auto task_op = shadow_first_tool_decision(brain.shared_from_this(), context, asked, std::move(request),
                                              turn_cancel(brain));
    rt::spawn(ex, std::move(task_op), "ravik first tool (shadow)");
    co_return std::nullopt;
  }
  auto ask = request_ravik_decision(ravik_client(brain).settings.turn_decision_limit, brain, context->policy_key, turn_cancel(brain), request);
  const auto outcome = co_await std::move(ask);
  const auto pre = evaluate_ravik_decision(request, outcome, "first");
  const auto prepared = find_listed_option(selected_option(pre), index.preferred);
  log_decision(brain, *context, asked, request, outcome, prepared ? "prepared" : "advice");
  if (!prepared) co_return std::nullopt;
  agent::PreparedCall call;
  call.tool = *prepared;
  call.args = bj::object{};
  call.decision = asked.id;
  call.messages_seen = messages;
  call.catalogue_seen = ravik_tool_catalogue_fingerprint(tools);
  co_return call;
}

boost::asio::awaitable<agent::AdviserReview> observe_tool_result(brain::Brain& brain,
                                                                 std::shared_ptr<RavikTurnContext> context,
                                                                 agent::ReviewRequest review) {
  agent::AdviserReview out;
  if (!context || context->observations == RavikMode::off) co_return out;
  const bool read_only = agent::is_read_only_tool(review.tool);
  DecisionRequest request;
  request.subjects.push_back({"result", review.evidence});
  types::DecisionQuestion q;
  q.id = "next";
  q.purpose = types::QuestionPurpose::observation;
  q.subject = "result";
  q.facts = types::DecisionFacts{read_only, review.retry_allowed,
                                 static_cast<std::uint8_t>(std::min<std::uint32_t>(review.consecutive, 255))};
  request.questions.push_back(std::move(q));
  request.employee = context->agent_identity;

  AskedDecision asked;
  asked.id = review.id;
  asked.purpose = "observation";
  asked.mode = context->observations;
  asked.options = 5;
  asked.extra = bj::object{{"step", review.step}, {"call", review.call_id}, {"tool", review.tool},
                           {"attempt", review.consecutive}};
  asked.question = "next";
  const auto expected = company::tool_call_signature(review.tool, review.args);

  if (context->observations == RavikMode::shadow) {
    register_pending_ravik_decision(*context, asked.id, expected);
    auto ex = co_await boost::asio::this_coro::executor;
    auto task_op = shadow_observation_decision(brain.shared_from_this(), context, asked, std::move(request),
                                               turn_cancel(brain));
    rt::spawn(ex, std::move(task_op), "ravik observation (shadow)");
    co_return out;
  }
  auto ask = request_ravik_decision(ravik_client(brain).settings.turn_decision_limit, brain, context->policy_key, turn_cancel(brain), request);
  const auto outcome = co_await std::move(ask);
  const auto evaluation = evaluate_ravik_decision(request, outcome, "next");
  out.next = selected_option(evaluation);
  if (evaluation.answer) out.effect_probability = evaluation.answer->effect_probability;
  out.decided = true;
  out.verdict = agent::choose_observation_action(out.next, out.effect_probability, read_only,
                                                 review.retry_allowed && review.tool != "wait", context->counts);
  log_decision(brain, *context, asked, request, outcome, std::string(action_name(out.verdict)));
  if (out.verdict != agent::AdviserVerdict::retried) register_pending_ravik_decision(*context, asked.id, expected);
  co_return out;
}

std::vector<types::DecisionSubject> build_task_subjects(std::span<const bj::object> tasks,
                                                        std::span<const std::size_t> indices, std::size_t limit) {
  auto text = [](const bj::object& o, std::string_view key) {
    const auto* v = o.if_contains(key);
    return v && v->is_string() ? std::string(v->get_string()) : std::string();
  };
  std::vector<types::DecisionSubject> out;
  for (const auto i : indices) {
    if (i >= tasks.size()) continue;
    const auto body = text(tasks[i], "title") + "\n" + text(tasks[i], "instructions");
    out.push_back({"t" + std::to_string(i + 1), common::redact_sensitive_text(body, std::min<std::size_t>(limit, 2000))});
  }
  return out;
}

boost::asio::awaitable<std::vector<std::optional<std::string>>> route_subtasks(brain::Brain& brain,
                                                                             std::string conversation,
                                                                             std::vector<std::string> tasks,
                                                                             std::vector<std::string> options,
                                                                             bool assisted) {
  std::vector<std::optional<std::string>> answers;
  if (tasks.empty() || options.empty()) co_return answers;
  const bj::value settings = brain::read_settings_document(brain.store());
  std::vector<bj::object> task_objects;
  std::vector<std::size_t> indices;
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    task_objects.push_back(bj::object{{"title", ""}, {"instructions", tasks[i]}});
    indices.push_back(i);
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& name : options) pairs.emplace_back(name, "");
  const auto listed = build_delegation_candidates(pairs, tasks.size());
  std::vector<std::string> ids;
  for (const auto& o : listed) ids.push_back(o.id);

  DecisionRequest request;
  request.subjects = build_task_subjects(task_objects, indices, 8000 / tasks.size());
  for (const auto& s : request.subjects) {
    types::DecisionQuestion q;
    q.id = "q" + s.id.substr(1);
    q.purpose = types::QuestionPurpose::agent;
    q.subject = s.id;
    for (const auto& o : listed) q.candidates.push_back({o.id, o.label});
    request.questions.push_back(std::move(q));
  }
  auto context = agent::build_ravik_turn_context(settings, conversation, "delegate-" + common::new_uuid_v4(), nullptr);
  if (!context) co_return answers;
  auto ask = request_ravik_decision(ravik_client(brain).settings.turn_decision_limit, brain, context->policy_key, turn_cancel(brain), request);
  const auto outcome = co_await std::move(ask);
  for (const auto& q : request.questions) {
    AskedDecision asked;
    asked.id = "dec-" + common::new_uuid_v4();
    asked.purpose = "agent";
    asked.mode = context->agents;
    asked.options = listed.size() + 1;
    asked.question = q.id;
    asked.extra = bj::object{{"subject", q.subject}};
    const auto evaluation = evaluate_ravik_decision(request, outcome, q.id);
    const auto pick = find_listed_option(selected_option(evaluation), ids);
    log_decision(brain, *context, asked, request, outcome, assisted && pick ? "routed" : "advice");
    answers.push_back(assisted ? pick : std::nullopt);
  }
  flush_ravik_decision_log(brain);
  co_return answers;
}

void fill_adviser_hooks(agent::AgentHooks& h) {
  h.adviser_first_advice = decide_first_tool;
  h.adviser_review = observe_tool_result;
  h.adviser_record_outcome = [](brain::Brain& b, const std::shared_ptr<RavikTurnContext>& context,
                                const std::string& decision, const std::string& outcome) {
    // A prepared tool that ran is settled; one that did not stays pending.
    if (outcome == "executed") context->drop_pending(decision);
    chat::post_ui_message(b, record_ravik_outcome(b, context->conversation, decision, outcome));
  };
  h.adviser_answer_outcome = [](brain::Brain& b, const std::shared_ptr<RavikTurnContext>& context,
                                const providers::ModelReply& reply) {
    settle_pending_ravik_decisions(b, *context, reply.reply_tool_calls);
  };
  h.adviser_close = [](brain::Brain& b, const std::shared_ptr<RavikTurnContext>& context,
                       std::optional<std::string> events) {
    spawn_ravik_log_triage(b.shared_from_this(), context, std::move(events));
  };
  h.adviser_route_subtasks = route_subtasks;
  h.adviser_route_model = ask_route_advice_for_turn;
}

}  // namespace cvn::ravik
