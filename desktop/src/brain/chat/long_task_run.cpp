#include "brain/chat/long_task_run.hpp"

#include <array>
#include <optional>
#include <variant>

#include <boost/json/array.hpp>
#include <fmt/format.h>

#include "brain/agent/agent_hooks.hpp"
#include "brain/agent/delegation.hpp"
#include "brain/agent/run_registry.hpp"
#include "brain/brain.hpp"
#include "brain/chat/conversation_load.hpp"
#include "brain/chat/conversation_save.hpp"
#include "brain/chat/long_task_limits.hpp"
#include "brain/chat/long_task_prompts.hpp"
#include "brain/chat/long_task_rounds.hpp"
#include "brain/chat/long_task_state.hpp"
#include "brain/chat/outgoing.hpp"
#include "brain/chat/router_hooks.hpp"
#include "brain/chat/sidepanel_port.hpp"
#include "brain/chat/titles.hpp"
#include "brain/providers/provider_ids.hpp"
#include "brain/settings/agent_registry.hpp"
#include "brain/settings/settings_store.hpp"
#include "common/text.hpp"
#include "rt/spawn.hpp"
#include "rt/time.hpp"
#include "store/shortcuts.hpp"

// Asio frees its coroutine frames with the matching aligned delete; GCC 12
// cannot see through that pairing once it inlines the allocator.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace cvn::chat {

namespace bj = boost::json;

namespace {

constexpr std::string_view kTaskGone = "That long task no longer exists.";
constexpr std::size_t kNoteGoalChars = 200;
constexpr std::size_t kSummaryChars = 2000;
constexpr std::size_t kVerdictReportChars = 400;
constexpr std::size_t kShownRemaining = 10;

std::uint64_t since(std::uint64_t now, std::uint64_t then) { return now >= then ? now - then : 0; }

bj::array text_array(const std::vector<std::string>& items, std::size_t limit = SIZE_MAX) {
  bj::array out;
  for (std::size_t i = 0; i < items.size() && i < limit; ++i) out.emplace_back(items[i]);
  return out;
}

// One role run as the rounds read it.
struct RoleResult {
  std::string reply;  // the final reply, or the note of a run that did not reply
  std::vector<std::string> evidence;
  std::int64_t steps_used = 0;
  bool reached_step_limit = false;
  bool produced_final_reply = false;
  bool stopped_for_spending = false;
};

// What one call of the run keeps while it works on the task.
struct TaskRun {
  std::shared_ptr<brain::Brain> brain;
  std::string conv;
  const rt::Clock* clock = nullptr;
  std::shared_ptr<const agent::AgentHooks> agent_hooks;
  std::shared_ptr<const RouterHooks> router_hooks;
  LongTaskLimits limits;
  std::array<brain::AgentDefinition, 3> profiles;
  std::array<bj::value, 3> settings;
  std::optional<agent::PriceTable> prices;
  LongTaskState state;
  std::string final_reason;

  // A round in progress.
  std::uint32_t round = 0;
  double round_cost = 0;

  std::uint64_t now() const { return static_cast<std::uint64_t>(clock->wall_ms()); }
  brain::Brain& b() const { return *brain; }

  void post_budget() {
    post_ui_message(b(), bj::object{{"type", "budget"},
                                    {"spentEuro", finite_or_null(state.spent_euro)},
                                    {"budgetEuro", finite_or_null(limits.budget_euro)},
                                    {"conv", conv}});
  }

  void save() { save_long_task(b(), conv, state); }

  // A fresh sub-agent run of the role's profile on the prompt, without history.
  boost::asio::awaitable<RoleResult> run_role(LongTaskRole role, std::string prompt,
                                              const brain::AgentDefinition& profile) {
    auto op = agent::verify_employee_for_run(brain, profile, std::move(prompt), settings[static_cast<std::size_t>(role)],
                                             prices);
    auto outcome = co_await std::move(op);
    round_cost += outcome.cost_euro;
    record_role_model_calls(state, conv, round, role_info(role).component, outcome.cost);
    RoleResult r;
    r.reply = outcome.replied ? std::move(outcome.reply) : std::move(outcome.text);
    r.evidence = std::move(outcome.trail);
    r.steps_used = outcome.steps;
    r.reached_step_limit = outcome.stopped_at_limit;
    r.produced_final_reply = outcome.replied;
    r.stopped_for_spending = outcome.stop_reason.has_value();
    co_return r;
  }
  boost::asio::awaitable<RoleResult> run_role(LongTaskRole role, std::string prompt) {
    auto op = run_role(role, std::move(prompt), profiles[static_cast<std::size_t>(role)]);
    co_return co_await std::move(op);
  }

  void pause(std::string reason) {
    state.status = LongTaskStatus::paused;
    state.pause_reason = std::move(reason);
  }
  // A round that ends without a record still spent its money.
  void close_unrecorded_round() { state.spent_euro += round_cost; }
};

std::string paused_note(const LongTaskState& s) {
  const auto v = s.verified.size();
  const std::string reason = s.pause_reason.value_or("");
  if (reason == "manager_parse")
    return "Long task paused — the Manager's replies could not be read twice in a row. Resume to try again.";
  if (reason == "budget")
    return fmt::format(
        "Long task paused — the task budget is spent ({} results verified so far). Raise it in Settings → Behavior "
        "and resume.",
        v);
  if (reason == "rounds")
    return fmt::format("Long task paused at the {}-round limit ({} results verified). Resume to continue.",
                       s.rounds.size(), v);
  return fmt::format("Long task paused ({} results verified). Resume to continue.", v);
}

// The manager's step: the next subtask, or none when the run ends here.
boost::asio::awaitable<std::optional<Subtask>> manager_step(TaskRun& run) {
  const std::string prompt = build_manager_prompt(run.state, run.limits);
  auto first = run.run_role(LongTaskRole::manager, prompt);
  auto reply = co_await std::move(first);
  auto action = parse_manager_reply(reply.reply);
  if (!action) {
    auto again = run.run_role(LongTaskRole::manager,
                              fmt::format("{}\n\nYour previous reply could not be used ({}). Reply with ONLY the JSON "
                                          "object.",
                                          prompt, action.error()));
    reply = co_await std::move(again);
    action = parse_manager_reply(reply.reply);
  }
  if (!action) {
    run.close_unrecorded_round();
    run.pause("manager_parse");
    co_return std::nullopt;
  }
  if (auto* done = std::get_if<ManagerDone>(&*action)) {
    run.close_unrecorded_round();
    run.state.status = LongTaskStatus::done;
    if (!common::trim_unicode(done->summary, common::InvalidBytes::keep).empty()) run.final_reason = done->summary;
    co_return std::nullopt;
  }
  if (auto* abort = std::get_if<ManagerAbort>(&*action)) {
    run.close_unrecorded_round();
    run.state.status = LongTaskStatus::failed;
    if (!common::trim_unicode(abort->reason, common::InvalidBytes::keep).empty()) run.final_reason = abort->reason;
    co_return std::nullopt;
  }
  auto subtask = std::get<Subtask>(std::move(*action));
  subtask.id = fmt::format("st-r{}", run.round);
  co_return subtask;
}

// The auditor's verdict on the executor's reply, restated once when unreadable.
boost::asio::awaitable<AuditVerdict> audit_step(TaskRun& run, const Subtask& subtask, const std::string& executor_reply) {
  auto first = run.run_role(LongTaskRole::auditor, build_auditor_prompt(subtask, executor_reply));
  auto audit = co_await std::move(first);
  const bool reached_limit = audit.reached_step_limit;
  auto verdict = parse_audit_verdict(audit.reply);
  if (!verdict) {
    if (audit.reached_step_limit && !audit.produced_final_reply) {
      verdict = AuditVerdict{Verdict::fail, std::string(kAuditorOutOfSteps), {}, {}};
    } else {
      const auto restate_profile = restate_auditor_profile(run.profiles[static_cast<std::size_t>(LongTaskRole::auditor)]);
      auto again = run.run_role(LongTaskRole::auditor,
                                build_audit_restate_prompt(subtask, audit.reply, verdict.error()), restate_profile);
      auto restated = co_await std::move(again);
      verdict = parse_audit_verdict(restated.reply);
      if (!verdict) verdict = AuditVerdict{Verdict::fail, std::string(kAuditUnreadable), {}, {}};
    }
  }
  co_return guard_step_limited_pass(std::move(*verdict), reached_limit, subtask.acceptance.size());
}

// One round; false when the run ends.
boost::asio::awaitable<bool> run_one_round(TaskRun& run) {
  if (agent::current_run_stop_requested(run.b())) {
    run.pause("stopped");
    co_return false;
  }
  const auto next = decide_next_step(run.state, run.limits);
  Subtask subtask;
  std::uint32_t attempt = 1;
  run.round = static_cast<std::uint32_t>(run.state.rounds.size() + 1);
  run.round_cost = 0;
  const std::uint64_t round_start = run.now();
  switch (next.kind) {
    case NextStep::Kind::budget_spent: run.pause("budget"); co_return false;
    case NextStep::Kind::round_limit: run.pause("rounds"); co_return false;
    case NextStep::Kind::finished:
    case NextStep::Kind::stopped: co_return false;
    case NextStep::Kind::retry: {
      subtask = next.retry;
      const auto it = run.state.attempts.find(subtask.id);
      attempt = (it == run.state.attempts.end() ? 0 : it->second) + 1;
      break;
    }
    case NextStep::Kind::plan: {
      auto op = manager_step(run);
      auto planned = co_await std::move(op);
      if (!planned) co_return false;
      subtask = std::move(*planned);
      break;
    }
  }

  post_long_task_event(run.b(), run.conv, "round_started",
                       bj::object{{"round", run.round},
                                  {"maxRounds", run.limits.max_rounds},
                                  {"attempt", attempt},
                                  {"subtask", bj::object{{"title", subtask.title},
                                                         {"acceptance", text_array(subtask.acceptance)}}}});
  const std::string suffix = attempt >= 2 ? fmt::format(" (attempt {})", attempt) : std::string();
  post_long_task_note(run.b(), run.conv,
                      fmt::format("Round {}/{}{} — {}", run.round, run.limits.max_rounds, suffix, subtask.title));
  const std::uint64_t executor_start = run.now();
  const std::uint64_t manager_ms = since(executor_start, round_start);
  auto exec_op = run.run_role(LongTaskRole::executor,
                              build_executor_prompt(run.state, subtask, run.round, run.limits.max_rounds));
  auto executor = co_await std::move(exec_op);
  const std::uint64_t executor_ms = since(run.now(), executor_start);
  const bool cut_off = executor.reached_step_limit && !executor.stopped_for_spending;
  if (agent::current_run_stop_requested(run.b())) {
    run.close_unrecorded_round();
    run.pause("stopped");
    co_return false;
  }

  const std::uint64_t auditor_start = run.now();
  auto audit_op = audit_step(run, subtask, executor.reply);
  auto verdict = co_await std::move(audit_op);
  auto evidence = select_executor_evidence(executor.evidence, subtask.acceptance, run.router_hooks->select_evidence_lines);
  post_long_task_event(run.b(), run.conv, "audit_verdict",
                       bj::object{{"round", run.round},
                                  {"verdict", cvn::to_string(verdict.verdict)},
                                  {"report", clip_trimmed_text(verdict.report, kVerdictReportChars)}});

  RoundRecord record;
  record.round = run.round;
  record.subtask = subtask;
  record.attempt = attempt;
  record.executor_summary = clip_trimmed_text(executor.reply, kSummaryChars);
  record.audit = std::move(verdict);
  record.spent_euro = run.round_cost;
  record.started_ms = round_start;
  const std::uint64_t end = run.now();
  record.ended_ms = end;
  record.executor_cut_off = cut_off;
  record.executor_steps_used = executor.steps_used > 0 ? static_cast<std::uint32_t>(executor.steps_used) : 0;
  record.executor_evidence = std::move(evidence);
  record.manager_ms = manager_ms;
  record.executor_ms = executor_ms;
  record.auditor_ms = since(end, auditor_start);
  run.state = apply_round(std::move(run.state), std::move(record), run.limits);
  run.state.updated_ms = run.now();
  run.save();
  post_long_task_event(run.b(), run.conv, "verified_progress",
                       bj::object{{"verifiedCount", run.state.verified.size()},
                                  {"remaining", text_array(run.state.remaining, kShownRemaining)}});
  run.post_budget();
  co_return true;
}

void finish_run(TaskRun& run) {
  auto& b = run.b();
  run.state.updated_ms = run.now();
  run.save();
  const auto& s = run.state;
  const auto r = s.rounds.size();
  const auto v = s.verified.size();
  std::string phase;
  std::string note;
  if (s.status == LongTaskStatus::done) {
    phase = "done";
    note = run.final_reason.empty()
               ? fmt::format("Long task done after {} rounds, {} verified results.", r, v)
               : fmt::format("Long task done after {} rounds, {} verified results. {}", r, v, run.final_reason);
  } else if (s.status == LongTaskStatus::failed) {
    phase = "failed";
    note = fmt::format("Long task stopped: {}",
                       run.final_reason.empty() ? std::string("the Manager judged the goal unreachable.")
                                                : run.final_reason);
  } else {
    phase = "paused";
    note = paused_note(s);
  }
  bj::object payload;
  if (s.pause_reason)
    payload["reason"] = *s.pause_reason;
  else
    payload["reason"] = nullptr;
  payload["rounds"] = r;
  payload["verifiedCount"] = v;
  payload["spentEuro"] = finite_or_null(s.spent_euro);
  post_long_task_event(b, run.conv, phase, std::move(payload));
  post_long_task_note(b, run.conv, note);
  post_ui_message(b, bj::object{{"type", "turn_done"}, {"conv", run.conv}});
  agent::end_current_run(b);

  // Neither job is awaited: the run has ended for the person.
  spawn_conversation_title(run.brain, run.conv, post_ui_message_closure(run.brain));
  if (phase != "paused") {
    auto distill = run.agent_hooks->distill_turn_memory;
    rt::spawn(
        b.runtime(),
        [distill, brain = run.brain, conv = run.conv, goal = s.goal]() -> boost::asio::awaitable<void> {
          auto op = distill(brain, conv, goal);
          co_await std::move(op);
        },
        "long task memory");
  }
}

struct StartInput {
  std::string goal;
  std::vector<std::string> constraints;
};

std::optional<StartInput> read_start(const bj::value& start) {
  const auto* o = start.if_object();
  if (!o) return std::nullopt;
  StartInput in;
  if (const auto* g = o->if_contains("goal"); g && g->is_string()) in.goal = std::string(g->get_string());
  in.constraints = json_string_list(o->if_contains("constraints"));
  return in;
}

}  // namespace

bj::value long_task_start(std::string goal, std::vector<std::string> constraints) {
  return bj::object{{"goal", std::move(goal)}, {"constraints", text_array(constraints)}};
}

void post_long_task_event(brain::Brain& brain, const std::string& conversation, std::string_view phase,
                          bj::object payload) {
  bj::object m{{"type", "longtask"}, {"phase", phase}, {"conv", conversation}};
  for (auto& [k, v] : payload) m[k] = std::move(v);
  post_ui_message(brain, std::move(m));
}

void post_long_task_note(brain::Brain& brain, const std::string& conversation, const std::string& text) {
  auto messages = load_conversation_messages(brain, conversation);
  messages.push_back(bj::object{{"role", "assistant"}, {"text", text}});
  save_conversation_copy(brain, conversation, messages, [&brain](bj::value m) { post_ui_message(brain, std::move(m)); });
  post_ui_message(brain, bj::object{{"type", "assistant"}, {"text", text}});
}

boost::asio::awaitable<void> run_long_task_round(std::shared_ptr<brain::Brain> brain, std::string conversation,
                                                 bj::value start, const rt::Clock* clock) {
  TaskRun run;
  run.brain = brain;
  run.conv = std::move(conversation);
  run.clock = clock ? clock : &rt::system_clock();
  run.agent_hooks = agent::agent_hooks(*brain);
  run.router_hooks = router_hooks(*brain);
  post_ui_message(*brain, bj::object{{"type", "running"}, {"value", true}});

  auto& store = brain->store();
  const bj::value settings = brain::read_settings_document(store);
  const auto agents = brain::build_agent_registry(store::read_local_store_value(store, "config"),
                                                  store::read_local_store_value(store, "agents"),
                                                  store::read_local_store_value(store, "cloudAgents"));
  run.limits = read_long_task_limits(settings);

  const auto input = read_start(start);
  auto loaded = load_long_task(*brain, run.conv);
  // A finished task gives way to the new goal; an open one keeps its progress.
  if (loaded && input && !is_open(loaded->status)) loaded.reset();
  if (!loaded && !input) {
    post_ui_message(*brain, bj::object{{"type", "info"}, {"level", "notice"}, {"text", kTaskGone}});
    agent::end_current_run(*brain);
    co_return;
  }
  if (loaded) {
    run.state = std::move(*loaded);
    run.state.status = LongTaskStatus::running;
    run.state.pause_reason.reset();
  } else {
    run.state = new_long_task_state(input->goal, input->constraints, run.now());
    post_long_task_note(*brain, run.conv,
                        fmt::format("Long task started: {}", clip_trimmed_text(input->goal, kNoteGoalChars)));
  }
  run.save();

  if (providers::read_provider_id(settings) == "cloud" && run.limits.budget_euro > 0) {
    auto op = run.agent_hooks->load_cloud_model_list(*brain);
    run.prices = co_await std::move(op);
  }
  run.post_budget();
  for (auto role : {LongTaskRole::manager, LongTaskRole::executor, LongTaskRole::auditor}) {
    const auto i = static_cast<std::size_t>(role);
    run.profiles[i] =
        prepare_role_profile(brain::find_agent_profile(agents, role_info(role).agent_id), settings, role, run.limits);
    run.settings[i] = role_settings(settings, role);
  }

  while (true) {
    auto op = run_one_round(run);
    if (!co_await std::move(op)) break;
  }
  finish_run(run);
}

}  // namespace cvn::chat
