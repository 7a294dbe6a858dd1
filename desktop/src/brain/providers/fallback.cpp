#include "brain/providers/fallback.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <unordered_set>
#include <vector>

#include "brain/providers/messages.hpp"
#include "brain/providers/model_chain.hpp"
#include "brain/providers/provider_ids.hpp"
#include "brain/settings/loose_values.hpp"
#include "common/text.hpp"

namespace cvn::providers {
namespace asio = boost::asio;
namespace bj = boost::json;

namespace {

// Wraps `on_text` so that the call learns a piece of this attempt reached
// the caller. Empty stays empty: such an attempt does not stream.
TextCallback noting_sent_text(const TextCallback& on_text, const std::shared_ptr<std::atomic<bool>>& sent) {
  if (!on_text) return {};
  return [on_text, sent](std::string_view piece) {
    sent->store(true);
    on_text(piece);
  };
}

bool is_empty_answer(const ModelReply& reply) {
  return common::trim_unicode(reply.reply_text, common::InvalidBytes::replace).empty() &&
         reply.reply_tool_calls.empty() && reply.reply_tool_notes.empty();
}

// Auto-switch off: the chosen provider, its configured model first and then
// its fixed fallback models.
asio::awaitable<Outcome<ModelReply>> run_single_provider(const ModelCallEnv& env, const bj::value& settings,
                                                  const bj::array& conversation, const bj::array& tool_defs,
                                                  const std::string& system_prompt,
                                                  const std::string& memory_context, TextCallback on_text,
                                                  TextCallback on_thinking, rt::CancelToken stop) {
  const std::string provider = read_provider_id(settings);
  if (auto not_ready = check_provider_ready(settings, provider, env.programs)) co_return fail(*not_ready);
  const bj::array messages = copy_messages_for_call(conversation);

  if (provider == "cliagent") {
    const ModelTarget target{provider, resolve_provider_model(settings, provider)};
    co_return co_await try_model_target(env, target, settings, messages, tool_defs, system_prompt, memory_context,
                                        stop, false, false, std::move(on_text), std::move(on_thinking));
  }

  const auto models = fallback_models_for_provider(settings, provider);
  if (models.empty()) co_return fail(std::string(kNoModelAvailable));
  const std::string& first = models.front();
  const auto fallback_from = read_fallback_from(settings, provider);
  auto sent = std::make_shared<std::atomic<bool>>(false);
  const TextCallback attempt_text = noting_sent_text(on_text, sent);
  std::optional<std::string> remembered;

  for (std::size_t i = 0; i < models.size(); ++i) {
    const std::string& model = models[i];
    const bool mixed = provider == "gemini" && (model != first || (fallback_from && *fallback_from != model));
    const bool has_next = i + 1 < models.size();
    const ModelTarget target{provider, model};
    sent->store(false);
    auto outcome = co_await try_model_target(env, target, settings, messages, tool_defs, system_prompt,
                                             memory_context, stop, mixed, has_next, attempt_text, on_thinking);
    if (!outcome) {
      if (!sent->load() && has_next && outcome.is_failed() && should_try_next_model(outcome.failure())) {
        remembered = outcome.failure();
        continue;
      }
      co_return outcome;
    }
    set_served_by(*outcome, provider + "/" + model);
    if (model != first) {
      outcome->switched_to = model;
      outcome->switched_from = first;
      outcome->switch_reason = remembered.value_or(std::string());
    }
    co_return outcome;
  }
  co_return fail(std::string(kNoModelAvailable));  // not reached: the last model returns
}

asio::awaitable<Outcome<ModelReply>> call_with_fallback(ModelCallEnv env, bj::value settings, bj::array conversation,
                                                 bj::array tool_defs, std::string system_prompt,
                                                 std::string memory_context, TextCallback on_text,
                                                 TextCallback on_thinking, std::optional<rt::CancelToken> stop) {
  rt::CancelToken token = stop ? *stop : rt::CancelToken();
  if (read_auto_switch_enabled(settings)) {
    const bj::array messages = copy_messages_for_call(conversation);
    co_return co_await run_model_candidates(env, settings, messages, tool_defs, system_prompt, memory_context,
                                            std::move(on_text), std::move(on_thinking), token);
  }
  co_return co_await run_single_provider(env, settings, conversation, tool_defs, system_prompt, memory_context,
                                         std::move(on_text), std::move(on_thinking), token);
}

}  // namespace

void set_served_by(ModelReply& reply, const std::string& label) {
  reply.served_by = label;
  if (auto* o = reply.reply_message.if_object()) (*o)["servedBy"] = label;
}

asio::awaitable<Outcome<ModelReply>> stream_with_fallback(ModelCallEnv env, bj::value settings, bj::array conversation,
                                                   bj::array tool_defs, std::string system_prompt,
                                                   std::string memory_context, TextCallback on_text,
                                                   TextCallback on_thinking, std::optional<rt::CancelToken> stop) {
  co_return co_await call_with_fallback(std::move(env), std::move(settings), std::move(conversation),
                                        std::move(tool_defs), std::move(system_prompt), std::move(memory_context),
                                        std::move(on_text), std::move(on_thinking), std::move(stop));
}

asio::awaitable<Outcome<ModelReply>> complete_with_fallback(ModelCallEnv env, bj::value settings, bj::array conversation,
                                                     bj::array tool_defs, std::string system_prompt,
                                                     std::string memory_context,
                                                     std::optional<rt::CancelToken> stop) {
  co_return co_await call_with_fallback(std::move(env), std::move(settings), std::move(conversation),
                                        std::move(tool_defs), std::move(system_prompt), std::move(memory_context),
                                        TextCallback(), TextCallback(), std::move(stop));
}

asio::awaitable<Outcome<ModelReply>> run_model_candidates(const ModelCallEnv& env, const bj::value& settings,
                                                   const bj::array& conversation, const bj::array& tool_defs,
                                                   const std::string& system_prompt,
                                                   const std::string& memory_context, TextCallback on_text,
                                                   TextCallback on_thinking, rt::CancelToken stop) {
  const ModelTarget primary = resolve_model_target(settings);
  PlanInputs inputs;
  inputs.store = env.store;
  inputs.programs = &env.programs;
  inputs.cooldowns = &env.cooldown_table();
  inputs.now = env.mono_now();
  std::vector<ModelTarget> candidates = plan_model_candidates(inputs, settings, conversation, primary);

  // The settings' own target comes first, exactly once.
  if (auto it = std::find(candidates.begin(), candidates.end(), primary); it == candidates.end()) {
    candidates.insert(candidates.begin(), primary);
  } else if (it != candidates.begin()) {
    candidates.erase(it);
    candidates.insert(candidates.begin(), primary);
  }

  auto sent = std::make_shared<std::atomic<bool>>(false);
  const TextCallback attempt_text = noting_sent_text(on_text, sent);
  std::vector<CandidateFailure> failures;
  std::unordered_set<std::string> skipped_route_keys;
  const std::string gemini_model = resolve_provider_model(settings, "gemini");
  CooldownTable& cooldowns = env.cooldown_table();

  for (std::size_t n = 0; n < candidates.size(); ++n) {
    const ModelTarget& candidate = candidates[n];
    if (stop.is_cancelled()) co_return Cancelled{};
    const std::string key = route_key(candidate);
    if (skipped_route_keys.contains(key)) continue;

    const bj::value candidate_settings = apply_model_target(settings, candidate);
    const bool coding_assistant = candidate.provider == "cliagent";
    if (auto not_ready = check_provider_ready(candidate_settings, candidate.provider, env.programs)) {
      const auto kind = classify_provider_error(*not_ready, coding_assistant).value_or(ProviderFailure::error);
      skipped_route_keys.insert(key);
      failures.push_back({candidate, kind, *not_ready});
      continue;
    }

    bool has_next = false;
    for (std::size_t later = n + 1; later < candidates.size() && !has_next; ++later)
      has_next = !skipped_route_keys.contains(route_key(candidates[later]));

    const bj::array prepared = coding_assistant ? prepare_messages_for_coding_assistant(conversation)
                                                : prepare_messages_for_target(conversation, candidate);
    const bool mixed = candidate.provider == "gemini" && candidate.model != gemini_model;

    auto outcome = co_await try_model_target(env, candidate, candidate_settings, prepared, tool_defs, system_prompt,
                                             memory_context, stop, mixed, has_next, attempt_text, on_thinking);
    if (!outcome) {
      if (outcome.is_cancelled() || stop.is_cancelled()) co_return Cancelled{};
      const std::string& text = outcome.failure();
      const auto kind = classify_provider_error(text, coding_assistant).value_or(ProviderFailure::error);
      set_model_cooldown(candidate, kind, env.mono_now(), cooldowns);
      switch (kind) {
        case ProviderFailure::not_connected:
        case ProviderFailure::not_available:
        case ProviderFailure::usage_limit:
        case ProviderFailure::billing:
        case ProviderFailure::auth:
        case ProviderFailure::context:
        case ProviderFailure::network:
          skipped_route_keys.insert(key);
          break;
        default:
          break;
      }
      failures.push_back({candidate, kind, text});
    } else if (has_next && is_empty_answer(*outcome)) {
      set_model_cooldown(candidate, ProviderFailure::empty, env.mono_now(), cooldowns);
      failures.push_back({candidate, ProviderFailure::empty, provider_name_in_text(candidate) + " gave an empty reply."});
    } else {
      clear_model_cooldown(candidate, cooldowns);
      set_served_by(*outcome, target_label(candidate));
      if (n > 0 && !failures.empty()) {
        const ModelTarget& first = candidates.front();
        const CandidateFailure& last = failures.back();
        outcome->route_from = target_label(first);
        outcome->route_reason = std::string(failure_kind_name(last.kind));
        outcome->route_detail = common::collapse_whitespace(last.message, 300);
        if (candidate.provider == first.provider && !coding_assistant) {
          outcome->switched_to = candidate.model;
          outcome->switched_from = first.model;
          outcome->switch_reason = last.message;
        }
      }
      co_return outcome;
    }

    // The page drops what the failed attempt had shown.
    if (sent->exchange(false)) env.post(bj::object{{"type", "assistant_delta_cancel"}});
  }

  if (candidates.size() == 1 && !failures.empty()) co_return fail(failures.back().message);
  co_return fail(describe_no_model_available(failures));
}

}  // namespace cvn::providers
