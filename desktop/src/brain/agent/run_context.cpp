#include "brain/agent/run_context.hpp"

#include <utility>

#include <fmt/format.h>

#include "brain/brain.hpp"
#include "brain/chat/router_handlers.hpp"
#include "brain/settings/agent_registry.hpp"
#include "brain/settings/loose_values.hpp"
#include "common/text.hpp"

namespace cvn::agent {

namespace bj = boost::json;

namespace {

const bj::value* member(const bj::value& v, std::string_view key) {
  const auto* o = v.if_object();
  return o ? o->if_contains(key) : nullptr;
}

std::string text_or_empty(const bj::value* v) { return v && v->is_string() ? std::string(v->get_string()) : ""; }

// The run's Orrin record when its session is the current run's errand.
std::optional<OrrinRun> own_errand_run(brain::Brain& brain, const bj::object& call) {
  auto run = read_orrin_run_context(call);
  if (!run) return std::nullopt;
  auto session = get_current_orrin_errand_id(brain);
  if (!session || *session != run->session_id) return std::nullopt;
  return run;
}

}  // namespace

std::optional<OrrinRun> read_orrin_run_context(const bj::object& call) {
  const auto* v = call.if_contains("_orrinRun");
  if (!v) return std::nullopt;
  auto run = read_record<OrrinRun>(*v);
  if (!run || run->turn_id.empty() || run->session_id.empty()) return std::nullopt;
  return std::move(*run);
}

std::optional<std::string> orrin_token_cap_text(const bj::object& call, std::span<const ModelCallCost> costs) {
  auto run = read_orrin_run_context(call);
  if (!run || !run->token_cap) return std::nullopt;
  std::uint64_t tokens = 0;
  for (const auto& c : costs)
    if (c.cost_status == CostStatus::unknown || c.cost_status == CostStatus::not_applicable)
      tokens += c.input_tokens + c.output_tokens;
  if (tokens < *run->token_cap) return std::nullopt;
  return std::string(kOrrinSpendingPause);
}

bool orrin_turn_waits_for_person(brain::Brain& brain, const bj::object& call) {
  auto run = own_errand_run(brain, call);
  if (!run) return false;
  const auto hooks = agent_hooks(brain);
  return hooks->orrin_turn_waits_for_person(brain, run->turn_id);
}

std::optional<std::string> take_errand_message(brain::Brain& brain, const bj::object& call, std::uint64_t now_ms) {
  auto run = own_errand_run(brain, call);
  if (!run || !run->session_id.starts_with("t:") || run->session_id.size() == 2) return std::nullopt;
  const auto hooks = agent_hooks(brain);
  return hooks->take_errand_message(brain, run->session_id.substr(2), run->turn_id, now_ms);
}

std::vector<UsageRow> take_new_errand_usage_rows(brain::Brain& brain, const bj::object& call,
                                                 std::span<const ModelCallCost> costs, std::uint64_t now_ms) {
  auto run = own_errand_run(brain, call);
  if (!run) return {};
  const auto hooks = agent_hooks(brain);
  return hooks->take_new_errand_usage_rows(brain, run->turn_id, costs, now_ms);
}

RavikMode read_ravik_decision_setting(const bj::value& settings, RavikKind kind) {
  const auto* decisions = member(settings, "ravikDecisions");
  if (!decisions || !decisions->is_object()) return RavikMode::off;
  auto key = [&] {
    switch (kind) {
      case RavikKind::tools: return "tools";
      case RavikKind::agents: return "agents";
      case RavikKind::observations: return "observations";
      case RavikKind::logs: return "logs";
      case RavikKind::computer: {
        const auto* c = decisions->get_object().if_contains("computer");
        return c && !c->is_null() ? "computer" : "tools";
      }
    }
    return "tools";
  }();
  const auto word = text_or_empty(member(*decisions, key));
  if (word == "shadow") return RavikMode::shadow;
  if (word == "assisted") return RavikMode::assisted;
  return RavikMode::off;
}

void RavikTurnContext::register_pending(PendingRavikDecision pending) {
  std::lock_guard lock(mutex_);
  pending_.push_back(std::move(pending));
}

std::vector<PendingRavikDecision> RavikTurnContext::take_pending() {
  std::lock_guard lock(mutex_);
  return std::exchange(pending_, {});
}

void RavikTurnContext::drop_pending(std::string_view id) {
  std::lock_guard lock(mutex_);
  std::erase_if(pending_, [&](const PendingRavikDecision& p) { return p.id == id; });
}

void RavikTurnContext::add_decision(bj::value decision) {
  std::lock_guard lock(mutex_);
  decisions_.push_back(std::move(decision));
}

std::vector<bj::value> RavikTurnContext::decisions() const {
  std::lock_guard lock(mutex_);
  return decisions_;
}

std::shared_ptr<RavikTurnContext> build_ravik_turn_context(const bj::value& settings, std::string conversation,
                                                           std::string run_id, const brain::AgentDefinition* profile) {
  const auto tools = read_ravik_decision_setting(settings, RavikKind::tools);
  const auto agents = read_ravik_decision_setting(settings, RavikKind::agents);
  const auto observations = read_ravik_decision_setting(settings, RavikKind::observations);
  const auto logs = read_ravik_decision_setting(settings, RavikKind::logs);
  if (tools == RavikMode::off && agents == RavikMode::off && observations == RavikMode::off &&
      logs == RavikMode::off)
    return nullptr;
  auto context = std::make_shared<RavikTurnContext>();
  context->conversation = std::move(conversation);
  context->run_id = std::move(run_id);
  context->policy_key = fmt::format("{}|{}|{}", text_or_empty(member(settings, "permissionMode")),
                                    text_or_empty(member(settings, "osAutomation")), profile ? profile->key : "");
  if (profile) context->agent_identity = profile->cloud_id;
  context->tools = tools;
  context->agents = agents;
  context->observations = observations;
  context->logs = logs;
  return context;
}

std::string run_origin_label(RunOrigin origin, std::string_view agent_name) {
  switch (origin) {
    case RunOrigin::panel:
    case RunOrigin::command:
    case RunOrigin::orrin: {
      const auto name = common::trim_unicode(agent_name, common::InvalidBytes::replace);
      return name.empty() ? "Chat" : "Chat with " + std::string(agent_name);
    }
    case RunOrigin::remote: return "A request from your web account";
    case RunOrigin::long_task: return "A long task";
    case RunOrigin::workflow: return "A workflow";
    case RunOrigin::cognitive: return "The Cognitive Core";
    case RunOrigin::tamsel: return "A Tamsel employee";
    case RunOrigin::external: return "Another app";
  }
  return "Chat";
}

MemorySpace memory_space_for_agent(brain::Brain& brain, const std::optional<std::string>& agent_key,
                                   bool persons_run) {
  const auto hooks = agent_hooks(brain);
  if (agent_key) {
    if (auto space = hooks->lookup_memory_space(brain, *agent_key)) return *space;
    return {"external:invalid-employee", {}};
  }
  if (persons_run)
    if (auto space = hooks->personal_memory_space(brain)) return *space;
  return {"external:unassigned", {}};
}

std::optional<std::string> tamsel_context_note(brain::Brain& brain, const bj::object& call) {
  // A Tamsel run's calls carry their own context.
  if (const auto* ref = call.if_contains("_tamselRun"); ref && ref->is_object()) return std::nullopt;
  const auto view = chat::read_tamsel_focus(brain);
  if (!view) return std::nullopt;
  const std::string company = view->company.empty() ? "the person's company" : "the company \"" + view->company + "\"";
  std::string note = fmt::format("Tamsel is open beside this chat, on {}{}.", company, view->paused ? " (paused)" : "");
  std::string this_task;
  if (!view->task.empty()) {
    note += " The person is looking at the task " + view->task;
    if (!view->title.empty()) note += " \"" + view->title + "\"";
    std::string facts;
    for (const auto* f : {&view->status, &view->assignee})
      if (!f->empty()) facts += (facts.empty() ? "" : ", ") + *f;
    if (!facts.empty()) note += " (" + facts + ")";
    note += ".";
    this_task = " \"This task\", \"it\" or \"here\" means " + view->task + ".";
  } else {
    note += " No task is open; the person is looking at the company.";
  }
  note += "\n\n";
  note +=
      "Tamsel routing rules:\n- Requests about tasks, the team, employees, reviews, approvals, budgets or what needs "
      "the person mean THIS company in Tamsel." +
      this_task +
      "\n- Use the tamsel_* tools: tamsel_read_task to read a task, tamsel_overview for the whole company, "
      "tamsel_new_task, tamsel_update_task, tamsel_comment_task and tamsel_start_task to act. Say what you "
      "changed.\n- Tamsel is this app's module, not a folder, a website or a window: do not look for it on disk, in "
      "a browser or by driving the screen.";
  return note;
}

void note_employee_check_failure(brain::Brain& brain, std::string_view result_text) {
  if (result_text != kEmployeeCheckFailed) return;
  auto& note = brain.state<EmployeeRefreshNote>();
  {
    std::lock_guard lock(note.mutex);
    const auto now = note.now();
    if (note.last && now - *note.last < std::chrono::seconds(30)) return;
    note.last = now;
  }
  const auto hooks = agent_hooks(brain);
  hooks->refresh_employee_grants(brain);
}

bool is_hosted_provider(std::string_view provider) { return provider != "local" && provider != "cliagent"; }

std::expected<bj::object, PluginGrantRefusal> check_plugin_tool_grant(
    const std::map<std::string, bj::object, std::less<>>& index, const std::set<std::string, std::less<>>& allowed,
    const std::map<std::string, std::set<std::string, std::less<>>, std::less<>>& grants, std::string_view tool_id,
    const std::optional<std::string>& agent, std::uint8_t grant_mode) {
  auto it = index.find(tool_id);
  if (it == index.end()) return std::unexpected(PluginGrantRefusal::unknown);
  if (!allowed.contains(tool_id)) return std::unexpected(PluginGrantRefusal::not_allowed);
  if (grant_mode == 2) return it->second;
  if (agent) {
    auto g = grants.find(*agent);
    if (g != grants.end() && g->second.contains(tool_id)) return it->second;
  }
  return std::unexpected(PluginGrantRefusal::not_granted);
}

std::optional<std::string> prefix_untrusted_block(std::string_view prefix, std::string_view text) {
  if (!text.starts_with("<untrusted_data source=\"")) return std::nullopt;
  return std::string(prefix) + std::string(text);
}

}  // namespace cvn::agent
