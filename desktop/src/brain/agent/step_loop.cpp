// The steps of a turn: one model call each, its answer stored and
// announced, priced against the budgets, then its tool calls or the end.
#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "brain/agent/agent_model.hpp"
#include "brain/agent/budgets.hpp"
#include "brain/agent/loop_helpers.hpp"
#include "brain/agent/model_choice.hpp"
#include "brain/agent/run_registry.hpp"
#include "brain/agent/turn_messages.hpp"
#include "brain/agent/turn_state.hpp"
#include "brain/brain.hpp"
#include "brain/chat/conversations.hpp"
#include "brain/chat/failure_hints.hpp"
#include "brain/chat/notices.hpp"
#include "brain/chat/outgoing.hpp"
#include "brain/providers/fallback.hpp"
#include "brain/providers/provider_ids.hpp"
#include "common/outcome.hpp"
#include "store/shortcuts.hpp"

// Asio frees its coroutine frames with the matching aligned delete; GCC 12
// cannot see through that pairing once it inlines the allocator.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace cvn::agent {

namespace bj = boost::json;

namespace {

constexpr std::string_view kTaskBudgetReached =
    "Task budget reached (€{} of €{}). Stopped before the next step — raise the budget in Settings → Behavior to "
    "continue.";
constexpr std::string_view kFallbackNotice = "{} isn't available with your key{} — continuing on {} for this chat.";

std::string euros(double v) { return fmt::format("{:.2f}", v); }

void post(TurnState& turn, bj::object message) { chat::post_ui_message(*turn.brain, std::move(message)); }

void post_stopped(TurnState& turn) { chat::post_ui_info(*turn.brain, std::string(kStopped)); }

// One model call, streaming unless `stream` is false; the senders post the
// pieces and note the first one.
boost::asio::awaitable<Outcome<providers::ModelReply>> call_model(TurnState& turn, bool streaming) {
  auto env = turn.call_env();
  auto messages = compact_history_for_model(turn.messages);
  if (!streaming) {
    auto op = providers::complete_with_fallback(std::move(env), turn.settings, std::move(messages), turn.tools,
                                                turn.system_prompt, turn.context, turn.stop);
    co_return co_await std::move(op);
  }
  const auto first_piece = [&turn] {
    std::uint64_t expected = 0;
    turn.first_token_ms.compare_exchange_strong(expected, std::max<std::uint64_t>(turn.ms_since_step_start(), 1));
  };
  providers::TextCallback on_text = [&turn, first_piece](std::string_view piece) {
    first_piece();
    turn.text_streamed.store(true);
    post(turn, assistant_delta_message(piece));
  };
  providers::TextCallback on_thinking = [&turn, first_piece](std::string_view piece) {
    first_piece();
    turn.thinking_streamed.store(true);
    post(turn, thinking_delta_message(piece));
  };
  auto op = providers::stream_with_fallback(std::move(env), turn.settings, std::move(messages), turn.tools,
                                            turn.system_prompt, turn.context, std::move(on_text),
                                            std::move(on_thinking), turn.stop);
  co_return co_await std::move(op);
}

bool stop_requested(TurnState& turn) {
  return current_run_stop_requested(*turn.brain) || turn.stop.is_cancelled();
}

// After a failed call: withdraws what streamed and says why the turn ends;
// one plain retry where no fallback machinery is active. The answer of that
// retry, when it succeeds.
boost::asio::awaitable<std::optional<providers::ModelReply>> handle_failed_call(
    TurnState& turn, Outcome<providers::ModelReply> failed) {
  if (turn.text_streamed.exchange(false)) post(turn, assistant_delta_cancel_message());
  if (turn.thinking_streamed.exchange(false)) post(turn, thinking_done_message());
  const auto error_of = [](const Outcome<providers::ModelReply>& o) -> std::optional<std::string> {
    if (o.is_failed()) {
      auto text = o.failure();
      if (!text.empty()) return text;
    }
    return std::nullopt;
  };
  auto error = error_of(failed);
  if (stop_requested(turn) || !error) {
    post_stopped(turn);
    co_return std::nullopt;
  }
  if (!turn.auto_switch && !turn.request.from_command) {
    auto retry = co_await call_model(turn, false);
    if (retry.has_value()) co_return std::move(retry).value();
    auto again = error_of(retry);
    if (stop_requested(turn) || !again) post_stopped(turn);
    else chat::post_ui_error(*turn.brain, *again);
    co_return std::nullopt;
  }
  chat::post_ui_error(*turn.brain, *error);
  co_return std::nullopt;
}

// The answer's cost against the run's and the agent's budgets.
void price_answer(TurnState& turn, const providers::ModelReply& reply) {
  if (!turn.prices) return;
  if (turn.auto_switch) {
    const auto served = reply.served_by ? providers::parse_model_target(*reply.served_by) : std::nullopt;
    if (!served || served->provider != "cloud") return;
  }
  const auto model = reply.provider_model.value_or(providers::resolve_model_target(turn.settings).model);
  const auto* usage = reply.reply_usage ? &*reply.reply_usage : nullptr;
  const auto price = metered_call_price(model, usage, &*turn.prices);
  if (!price.priced) return;
  turn.spent = add_run_spend(*turn.brain, price.euros);
  post(turn, budget_message(turn.spent, turn.budget, turn.metered, turn.conversation_id));
  if (turn.agent && turn.agent->daily_budget_euro) {
    const double total = add_agent_spend(turn.brain->store(), turn.agent->key, price.euros, today_date_text());
    if (*turn.agent->daily_budget_euro <= total) turn.daily_exhausted = true;
  }
}

// Auto-switch followed the call to another model: the rest of the turn uses it.
void follow_model_switch(TurnState& turn, const providers::ModelReply& reply) {
  if (!reply.served_by) return;
  const auto served = providers::parse_model_target(*reply.served_by);
  if (!served || *served == providers::resolve_model_target(turn.settings)) return;
  turn.switches += 1;
  follow_served_model(turn.settings, turn.chain, *reply.served_by);
  const auto from = reply.route_from.value_or("");
  const auto to = providers::target_label(*served);
  const auto reason = reply.route_reason.value_or("");
  post(turn, model_switch_message(from, to, reason, reply.route_detail.value_or(""),
                                  provider_failure_wording(from, reason, to), turn.conversation_id));
  turn.too_many_switches = turn.chain_length * 2 < turn.switches;
}

// A fallback inside the provider: later steps ask the model that answered.
void follow_provider_fallback(TurnState& turn, const providers::ModelReply& reply) {
  if (!reply.switched_to || turn.fallback_notice_shown) return;
  turn.fallback_notice_shown = true;
  auto* o = turn.settings.if_object();
  if (o) {
    const auto selected = providers::resolve_provider_model(turn.settings, turn.provider);
    for (auto key : {"fallbackFrom", "models"}) {
      auto& member = (*o)[key];
      if (!member.is_object()) member = bj::object();
    }
    (*o)["fallbackFrom"].get_object()[turn.provider] = selected;
    (*o)["models"].get_object()[turn.provider] = *reply.switched_to;
  }
  const auto failed = reply.switched_from.value_or("");
  chat::post_ui_info(*turn.brain,
                     fmt::format(fmt::runtime(kFallbackNotice), failed.empty() ? "your selected model" : failed,
                                 fallback_reason_phrase(reply.switch_reason.value_or("")), *reply.switched_to),
                     "warn", "open-settings");
}

void store_answer(TurnState& turn, const providers::ModelReply& reply, const AnswerTiming& timing) {
  AnswerExtras extras;
  extras.agent = turn.agent_label();
  if (turn.auto_switch) {
    extras.route_class = turn.route_class;
    if (reply.route_from && reply.served_by)
      extras.switched = ModelSwitch{*reply.route_from, *reply.served_by, reply.route_reason.value_or("")};
    extras.tool_notes = reply.reply_tool_notes;
  }
  extras.timing = timing;
  bj::object assistant = reply.reply_message.is_object() ? reply.reply_message.get_object() : bj::object();
  turn.append_message(answer_record(std::move(assistant), extras));
}

// The model answered without tool calls: the end, or a check before it.
bool finish_or_check(TurnState& turn, const providers::ModelReply& reply) {
  auto& brain = *turn.brain;
  const auto changes = current_run_tool_calls(brain);
  const auto limit = static_cast<std::uint32_t>(std::min<std::int64_t>(turn.step_limit, UINT32_MAX));
  const bool check = !turn.request.from_command && !stop_requested(turn) &&
                     finish_check_due(turn.settings, changes, turn.tool_calls_at_check, turn.finish_checks,
                                      turn.step_index, limit);
  if (!check) {
    if (std::ranges::all_of(reply.reply_text, [](unsigned char c) { return std::isspace(c); }))
      chat::post_ui_info(brain, empty_reply_warning(reply.served_by), "warn");
    post(turn, done_message());
    return false;
  }
  turn.finish_checks += 1;
  turn.tool_calls_at_check = changes;
  const auto plan = store::read_local_store_value(brain.store(), chat::conversation_plan_key(turn.conversation_id));
  turn.append_message(check_record(check_before_done_note(plan)));
  post(turn, check_message());
  return true;
}

// One step; true when the loop goes on.
boost::asio::awaitable<std::optional<TurnEnd>> run_step(TurnState& turn) {
  auto& brain = *turn.brain;
  if (stop_requested(turn)) {
    post_stopped(turn);
    co_return TurnEnd::stopped;
  }
  turn.spent = std::max(turn.spent, current_run_spend(brain));
  if (turn.budget > 0 && turn.budget <= turn.spent) {
    chat::post_ui_info(brain, fmt::format(fmt::runtime(kTaskBudgetReached), euros(turn.spent), euros(turn.budget)),
                       "warn");
    co_return TurnEnd::limit;
  }
  if (turn.daily_exhausted) {
    const auto today = turn.agent ? agent_spend_today(brain.store(), turn.agent->key, today_date_text()) : 0.0;
    const auto daily = turn.agent ? turn.agent->daily_budget_euro.value_or(0) : 0.0;
    chat::post_ui_info(brain,
                       fmt::format(fmt::runtime(kDailyBudgetSpent), turn.agent_label_or_empty(), euros(today),
                                   euros(daily)),
                       "warn");
    co_return TurnEnd::limit;
  }

  turn.step_start = (turn.call.clock ? *turn.call.clock : rt::system_clock()).mono_now();
  turn.first_token_ms.store(0);
  turn.text_streamed.store(false);
  turn.thinking_streamed.store(false);
  const auto* stream = turn.settings.is_object() ? turn.settings.get_object().if_contains("stream") : nullptr;
  const bool streaming = !(stream && stream->is_bool() && !stream->get_bool());

  auto outcome = co_await call_model(turn, streaming);
  std::optional<providers::ModelReply> answer;
  bool from_stream = streaming;
  if (outcome.has_value()) {
    answer = std::move(outcome).value();
  } else {
    auto failed_op = handle_failed_call(turn, std::move(outcome));
    answer = co_await std::move(failed_op);
    if (!answer) co_return stop_requested(turn) ? TurnEnd::stopped : TurnEnd::failed;
    from_stream = false;
  }
  auto& reply = *answer;

  AnswerTiming timing;
  timing.model_ms = turn.ms_since_step_start();
  if (const auto first = turn.first_token_ms.load(); first != 0) timing.first_ms = first;
  timing.models = models_tried(turn.chain, reply.served_by, reply.switched_to.has_value());
  if (from_stream) post(turn, thinking_done_message());
  price_answer(turn, reply);
  if (stop_requested(turn)) {
    post_stopped(turn);
    co_return TurnEnd::stopped;
  }
  if (turn.auto_switch) follow_model_switch(turn, reply);
  else follow_provider_fallback(turn, reply);
  store_answer(turn, reply, timing);
  if (turn.decisions) agent_hooks(brain)->adviser_answer_outcome(brain, turn.decisions, reply);

  const auto label = turn.agent_label_or_empty();
  if (turn.text_streamed.load()) post(turn, assistant_done_message(reply.reply_text, label));
  else if (!reply.reply_text.empty()) post(turn, assistant_message(reply.reply_text, label));

  if (!reply.reply_tool_calls.empty()) {
    auto batch = run_tool_batch(turn, std::move(reply.reply_tool_calls));
    const bool goes_on = co_await std::move(batch);
    if (!goes_on) co_return stop_requested(turn) ? TurnEnd::stopped : TurnEnd::limit;
    co_return std::nullopt;
  }
  if (!finish_or_check(turn, reply)) co_return TurnEnd::finished;
  co_return std::nullopt;
}

}  // namespace

boost::asio::awaitable<TurnEnd> run_turn_steps(TurnState& turn) {
  for (turn.step_index = 0; static_cast<std::int64_t>(turn.step_index) < turn.step_limit; ++turn.step_index) {
    auto end = co_await run_step(turn);
    if (end) co_return *end;
  }
  co_return TurnEnd::limit;
}

}  // namespace cvn::agent
