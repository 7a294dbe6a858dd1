#include "brain/agent/sub_agent.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "brain/agent/adviser_points.hpp"
#include "brain/agent/agent_hooks.hpp"
#include "brain/agent/agent_model.hpp"
#include "brain/agent/browser_waits.hpp"
#include "brain/agent/budgets.hpp"
#include "brain/agent/cost_ledger.hpp"
#include "brain/agent/delegation.hpp"
#include "brain/agent/fresh_read.hpp"
#include "brain/agent/loop_helpers.hpp"
#include "brain/agent/model_choice.hpp"
#include "brain/agent/run_context.hpp"
#include "brain/agent/run_registry.hpp"
#include "brain/agent/step_notes.hpp"
#include "brain/agent/turn_state.hpp"
#include "brain/brain.hpp"
#include "brain/chat/outgoing.hpp"
#include "brain/prompts/system_prompt.hpp"
#include "brain/providers/fallback.hpp"
#include "brain/providers/list_filters.hpp"
#include "brain/providers/model_chain.hpp"
#include "brain/providers/model_chain_task_profile.hpp"
#include "brain/providers/provider_config.hpp"
#include "brain/providers/provider_ids.hpp"
#include "brain/settings/permission_rules.hpp"
#include "common/ids.hpp"
#include "common/json.hpp"
#include "common/outcome.hpp"
#include "common/text.hpp"
#include "rt/time.hpp"
#include "store/shortcuts.hpp"

// Asio frees its coroutine frames with the matching aligned delete; GCC 12
// cannot see through that pairing once it inlines the allocator.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace cvn::agent {

namespace bj = boost::json;

namespace {

constexpr std::string_view kDepthOneRole =
    "\n\nYou are a focused sub-agent working on ONE delegated subtask. You may delegate one further level of "
    "sub-agents for a distinct sub-part; a sub-agent of yours cannot delegate again. You share the single active "
    "browser tab with the main agent. Do the subtask, then report a concise result for the main agent to use.";
constexpr std::string_view kDeepRole =
    "\n\nYou are a focused sub-agent working on ONE delegated subtask. You cannot spawn further sub-agents, and you "
    "share the single active browser tab with the main agent. Do the subtask, then report a concise result for the "
    "main agent to use.";
constexpr std::string_view kForcedFinalPrompt =
    "\n\nSTEP LIMIT REACHED. Do not call any tools — none will run. Using only what you have already observed "
    "above, reply now with your final answer in the format your instructions require (your report, or the JSON "
    "object you were asked for). Say plainly what is done, what is not, and where the evidence is. Anything you did "
    "not verify counts as not verified.";
constexpr std::string_view kDailyRefusal =
    "Not run: this agent has spent its daily budget — €{} of €{}. Raise it in Settings → Agents or wait for "
    "tomorrow.";
constexpr std::string_view kSpendingLimit = "Stopped at this run's spending limit of €{} before finishing.";
constexpr std::string_view kDailySpent = "Stopped: this agent has spent its daily budget.";
constexpr std::string_view kWaitsForPerson =
    "Not run: an earlier call of this step ended the turn, which now waits for the person.";

std::string euros(double v) { return fmt::format("{:.2f}", v); }

const bj::value* member(const bj::value& v, std::string_view key) {
  const auto* o = v.if_object();
  return o ? o->if_contains(key) : nullptr;
}

std::optional<std::int64_t> whole_number(const bj::value* v) {
  if (!v) return std::nullopt;
  if (v->is_int64()) return v->get_int64();
  if (v->is_uint64()) return static_cast<std::int64_t>(std::min<std::uint64_t>(v->get_uint64(), INT64_MAX));
  if (v->is_double()) {
    const double d = v->get_double();
    if (std::isfinite(d) && std::trunc(d) == d && std::abs(d) < 9e15) return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

void erase_key(bj::value& v, std::string_view key) {
  if (auto* o = v.if_object()) o->erase(key);
}

std::string text_or_empty(const bj::value* v) { return v && v->is_string() ? std::string(v->get_string()) : ""; }

// A Tamsel run reference: a non-empty object or a non-blank text.
bool reads_as_run_ref(const bj::value* v) {
  if (!v) return false;
  if (const auto* o = v->if_object()) return !o->empty();
  if (const auto* s = v->if_string()) return !common::trim_unicode(*s, common::InvalidBytes::keep).empty();
  return false;
}

std::uint64_t wall_ms(const rt::Clock& clock) { return static_cast<std::uint64_t>(std::max<std::int64_t>(clock.wall_ms(), 0)); }

void add_trail(std::vector<std::string>& trail, std::string line) {
  trail.push_back(std::move(line));
  if (trail.size() > kTrailLines) trail.erase(trail.begin(), trail.end() - static_cast<std::ptrdiff_t>(kTrailLines));
}

std::string trail_line(std::string_view name, std::string_view text) {
  return fmt::format("{}: {}", name, common::collapse_whitespace(text, kTrailLineChars));
}

// Everything one run owns while it steps.
struct SubRun {
  SubAgentRequest request;
  brain::Brain& brain;
  std::shared_ptr<const AgentHooks> hooks;
  const rt::Clock& clock;
  bj::value settings;
  bool agent_model_applied = false;
  bool auto_switch = false;
  std::uint32_t depth = 1;
  std::vector<brain::PermissionRule> rules;
  bj::array tools;
  std::uint32_t step_limit = kSubAgentDefaultSteps;
  std::string system_prompt;
  bj::array messages;
  std::size_t own_from = 0;
  std::string final_text;
  std::string note;
  std::string stop_text;
  std::optional<std::string> stop_reason;
  std::vector<std::string> trail;
  RepeatCounter repeats;
  bool stopped_at_limit = false;
  bool daily_spent = false;
  bool waits_for_person = false;
  bool forced_final = false;
  std::uint32_t steps = 0;
  std::optional<double> spending_limit;
  ModelCallLedger ledger;
  std::vector<providers::ModelTarget> route;
  std::shared_ptr<RavikTurnContext> decisions;
  AdviserCounts adviser_counts;
  bool tamsel_run = false;
  rt::CancelToken stop;

  SubRun(SubAgentRequest r, const rt::Clock& c)
      : request(std::move(r)), brain(*request.brain), hooks(agent_hooks(brain)), clock(c) {}

  const brain::AgentDefinition* agent() const { return request.agent ? &*request.agent : nullptr; }
  bool stop_requested() const { return current_run_stop_requested(brain) || stop.is_cancelled(); }
  double cost_so_far() const { return priced_euros(ledger); }
  AdviserRun adviser_run() {
    return AdviserRun{brain, decisions, decisions ? decisions->counts : adviser_counts, agent(), settings};
  }
};

// Auto-switch picks the model for the subtask as a turn does, without
// pictures, history or a last-served model.
boost::asio::awaitable<void> choose_sub_agent_model(SubRun& run) {
  const auto env = turn_call_env(run.request.brain, run.request.call);
  const auto flags = providers::classify_task_text(run.request.subtask, 0, 0);
  const auto access = providers::read_provider_access(&run.brain.store(), run.settings, false, env.programs);
  const auto chain = providers::build_model_chain(run.settings, access, false);
  const auto current = providers::resolve_model_target(run.settings);
  const auto ranked =
      providers::rank_model_chain(chain, flags, std::nullopt, current, env.mono_now(), env.cooldown_table());
  RouteQuestion question;
  question.task = run.request.subtask;
  question.settings = run.settings;
  question.chain = ranked;
  question.long_context = flags.long_input;
  question.explicit_choice = run.agent_model_applied;
  auto advice_op = run.hooks->adviser_route_model(run.brain, std::move(question));
  auto advised = co_await std::move(advice_op);
  ModelTarget chosen = current;
  if (advised) chosen = *advised;
  else if (!run.agent_model_applied)
    chosen = pick_model(ranked, current, auto_switch_pinned(run.settings), env.mono_now(), env.cooldown_table());
  run.settings = providers::apply_model_target(run.settings, chosen);
  run.route = route_from(chosen, ranked, false);
  set_task_route(run.settings, run.route);
}

// Steps 1 to 5: the settings copy, the depth, the rules, the tools and the prompt.
boost::asio::awaitable<void> set_up_sub_agent(SubRun& run) {
  const auto* agent = run.agent();
  run.settings = run.request.parent_settings.is_object() ? run.request.parent_settings : bj::value(bj::object());
  if (agent) {
    auto [applied, changed] = apply_agent_model(run.settings, *agent);
    run.settings = std::move(applied);
    run.agent_model_applied = changed;
    auto& o = run.settings.as_object();
    if (agent->temperature && std::isfinite(*agent->temperature)) o["temperature"] = *agent->temperature;
    if (agent->top_p && std::isfinite(*agent->top_p)) o["topP"] = *agent->top_p;
  }
  run.auto_switch = providers::read_auto_switch_enabled(run.settings);
  for (auto key : {"_route", "_routePurpose", "_cacheKey"}) erase_key(run.settings, key);
  if (run.auto_switch) {
    auto choice = choose_sub_agent_model(run);
    co_await std::move(choice);
  }

  // A nested sub-agent is never part of a Tamsel run.
  const auto parent_depth = whole_number(member(run.settings, "_subDepth"));
  if (parent_depth && *parent_depth > 0) erase_key(run.settings, "_tamselRun");
  else run.tamsel_run = reads_as_run_ref(member(run.settings, "_tamselRun"));
  run.depth = sub_agent_depth(run.settings);
  auto& o = run.settings.as_object();
  o["_subDepth"] = run.depth;
  o["_cacheKey"] = "sub-" + common::new_uuid_v4();

  run.rules = brain::default_permission_rules(text_or_empty(member(run.settings, "permissionMode")));
  if (agent) {
    run.rules.insert(run.rules.end(), agent->permission.begin(), agent->permission.end());
  } else if (const auto* p = member(run.request.permission_source, "permission")) {
    auto parsed = brain::parse_permission_rules(*p);
    run.rules.insert(run.rules.end(), parsed.begin(), parsed.end());
  }

  std::vector<bj::object> tools = run.hooks->collect_agent_tools(run.brain, run.settings);
  const bool employee = agent && agent->cloud_id.has_value();
  if (run.tamsel_run || employee) drop_owner_and_ide_tools(tools);
  bj::array offered;
  for (auto& t : tools) offered.push_back(std::move(t));
  offered = providers::filter_sub_agent_tools(std::move(offered), run.depth, run.rules, {});

  const auto provider = providers::read_provider_id(run.settings);
  std::string plugin_note;
  if (is_hosted_provider(provider)) {
    const auto run_id = current_run_id().value_or("");
    auto slate = plugin_slate_for_turn(run.brain, "sub:" + run_id, run.request.subtask);
    if (slate.tool) offered.push_back(std::move(*slate.tool));
    if (slate.prompt) plugin_note = *slate.prompt;
    auto site_op = run.hooks->load_site_tools(run.brain, run.settings);
    auto site_tools = co_await std::move(site_op);
    for (auto& t : site_tools) offered.push_back(std::move(t));
  }
  run.tools = std::move(offered);

  run.step_limit = sub_agent_step_limit(run.settings, agent);
  std::vector<bj::object> tool_objects;
  for (const auto& t : run.tools)
    if (t.is_object()) tool_objects.push_back(t.get_object());
  const auto prompt_settings = with_planning_off(run.settings, tool_objects);
  run.system_prompt = prompts::system_prompt_for_turn(run.brain, prompt_settings) +
                      sub_agent_prompt_tail(run.depth, run.step_limit, agent);
  if (!plugin_note.empty()) run.system_prompt += "\n\n" + plugin_note;

  run.messages = run.request.seed_messages;
  run.messages.push_back(bj::object{{"role", "user"}, {"text", run.request.subtask}});
  run.own_from = run.messages.size();
}

// The answer's cost in the ledger and against the run's and agent's spend;
// the euros it added.
double charge_answer(SubRun& run, const providers::ModelReply& reply, std::uint64_t started, bool daily_mark) {
  const double before = run.cost_so_far();
  const auto provider = providers::read_provider_id(run.settings);
  const auto model = providers::resolve_provider_model(run.settings, provider);
  const auto pricing = read_pricing_settings(run.settings);
  const auto cloud = run.request.cloud_prices ? &*run.request.cloud_prices : nullptr;
  const auto priced = subagent_call_cost(reply, provider, model, run.settings, pricing, PricingSettings{}, cloud);
  record_model_call_cost(run.ledger, priced, started, wall_ms(run.clock));
  const double added = run.cost_so_far() - before;
  if (added > 0) {
    add_run_spend(run.brain, added);
    const auto* agent = run.agent();
    if (agent && agent->daily_budget_euro) {
      const double total = add_agent_spend(run.brain.store(), agent->key, added, today_date_text());
      if (daily_mark && *agent->daily_budget_euro <= total) run.daily_spent = true;
    }
  }
  return added;
}

void follow_switches(SubRun& run, const providers::ModelReply& reply) {
  if (run.auto_switch) {
    if (!reply.served_by) return;
    const auto served = providers::parse_model_target(*reply.served_by);
    if (!served || *served == providers::resolve_model_target(run.settings)) return;
    const auto from = reply.route_from.value_or("");
    const auto reason = reply.route_reason.value_or("");
    const auto to = providers::target_label(*served);
    const auto wording = provider_failure_wording(from, reason, *reply.served_by);
    if (run.note.empty()) run.note = fmt::format("\n(Note: {})", wording);
    follow_served_model(run.settings, run.route, *reply.served_by);
    bj::object m{{"type", "model_switch"}, {"from", from},  {"to", to},
                 {"reason", reason},       {"detail", reply.route_detail.value_or("")},
                 {"text", wording}};
    if (run.request.agent) m["agent"] = run.request.agent->name;
    chat::post_ui_message(run.brain, std::move(m));
    return;
  }
  if (!reply.switched_to || !run.note.empty()) return;
  const auto requested = reply.switched_from.value_or("the configured model");
  run.note = fmt::format("\n(Note: {} wasn't available — this subtask ran on {}.)", requested, *reply.switched_to);
  const auto named = run.request.agent ? fmt::format(" \"{}\"", run.request.agent->name) : std::string();
  bj::object info{{"type", "info"},
                  {"level", "warn"},
                  {"text", fmt::format("Sub-agent{}: {} isn't available — continuing on {}.", named, requested,
                                       *reply.switched_to)}};
  if (run.request.agent) info["agent"] = run.request.agent->name;
  chat::post_ui_message(run.brain, std::move(info));
  if (run.agent_model_applied) {
    const auto provider = providers::read_provider_id(run.settings);
    auto& o = run.settings.as_object();
    o["provider"] = provider;
    auto& models = o["models"];
    if (!models.is_object()) models = bj::object();
    models.get_object()[provider] = *reply.switched_to;
  }
}

bj::object result_object(const ToolCallResult& r) {
  bj::object o{{"id", r.id}, {"name", r.name}, {"content", r.content}};
  if (r.image) o["image"] = *r.image;
  return o;
}

// The calls of one answer, then their results as the next message.
boost::asio::awaitable<void> run_sub_agent_calls(SubRun& run, std::vector<providers::ToolCall> calls,
                                                 std::uint32_t step) {
  if (step + 1 == run.step_limit) run.stopped_at_limit = true;
  bj::array results;
  const auto& settings_object = run.settings.as_object();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const auto& call = calls[i];
    ToolCallResult result;
    if (run.stop_requested()) {
      result = ToolCallResult{call.id, call.name, std::string(kStoppedByUser), std::nullopt};
    } else if (run.waits_for_person) {
      result = ToolCallResult{call.id, call.name, std::string(kWaitsForPerson), std::nullopt};
    } else {
      auto op = run.hooks->execute_tool_call(run.brain, call, run.settings);
      result = co_await std::move(op);
    }
    add_trail(run.trail, trail_line(call.name, result.content));
    const auto repeat = record_repeat_call(run.repeats, call.name, call.args, false);
    if (run.decisions) {
      ReviewedCall reviewed{call, step + 1, repeat.pair.consecutive, false};
      auto review_op = review_failed_call(run.adviser_run(), run.repeats, std::move(reviewed), std::move(result));
      result = co_await std::move(review_op);
    }
    result.content = prepend_note(result.content, repeat.note);
    results.push_back(result_object(result));
    if (!run.waits_for_person && orrin_turn_waits_for_person(run.brain, settings_object)) run.waits_for_person = true;
    if (more_calls_after_page_action(call.name, i, calls.size()) && !run.waits_for_person) {
      auto pause = humanized_pause(run.brain, run.settings);
      co_await std::move(pause);
    }
  }
  if (run.waits_for_person) {
    run.final_text.clear();
    run.stopped_at_limit = false;
    co_return;
  }
  std::vector<StepToolCall> step_calls;
  for (const auto& c : calls) step_calls.push_back({c.name, c.args});
  std::optional<std::string> agent_key;
  if (run.request.agent) agent_key = run.request.agent->key;
  auto fresh_op = read_page_after_actions(run.brain, std::move(agent_key), std::move(step_calls), results);
  co_await std::move(fresh_op);
  drop_older_pictures(results);
  if (run.step_limit > 1 && step + 2 == run.step_limit && !results.empty() && results[0].is_object())
    prepend_content(results[0].get_object(), kLastStepNote, true);
  run.messages.push_back(bj::object{{"role", "tool"}, {"results", std::move(results)}});
  if (auto message = take_errand_message(run.brain, settings_object, wall_ms(run.clock)))
    run.messages.push_back(bj::object{{"role", "user"}, {"text", *message}});
}

boost::asio::awaitable<Outcome<providers::ModelReply>> call_sub_agent_model(SubRun& run, bj::value settings,
                                                                              std::string system_prompt) {
  auto env = turn_call_env(run.request.brain, run.request.call);
  auto messages = compact_history_for_model(run.messages);
  auto op = providers::complete_with_fallback(std::move(env), std::move(settings), std::move(messages), run.tools,
                                              std::move(system_prompt), std::string(), run.stop);
  co_return co_await std::move(op);
}

// One step; false when the loop ends.
boost::asio::awaitable<bool> run_sub_agent_step(SubRun& run, std::uint32_t step) {
  if (run.spending_limit && *run.spending_limit <= run.cost_so_far()) {
    const auto sentence = fmt::format(fmt::runtime(kSpendingLimit), euros(*run.spending_limit));
    run.stop_text = "\n(" + sentence + ")";
    run.stop_reason = sentence;
    run.stopped_at_limit = true;
    co_return false;
  }
  std::vector<ModelCallCost> calls(run.ledger.calls.begin(), run.ledger.calls.end());
  if (auto pause = orrin_token_cap_text(run.settings.as_object(), calls)) {
    run.stop_text = "\n(" + *pause + ")";
    run.stop_reason = *pause;
    run.stopped_at_limit = true;
    co_return false;
  }
  if (run.daily_spent) {
    run.stop_text = fmt::format("\n({})", kDailySpent);
    run.stop_reason = std::string(kDailySpent);
    run.stopped_at_limit = true;
    co_return false;
  }
  if (step == 0 && run.request.seed_messages.empty() && run.decisions && run.tamsel_run &&
      tamsel_run_of_current_task(run.brain, run.settings) && providers::read_provider_id(run.settings) != "cliagent" &&
      run.decisions->tools == RavikMode::assisted && store::read_cloud_session(run.brain.store())) {
    std::vector<bj::object> screen_tools;
    for (const auto& t : run.tools) {
      const auto* o = t.if_object();
      const auto name = o ? text_or_empty(o->if_contains("name")) : std::string();
      if (is_browser_tool(name) || is_desktop_tool(name)) screen_tools.push_back(*o);
    }
    if (!screen_tools.empty()) {
      auto first_op = run_adviser_first_step(run.adviser_run(), run.request.subtask, std::move(screen_tools),
                                             run.messages.size());
      auto added = co_await std::move(first_op);
      if (added && added->size() == 2) {
        const auto& result = added->at(1).at("results").at(0).as_object();
        const auto name = text_or_empty(result.if_contains("name"));
        add_trail(run.trail, fmt::format("{} (Ravik first observation): {}", name,
                                         common::collapse_whitespace(result_content_text(result), kTrailLineChars)));
        const auto& call = added->at(0).at("toolCalls").at(0);
        record_repeat_call(run.repeats, name, call.at("args"), false, true);
        for (auto& m : *added) run.messages.push_back(std::move(m));
      }
    }
  }

  if (run.stop_requested()) co_return false;
  const auto started = wall_ms(run.clock);
  auto call_op = call_sub_agent_model(run, run.settings, run.system_prompt);
  auto outcome = co_await std::move(call_op);
  if (!outcome.has_value()) {
    const bool stopped = run.stop_requested();
    record_failed_or_stopped_call(run.ledger, stopped, started, wall_ms(run.clock));
    const auto error = outcome.is_failed() ? outcome.failure() : std::string();
    if (!error.empty() && !stopped) {
      run.final_text = fmt::format("(Sub-agent error: {})", error);
      run.stop_reason = error;
    }
    co_return false;
  }
  auto reply = std::move(outcome).value();
  run.steps = step + 1;
  charge_answer(run, reply, started, true);
  follow_switches(run, reply);
  run.messages.push_back(reply.reply_message.is_object() ? reply.reply_message : bj::value(bj::object()));
  if (!reply.reply_text.empty()) run.final_text = reply.reply_text;
  for (const auto& n : reply.reply_tool_notes) add_trail(run.trail, n);
  if (run.decisions) run.hooks->adviser_answer_outcome(run.brain, run.decisions, reply);
  if (reply.reply_tool_calls.empty()) co_return false;
  auto calls_op = run_sub_agent_calls(run, std::move(reply.reply_tool_calls), step);
  co_await std::move(calls_op);
  co_return !run.waits_for_person;
}

// The extra answer-only call after the last step ended with tool calls.
boost::asio::awaitable<void> force_final_answer(SubRun& run) {
  const auto started = wall_ms(run.clock);
  auto op = call_sub_agent_model(run, with_tool_choice_none(run.settings),
                                 run.system_prompt + std::string(kForcedFinalPrompt));
  auto outcome = co_await std::move(op);
  if (!outcome.has_value()) {
    record_failed_or_stopped_call(run.ledger, run.stop_requested(), started, wall_ms(run.clock));
    co_return;
  }
  auto reply = std::move(outcome).value();
  charge_answer(run, reply, started, false);
  if (!reply.reply_text.empty()) {
    run.final_text = reply.reply_text;
    run.forced_final = true;
  }
}

SubAgentOutcome close_sub_agent(SubRun& run) {
  if (run.decisions) run.hooks->adviser_close(run.brain, run.decisions, std::nullopt);
  SubAgentOutcome out;
  out.reply = run.final_text;
  out.replied = !run.final_text.empty();
  out.text = run.final_text.empty() ? std::string("(No result.)") : run.final_text;
  out.text += run.note;
  if (!run.stop_text.empty()) out.text += run.stop_text;
  else if (run.stopped_at_limit)
    out.text += fmt::format("\n(Stopped at this agent's {}-step limit before finishing.)", run.step_limit);
  for (std::size_t i = run.messages.size(); i > run.own_from; --i) {
    const auto* m = run.messages[i - 1].if_object();
    if (!m || text_or_empty(m->if_contains("role")) != "assistant") continue;
    if (const auto* s = m->if_contains("cliSession")) out.cli_session = *s;
    break;
  }
  out.cost = close_execution_cost(run.ledger, wall_ms(run.clock));
  out.cost_euro = run.cost_so_far();
  out.trail = std::move(run.trail);
  out.stop_reason = run.stop_reason;
  out.steps = run.steps;
  out.stopped_at_limit = run.stopped_at_limit;
  out.forced_final = run.forced_final;
  return out;
}

}  // namespace

std::uint32_t sub_agent_step_limit(const bj::value& settings, const brain::AgentDefinition* agent) {
  std::uint32_t limit = kSubAgentDefaultSteps;
  if (const auto n = whole_number(member(settings, "maxSteps")); n && *n >= 1 && *n <= 7)
    limit = static_cast<std::uint32_t>(*n);
  if (agent && agent->steps && *agent->steps > 0) limit = std::min(*agent->steps, kAgentStepCeiling);
  return limit;
}

std::uint32_t sub_agent_depth(const bj::value& parent_settings) {
  const auto d = whole_number(member(parent_settings, "_subDepth"));
  if (!d || *d < 0) return 1;
  return static_cast<std::uint32_t>(std::min<std::int64_t>(*d, 1000) + 1);
}

std::string sub_agent_prompt_tail(std::uint32_t depth, std::uint32_t step_limit, const brain::AgentDefinition* agent) {
  std::string out(depth < kSubAgentDepthLimit ? kDepthOneRole : kDeepRole);
  out += subtask_step_budget_note(step_limit);
  if (agent) {
    out += fmt::format("\n\nYou are running as the \"{}\" agent.", common::collapse_whitespace(agent->name));
    const auto instructions = common::take_chars(agent->prompt, kSubAgentInstructionChars);
    if (!instructions.empty()) out += fmt::format(" Follow these agent instructions for this subtask:\n{}", instructions);
  }
  return out;
}

bj::object summarize_delegated_task(const bj::value& task) {
  const auto* title = member(task, "title");
  std::string title_text;
  if (title && title->is_string()) title_text = std::string(title->get_string());
  else if (title && !title->is_null()) title_text = json::dump(*title);
  const auto agent = common::trim_unicode(text_or_empty(member(task, "agent")), common::InvalidBytes::keep);
  return bj::object{{"title", common::collapse_whitespace(title_text, 80)},
                    {"agent", agent.empty() ? std::string("default sub-agent") : agent}};
}

ModelCallPricing subagent_call_cost(const providers::ModelReply& answer, const std::string& provider,
                                    const std::string& model, const bj::value& settings,
                                    const PricingSettings& pricing, const PricingSettings& chatgpt_pricing,
                                    const PriceTable* cloud_prices) {
  PricingContext context;
  context.provider = provider;
  context.model = model;
  if (answer.served_by)
    if (auto target = providers::parse_model_target(*answer.served_by)) {
      context.provider = target->provider;
      context.model = target->model;
    }
  context.pricing = providers::uses_chatgpt_sign_in(settings, context.provider) ? chatgpt_pricing : pricing;
  context.cloud_prices = cloud_prices;
  ReplyFacts facts;
  facts.model = answer.provider_model;
  facts.usage = answer.reply_usage;
  if (answer.reply_cost_currency) facts.reported = ReportedCost{answer.reply_cost_amount, *answer.reply_cost_currency};
  facts.model_target = answer.served_by;
  return price_model_call(facts, context);
}

boost::asio::awaitable<SubAgentOutcome> run_sub_agent(SubAgentRequest request) {
  const auto& clock = request.call.clock ? *request.call.clock : rt::system_clock();
  auto run = std::make_unique<SubRun>(std::move(request), clock);
  auto& r = *run;
  r.stop = current_run_stop_signal(r.brain).value_or(rt::CancelToken());
  auto set_up = set_up_sub_agent(r);
  co_await std::move(set_up);

  const auto* agent = r.agent();
  const auto provider = providers::read_provider_id(r.settings);
  r.ledger = new_execution_cost(provider, providers::resolve_provider_model(r.settings, provider));
  r.spending_limit = effective_task_budget(r.brain, agent, r.settings);
  if (agent && agent->daily_budget_euro && r.request.cloud_prices) {
    const double today = agent_spend_today(r.brain.store(), agent->key, today_date_text());
    if (*agent->daily_budget_euro <= today) {
      const auto refusal =
          fmt::format(fmt::runtime(kDailyRefusal), euros(today), euros(*agent->daily_budget_euro));
      SubAgentOutcome out;
      out.text = "(" + refusal + ")";
      out.stop_reason = refusal;
      out.stopped_at_limit = true;
      out.cost = close_execution_cost(r.ledger, wall_ms(clock));
      co_return out;
    }
  }

  const auto conversation = current_run_conversation_id(r.brain).value_or("");
  r.decisions = build_ravik_turn_context(r.settings, conversation, "sub-" + common::new_uuid_v4(), agent);
  for (std::uint32_t step = 0; step < r.step_limit && !r.stop_requested(); ++step) {
    auto step_op = run_sub_agent_step(r, step);
    if (!co_await std::move(step_op)) break;
  }
  const bool below_limit = !r.spending_limit || r.cost_so_far() < *r.spending_limit;
  if (r.stopped_at_limit && r.stop_text.empty() && !r.daily_spent && !r.stop_requested() && below_limit) {
    auto final_op = force_final_answer(r);
    co_await std::move(final_op);
  }
  co_return close_sub_agent(r);
}

}  // namespace cvn::agent
