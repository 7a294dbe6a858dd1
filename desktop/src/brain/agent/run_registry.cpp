#include "brain/agent/run_registry.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "brain/agent/agent_hooks.hpp"
#include "brain/brain.hpp"
#include "brain/chat/outgoing.hpp"
#include "common/ids.hpp"
#include "rt/runtime.hpp"
#include "rt/scope.hpp"

namespace cvn::agent {

namespace bj = boost::json;

std::optional<std::string> current_run_id() { return rt::scope_value<CurrentRunId>(); }

std::string_view run_origin_text(RunOrigin origin) {
  switch (origin) {
    case RunOrigin::panel: return "panel";
    case RunOrigin::command: return "command";
    case RunOrigin::remote: return "remote";
    case RunOrigin::long_task: return "long_task";
    case RunOrigin::workflow: return "workflow";
    case RunOrigin::cognitive: return "cognitive";
    case RunOrigin::tamsel: return "tamsel";
    case RunOrigin::external: return "external";
    case RunOrigin::orrin: return "orrin";
  }
  return "panel";
}

bool is_background_origin(RunOrigin origin) { return origin >= RunOrigin::long_task; }

std::string run_claim_key(const RunClaim& claim) {
  switch (claim.kind) {
    case RunClaim::Kind::conversation: return "conversation:" + claim.text;
    case RunClaim::Kind::browser_session: return "browser-session:" + claim.text;
    case RunClaim::Kind::desktop_visible_input: return "desktop-visible-input";
  }
  return {};
}

RunRequest new_run_request(RunOrigin origin, std::string label) {
  RunRequest r;
  r.origin = origin;
  r.label = std::move(label);
  return r;
}

RunRequest set_run_conversation(RunRequest request, std::optional<std::string> conversation) {
  if (conversation && conversation->empty()) conversation.reset();
  request.conversation = std::move(conversation);
  return request;
}

namespace {

std::string_view thing_name(RunClaim::Kind kind) {
  switch (kind) {
    case RunClaim::Kind::conversation: return "this conversation";
    case RunClaim::Kind::browser_session: return "the browser";
    case RunClaim::Kind::desktop_visible_input: return "the screen, mouse and keyboard";
  }
  return "";
}

}  // namespace

std::string describe_run_refusal(const RunRefusal& refusal) {
  switch (refusal.kind) {
    case RunRefusal::Kind::held:
      if (refusal.claim.kind == RunClaim::Kind::conversation)
        return "This conversation is still working on the last request. Wait for it to finish, or press Stop.";
      return fmt::format("{} in use by “{}” right now. Wait for it to finish, or stop it first.",
                         refusal.claim.kind == RunClaim::Kind::browser_session ? "The browser is"
                                                                                : "The screen, mouse and keyboard are",
                         refusal.holder_label);
    case RunRefusal::Kind::background:
      return fmt::format(
          "This task runs in the background, so it may not take {} while you use your computer. Do it without them, "
          "or ask the person to run it from the chat.",
          thing_name(refusal.claim.kind));
    case RunRefusal::Kind::too_many:
      return fmt::format("{} tasks are already running on this computer. Wait for one to finish.", kMaxAgentRuns);
    case RunRefusal::Kind::ended: return "That task has already ended.";
  }
  return {};
}

namespace {

RunRegistry& registry(brain::Brain& brain) { return brain.state<RunRegistry>(); }

// The first run in id order, other than `asker`, that holds the claim. Lock held.
const AgentRun* find_holder(const RunRegistry& reg, const RunClaim& claim, const std::string* asker) {
  for (const auto& [id, run] : reg.runs) {
    if (asker && id == *asker) continue;
    if (claim.kind == RunClaim::Kind::conversation) {
      if (run.conversation == claim.text) return &run;
    } else if (std::binary_search(run.claims.begin(), run.claims.end(), claim)) {
      return &run;
    }
  }
  return nullptr;
}

void insert_claim(std::vector<RunClaim>& claims, const RunClaim& claim) {
  auto it = std::lower_bound(claims.begin(), claims.end(), claim);
  if (it == claims.end() || *it != claim) claims.insert(it, claim);
}

// Applies the registry's keep-awake wish on the blocking pool: a bus round
// trip never runs under the registry's lock or on a runtime thread.
void settle_keep_awake(brain::Brain& brain, const std::shared_ptr<os::KeepAwake>& holder) {
  brain.runtime().post_blocking([holder] { holder->settle(); });
}

// The current run's entry, under the lock, handed to `use`; false outside a run.
template <class F>
bool with_current_run_entry(brain::Brain& brain, F&& use) {
  auto id = current_run_id();
  if (!id) return false;
  auto& reg = registry(brain);
  std::lock_guard lock(reg.mutex);
  auto it = reg.runs.find(*id);
  if (it == reg.runs.end()) return false;
  use(it->second);
  return true;
}

}  // namespace

Result<std::string> register_agent_run(brain::Brain& brain, RunRequest request) {
  auto& reg = registry(brain);
  std::optional<RunRefusal> refused;
  std::string id;
  std::shared_ptr<os::KeepAwake> wake;
  {
    std::lock_guard lock(reg.mutex);
    if (reg.runs.size() >= kMaxAgentRuns) {
      refused = RunRefusal{RunRefusal::Kind::too_many, {}, {}};
    } else if (request.conversation && find_holder(reg, RunClaim::conversation(*request.conversation), nullptr)) {
      refused = RunRefusal{RunRefusal::Kind::held, RunClaim::conversation(*request.conversation), {}};
    } else {
      for (const auto& claim : request.claims) {
        if (claim.kind == RunClaim::Kind::conversation) continue;
        if (const auto* holder = find_holder(reg, claim, nullptr)) {
          refused = RunRefusal{RunRefusal::Kind::held, claim, holder->label};
          break;
        }
      }
    }
    if (!refused) {
      do id = common::new_uuid_v4();
      while (reg.runs.contains(id));
      AgentRun run;
      run.id = id;
      run.label = std::move(request.label);
      run.origin = request.origin;
      run.conversation = std::move(request.conversation);
      for (auto& claim : request.claims) {
        if (claim.kind == RunClaim::Kind::conversation) {
          if (!run.conversation) run.conversation = claim.text;
        } else {
          insert_claim(run.claims, claim);
        }
      }
      run.started = reg.now();
      reg.runs.emplace(id, std::move(run));
      if (!reg.keep_awake_on) {
        reg.keep_awake_on = true;
        reg.keep_awake->want(true);
        wake = reg.keep_awake;
      }
    }
  }
  if (refused) return fail(describe_run_refusal(*refused));
  if (wake) settle_keep_awake(brain, wake);
  publish_agent_runs(brain);
  return id;
}

void finish_agent_run(brain::Brain& brain, const std::string& run_id) {
  auto& reg = registry(brain);
  const auto hooks = agent_hooks(brain);
  hooks->release_desktop_control(brain, run_id, false);
  hooks->forget_run_in_desktop_broker(brain, run_id);
  hooks->sync_desktop_control_window(brain);
  std::optional<AgentRun> removed;
  std::shared_ptr<os::KeepAwake> wake;
  {
    std::lock_guard lock(reg.mutex);
    auto node = reg.runs.extract(run_id);
    if (node) removed = std::move(node.mapped());
    if (reg.runs.empty() && reg.keep_awake_on) {
      reg.keep_awake_on = false;
      reg.keep_awake->want(false);
      wake = reg.keep_awake;
    }
  }
  if (wake) settle_keep_awake(brain, wake);
  if (!removed) return;
  if (hooks->has_chrome_session(brain, run_id)) hooks->dispose_run_browser_context(brain, run_id);
  if (!removed->ends_quietly) {
    bj::object running{{"type", "running"}, {"value", false}};
    if (removed->conversation)
      running["conv"] = *removed->conversation;
    else
      running["scope"] = "run";
    chat::post_ui_message(brain, std::move(running));
  }
  publish_agent_runs(brain);
}

void end_current_run(brain::Brain& brain) {
  if (auto id = current_run_id()) finish_agent_run(brain, *id);
}

void stop_agent_runs(brain::Brain& brain, const RunSelector& selector) {
  auto& reg = registry(brain);
  std::vector<std::pair<std::string, rt::CancelToken>> picked;
  const auto hooks = agent_hooks(brain);
  {
    std::lock_guard lock(reg.mutex);
    for (auto& [id, run] : reg.runs) {
      bool take = false;
      switch (selector.kind) {
        case RunSelector::Kind::all: take = true; break;
        case RunSelector::Kind::run: take = id == selector.value; break;
        case RunSelector::Kind::conversation: take = run.conversation == selector.value; break;
        case RunSelector::Kind::origin: take = run.origin == selector.origin; break;
      }
      if (!take) continue;
      run.stopping = true;
      picked.emplace_back(id, run.stop);
    }
  }
  std::vector<std::string> ids;
  for (auto& [id, stop] : picked) {
    hooks->release_desktop_control(brain, id, false);
    stop.cancel();
    ids.push_back(id);
  }
  hooks->resolve_stopped_confirmations(brain, selector, ids);
  publish_agent_runs(brain);
}

bool any_agent_runs(brain::Brain& brain) {
  auto& reg = registry(brain);
  std::lock_guard lock(reg.mutex);
  return !reg.runs.empty();
}

bool conversation_has_run(brain::Brain& brain, std::string_view conversation) {
  auto& reg = registry(brain);
  std::lock_guard lock(reg.mutex);
  return std::ranges::any_of(reg.runs, [&](const auto& e) { return e.second.conversation == conversation; });
}

std::optional<std::string> run_conversation_id(brain::Brain& brain, const std::optional<std::string>& run_id) {
  auto& reg = registry(brain);
  std::lock_guard lock(reg.mutex);
  if (run_id) {
    auto it = reg.runs.find(*run_id);
    if (it == reg.runs.end()) return std::nullopt;
    return it->second.conversation;
  }
  const std::string* only = nullptr;
  for (const auto& [id, run] : reg.runs) {
    if (!run.conversation) continue;
    if (only) return std::nullopt;
    only = &*run.conversation;
  }
  if (!only || only->starts_with("orrin:")) return std::nullopt;
  return *only;
}

namespace {

// The browser session a run must use in place of the one it asked for:
// an Orrin errand's own session, the run's own session, or for background
// work a session of its own on the agents' browser port. Other runs share
// the person's session and so exclude each other.
RunClaim rewrite_browser_claim(brain::Brain& brain, const std::string& run_id, const RunClaim& claim) {
  std::optional<RunOrigin> origin;
  std::optional<std::string> conversation;
  {
    auto& reg = registry(brain);
    std::lock_guard lock(reg.mutex);
    auto it = reg.runs.find(run_id);
    if (it == reg.runs.end()) return claim;
    origin = it->second.origin;
    conversation = it->second.conversation;
  }
  const auto hooks = agent_hooks(brain);
  if (*origin == RunOrigin::orrin) {
    std::string_view errand;
    if (conversation && conversation->starts_with("orrin:")) errand = std::string_view(*conversation).substr(6);
    if (errand.starts_with("t:") && errand.size() > 2) errand.remove_prefix(2);
    std::string key = "orrin:" + std::string(errand);
    hooks->set_chrome_session_alias(brain, run_id, key);
    return RunClaim::browser_session(std::move(key));
  }
  if (hooks->has_chrome_session(brain, run_id)) return RunClaim::browser_session(run_id);
  if (is_background_origin(*origin)) {
    if (auto port = hooks->agent_browser_port(brain, *origin)) {
      hooks->set_chrome_session_port(brain, run_id, *port);
      return RunClaim::browser_session(run_id);
    }
  }
  return claim;
}

}  // namespace

std::optional<std::string> claim_run_resource(brain::Brain& brain, const RunClaim& asked) {
  auto& reg = registry(brain);
  std::optional<RunRefusal> refused;
  bool changed = false;
  auto id = current_run_id();
  const RunClaim claim =
      id && asked.kind == RunClaim::Kind::browser_session ? rewrite_browser_claim(brain, *id, asked) : asked;
  {
    std::lock_guard lock(reg.mutex);
    auto it = id ? reg.runs.find(*id) : reg.runs.end();
    if (!id) {
      if (const auto* holder = find_holder(reg, claim, nullptr))
        refused = RunRefusal{RunRefusal::Kind::held, claim, holder->label};
    } else if (it == reg.runs.end()) {
      refused = RunRefusal{RunRefusal::Kind::ended, claim, {}};
    } else if (claim.kind == RunClaim::Kind::conversation) {
      if (find_holder(reg, claim, &*id))
        refused = RunRefusal{RunRefusal::Kind::held, claim, {}};
      else if (it->second.conversation != claim.text) {
        it->second.conversation = claim.text;
        changed = true;
      }
    } else if (!std::binary_search(it->second.claims.begin(), it->second.claims.end(), claim)) {
      if (claim.kind == RunClaim::Kind::desktop_visible_input && is_background_origin(it->second.origin))
        refused = RunRefusal{RunRefusal::Kind::background, claim, {}};
      else if (const auto* holder = find_holder(reg, claim, &*id))
        refused = RunRefusal{RunRefusal::Kind::held, claim, holder->label};
      else {
        insert_claim(it->second.claims, claim);
        changed = true;
      }
    }
  }
  if (refused) return describe_run_refusal(*refused);
  if (changed) publish_agent_runs(brain);
  return std::nullopt;
}

std::optional<std::string> bind_current_run_conversation(brain::Brain& brain, const std::string& conversation) {
  auto id = current_run_id();
  if (!id) return std::nullopt;
  return claim_run_conversation(brain, *id, conversation);
}

std::optional<std::string> claim_run_conversation(brain::Brain& brain, const std::string& run_id,
                                                  const std::string& conversation) {
  auto& reg = registry(brain);
  std::optional<RunRefusal> refused;
  {
    std::lock_guard lock(reg.mutex);
    auto it = reg.runs.find(run_id);
    const auto claim = RunClaim::conversation(conversation);
    if (it == reg.runs.end())
      refused = RunRefusal{RunRefusal::Kind::ended, claim, {}};
    else if (find_holder(reg, claim, &run_id))
      refused = RunRefusal{RunRefusal::Kind::held, claim, {}};
    else
      it->second.conversation = conversation;
  }
  if (refused) return describe_run_refusal(*refused);
  publish_agent_runs(brain);
  return std::nullopt;
}

bool set_run_taken_over(brain::Brain& brain, const std::string& run_id, bool taken_over) {
  auto& reg = registry(brain);
  bool changed = false;
  {
    std::lock_guard lock(reg.mutex);
    auto it = reg.runs.find(run_id);
    if (it == reg.runs.end()) return false;
    auto& run = it->second;
    if (taken_over) {
      const bool has_browser = std::ranges::any_of(
          run.claims, [](const RunClaim& c) { return c.kind == RunClaim::Kind::browser_session; });
      if (run.stopping || !has_browser) return false;
    }
    changed = run.taken_over != taken_over;
    run.taken_over = taken_over;
  }
  if (changed) publish_agent_runs(brain);
  return changed;
}

bool current_run_stop_requested(brain::Brain& brain) {
  bool stopping = false;
  with_current_run_entry(brain, [&](AgentRun& run) { stopping = run.stopping; });
  return stopping;
}

std::optional<rt::CancelToken> current_run_stop_signal(brain::Brain& brain) {
  std::optional<rt::CancelToken> token;
  with_current_run_entry(brain, [&](AgentRun& run) { token = run.stop; });
  return token;
}

std::optional<LiveRun> current_live_run(brain::Brain& brain) {
  std::optional<LiveRun> live;
  with_current_run_entry(brain, [&](AgentRun& run) {
    if (!run.stopping && !run.stop.is_cancelled()) live = LiveRun{run.label, run.stop};
  });
  return live;
}

std::optional<std::string> current_run_conversation_id(brain::Brain& brain) {
  std::optional<std::string> conv;
  with_current_run_entry(brain, [&](AgentRun& run) { conv = run.conversation; });
  return conv;
}

std::optional<std::string> current_run_agent_id(brain::Brain& brain) {
  std::optional<std::string> agent;
  with_current_run_entry(brain, [&](AgentRun& run) { agent = run.agent; });
  return agent;
}

void set_run_agent_id(brain::Brain& brain, std::string agent) {
  with_current_run_entry(brain, [&](AgentRun& run) { run.agent = std::move(agent); });
}

void end_current_run_quietly(brain::Brain& brain) {
  with_current_run_entry(brain, [](AgentRun& run) { run.ends_quietly = true; });
}

void count_run_tool_call(brain::Brain& brain) {
  with_current_run_entry(brain, [](AgentRun& run) { ++run.changing_calls; });
}

std::uint32_t current_run_tool_calls(brain::Brain& brain) {
  std::uint32_t calls = 0;
  with_current_run_entry(brain, [&](AgentRun& run) { calls = run.changing_calls; });
  return calls;
}

void set_run_budget(brain::Brain& brain, double euros) {
  with_current_run_entry(brain, [&](AgentRun& run) {
    run.budget = euros;
    run.spent = 0;
  });
}

double add_run_spend(brain::Brain& brain, double euros) {
  double total = 0;
  with_current_run_entry(brain, [&](AgentRun& run) {
    if (euros >= 0) run.spent += euros;
    total = run.spent;
  });
  return total;
}

double current_run_spend(brain::Brain& brain) {
  double spent = 0;
  with_current_run_entry(brain, [&](AgentRun& run) { spent = run.spent; });
  return spent;
}

std::optional<RunBudget> current_run_budget(brain::Brain& brain) {
  std::optional<RunBudget> out;
  with_current_run_entry(brain, [&](AgentRun& run) { out = RunBudget{run.budget, run.spent}; });
  return out;
}

namespace {

std::optional<std::string> orrin_session_of(const AgentRun& run) {
  if (run.origin != RunOrigin::orrin || !run.conversation || !run.conversation->starts_with("orrin:"))
    return std::nullopt;
  return run.conversation->substr(6);
}

}  // namespace

bool run_uses_browser(brain::Brain& brain) {
  bool holds = false;
  const bool in_run = with_current_run_entry(brain, [&](AgentRun& run) {
    holds = std::ranges::any_of(run.claims, [](const RunClaim& c) { return c.kind == RunClaim::Kind::browser_session; });
  });
  if (!in_run) return false;
  return holds || agent_hooks(brain)->has_chrome_session(brain, *current_run_id());
}

std::optional<bool> run_taken_over(brain::Brain& brain, const std::string& run_id) {
  auto& reg = registry(brain);
  std::lock_guard lock(reg.mutex);
  const auto it = reg.runs.find(run_id);
  if (it == reg.runs.end()) return std::nullopt;
  return it->second.taken_over;
}

std::optional<RunOrigin> current_run_origin(brain::Brain& brain) {
  std::optional<RunOrigin> origin;
  with_current_run_entry(brain, [&](AgentRun& run) { origin = run.origin; });
  return origin;
}

bool is_current_run_orrin(brain::Brain& brain) {
  bool orrin = false;
  with_current_run_entry(brain, [&](AgentRun& run) { orrin = run.origin == RunOrigin::orrin; });
  return orrin;
}

std::optional<std::string> get_current_orrin_errand_id(brain::Brain& brain) {
  std::optional<std::string> session;
  with_current_run_entry(brain, [&](AgentRun& run) { session = orrin_session_of(run); });
  return session;
}

std::optional<std::string> orrin_holder_of_run(brain::Brain& brain, const std::string& run_id) {
  auto& reg = registry(brain);
  std::lock_guard lock(reg.mutex);
  auto it = reg.runs.find(run_id);
  if (it == reg.runs.end()) return std::nullopt;
  return orrin_session_of(it->second);
}

std::optional<std::pair<RunOrigin, std::string>> oldest_run_of_other_origin(brain::Brain& brain, RunOrigin origin) {
  auto& reg = registry(brain);
  std::lock_guard lock(reg.mutex);
  const AgentRun* oldest = nullptr;
  for (const auto& [id, run] : reg.runs)
    if (run.origin != origin && (!oldest || run.started < oldest->started)) oldest = &run;
  if (!oldest) return std::nullopt;
  return std::pair{oldest->origin, oldest->label};
}

void note_origin_deferred(brain::Brain& brain, RunOrigin origin) {
  auto& reg = registry(brain);
  std::lock_guard lock(reg.mutex);
  std::erase_if(reg.deferrals, [&](const auto& note) { return note.first == origin; });
  reg.deferrals.emplace_back(origin, reg.now());
}

bool other_origin_deferred_recently(brain::Brain& brain, RunOrigin origin) {
  auto& reg = registry(brain);
  std::lock_guard lock(reg.mutex);
  const auto now = reg.now();
  return std::ranges::any_of(reg.deferrals, [&](const auto& note) {
    return note.first != origin && now - note.second < kDeferralNoteLife;
  });
}

bj::object summarize_agent_run(const AgentRun& run, std::chrono::steady_clock::time_point now) {
  bj::array holds;
  if (run.conversation) holds.emplace_back(run_claim_key(RunClaim::conversation(*run.conversation)));
  bool browser = false;
  for (const auto& c : run.claims) {
    holds.emplace_back(run_claim_key(c));
    browser = browser || c.kind == RunClaim::Kind::browser_session;
  }
  const auto elapsed = now > run.started ? now - run.started : std::chrono::steady_clock::duration{};
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  bj::object o;
  o["id"] = run.id;
  o["origin"] = run_origin_text(run.origin);
  o["label"] = run.label;
  o["conv"] = run.conversation ? bj::value(*run.conversation) : bj::value(nullptr);
  o["agent"] = run.agent ? bj::value(*run.agent) : bj::value(nullptr);
  o["stopping"] = run.stopping;
  o["holds"] = std::move(holds);
  o["seconds"] = static_cast<std::uint64_t>(seconds);
  o["takenOver"] = run.taken_over;
  o["browser"] = browser;
  return o;
}

bj::array list_agent_runs(brain::Brain& brain) {
  auto& reg = registry(brain);
  std::vector<const AgentRun*> order;
  bj::array out;
  std::lock_guard lock(reg.mutex);
  const auto now = reg.now();
  for (const auto& [id, run] : reg.runs) order.push_back(&run);
  std::ranges::stable_sort(order, [](const AgentRun* a, const AgentRun* b) { return a->started < b->started; });
  for (const auto* run : order) out.emplace_back(summarize_agent_run(*run, now));
  return out;
}

void publish_agent_runs(brain::Brain& brain) {
  bj::object message{{"type", "runs"}, {"runs", list_agent_runs(brain)}};
  chat::post_ui_message(brain, std::move(message));
}

}  // namespace cvn::agent
