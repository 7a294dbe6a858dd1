#include "brain/agent/delegation.hpp"

// Asio frees its coroutine frames with the matching aligned delete; GCC 12
// cannot see through that pairing once it inlines the allocator.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "brain/agent/agent_hooks.hpp"
#include "brain/agent/agent_turn.hpp"
#include "brain/agent/run_context.hpp"
#include "brain/agent/run_registry.hpp"
#include "brain/agent/step_notes.hpp"
#include "brain/brain.hpp"
#include "brain/chat/agent_order.hpp"
#include "brain/chat/outgoing.hpp"
#include "brain/providers/list_filters.hpp"
#include "brain/settings/permission_rules.hpp"
#include "common/ids.hpp"
#include "common/json.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "rt/scope.hpp"
#include "rt/time.hpp"

namespace cvn::agent {

namespace asio = boost::asio;
namespace bj = boost::json;

namespace {

constexpr std::string_view kBrowserTools[] = {
    "read_page",   "click",       "click_at",      "fill",         "select_option",       "scroll",
    "press_key",   "go_back",     "close_tab",     "screenshot",   "screenshot_elements", "move_mouse",
    "find_text",   "read_selection", "remember_page", "get_current_url", "upload_image",   "navigate",
    "open_tab",    "switch_tab"};
constexpr std::string_view kDesktopTools[] = {
    "system_move_mouse", "system_click", "system_drag",  "system_draw",   "system_scroll",
    "system_type",       "system_press_keys", "focus_window", "launch_app", "manage_window",
    "set_clipboard",     "run_command",  "ide_run"};
constexpr std::size_t kRoutingTextBudget = 8000;
constexpr std::string_view kStoppedSubtask = "(Stopped by the user.)";

const bj::value* member(const bj::value& v, std::string_view key) {
  const auto* o = v.if_object();
  return o ? o->if_contains(key) : nullptr;
}

std::string text_of(const bj::value* v) { return v && v->is_string() ? std::string(v->get_string()) : ""; }

std::string trimmed(std::string_view text) { return common::trim_unicode(text, common::InvalidBytes::keep); }

std::string folded(std::string_view text) { return common::lower_unicode(trimmed(text), common::InvalidBytes::keep); }

std::vector<brain::PermissionRule> rules_for(const brain::AgentDefinition* agent, const bj::value& settings) {
  auto rules = brain::default_permission_rules(text_of(member(settings, "permissionMode")));
  if (agent) {
    rules.insert(rules.end(), agent->permission.begin(), agent->permission.end());
  } else if (const auto* p = member(settings, "permission")) {
    auto parsed = brain::parse_permission_rules(*p);
    rules.insert(rules.end(), parsed.begin(), parsed.end());
  }
  return rules;
}

const brain::AgentDefinition* find_by_name(const std::vector<brain::AgentDefinition>& agents, std::string_view name) {
  const auto wanted = folded(name);
  if (wanted.empty()) return nullptr;
  for (const auto& a : agents)
    if (folded(a.name) == wanted) return &a;
  return nullptr;
}

// What the delegation's lanes share while they run.
struct Delegation {
  std::shared_ptr<brain::Brain> brain;
  bj::value settings;
  std::optional<PriceTable> prices;
  std::vector<DelegatedTask> tasks;
  std::mutex slots_mutex;
  std::vector<std::optional<std::string>> slots;
  std::atomic<std::size_t> next_pool{0};
  std::vector<std::size_t> screen;
  std::vector<std::size_t> pool;
};

bool run_stopped(brain::Brain& brain) { return current_run_stop_requested(brain); }

void log_lane_failure(const std::exception_ptr& escaped) {
  try {
    std::rethrow_exception(escaped);
  } catch (const std::exception& e) {
    log::write("agent", "a sub-agent lane failed: {}", e.what());
  } catch (...) {
    log::line("agent", "a sub-agent lane failed");
  }
}

// One subtask from its start notice to its end notice; its result text.
boost::asio::awaitable<std::string> run_one_subtask(Delegation& d, const DelegatedTask& task) {
  auto& brain = *d.brain;
  if (run_stopped(brain)) co_return std::string(kStoppedSubtask);
  const auto id = "sub-" + common::new_uuid_v4();
  const auto agent_name = task.agent ? task.agent->name : std::string();
  chat::post_ui_message(brain, bj::object{{"type", "sub_agent_start"},
                                          {"id", id},
                                          {"agent", agent_name},
                                          {"title", common::collapse_whitespace(task.title, 80)},
                                          {"index", task.index + 1},
                                          {"count", task.count},
                                          {"kind", task.kind}});
  const auto started = std::chrono::steady_clock::now();
  auto op = verify_employee_for_run(d.brain, task.agent, task.instructions, d.settings, d.prices);
  auto outcome = co_await std::move(op);
  std::string text = outcome.text;
  if (!task.agent && !task.asked_for.empty())
    text += fmt::format("\n(Note: no agent named \"{}\" can take subtasks — this ran as the default sub-agent.)",
                        task.asked_for);
  if (task.routed && task.agent)
    text += fmt::format("\n(Note: you named no agent that could take this, so a routing check gave it to {}.)",
                        task.agent->name);
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
  bj::object done{{"type", "sub_agent_done"}, {"id", id},           {"agent", agent_name},
                  {"text", text},              {"steps", outcome.steps}, {"seconds", seconds},
                  {"cutOff", outcome.stopped_at_limit}};
  if (outcome.stop_reason) done["error"] = *outcome.stop_reason;
  chat::post_ui_message(brain, std::move(done));
  co_return text;
}

boost::asio::awaitable<void> run_into_slot(Delegation& d, std::size_t i) {
  auto op = run_one_subtask(d, d.tasks[i]);
  auto text = co_await std::move(op);
  std::lock_guard lock(d.slots_mutex);
  d.slots[i] = std::move(text);
}

// Subtasks that may use the screen: one at a time, in order.
boost::asio::awaitable<void> screen_lane(std::shared_ptr<Delegation> d) {
  for (const auto i : d->screen) {
    if (run_stopped(*d->brain)) co_return;
    auto op = run_into_slot(*d, i);
    co_await std::move(op);
  }
}

// One worker of the pool: takes the next untaken subtask until none is left.
boost::asio::awaitable<void> pool_worker(std::shared_ptr<Delegation> d) {
  while (!run_stopped(*d->brain)) {
    const auto k = d->next_pool.fetch_add(1);
    if (k >= d->pool.size()) co_return;
    auto op = run_into_slot(*d, d->pool[k]);
    co_await std::move(op);
  }
}

// Both lanes as children of this task on its executor (so they keep the
// current run), joined here.
boost::asio::awaitable<std::string> run_parallel(std::shared_ptr<Delegation> d, std::uint32_t max) {
  d->slots.assign(d->tasks.size(), std::nullopt);
  for (std::size_t i = 0; i < d->tasks.size(); ++i) (d->tasks[i].touches_screen ? d->screen : d->pool).push_back(i);
  const auto workers = d->pool.empty()
                           ? std::size_t{0}
                           : std::max<std::size_t>(1, std::min<std::size_t>({max, kPoolWorkers, d->pool.size()}));
  auto ex = co_await asio::this_coro::executor;
  rt::CancelToken joined;
  auto left = std::make_shared<std::atomic<std::size_t>>(workers + 1);
  const auto lane_ended = [left, joined](const std::exception_ptr& escaped) {
    if (escaped) log_lane_failure(escaped);
    if (left->fetch_sub(1) == 1) joined.cancel();
  };
  asio::co_spawn(ex, screen_lane(d), lane_ended);
  for (std::size_t w = 0; w < workers; ++w) asio::co_spawn(ex, pool_worker(d), lane_ended);
  auto all_done = joined.wait();
  co_await std::move(all_done);

  std::string out = "Sub-agent results:";
  std::lock_guard lock(d->slots_mutex);
  for (std::size_t i = 0; i < d->tasks.size(); ++i) {
    const auto& t = d->tasks[i];
    const auto agent = t.agent ? std::optional(t.agent->name) : std::nullopt;
    out += subtask_heading(t.title, agent, d->slots[i].value_or("(No result.)"));
  }
  co_return out;
}

boost::asio::awaitable<std::string> run_chain(Delegation& d) {
  std::string out = "Sub-agent results (chain):";
  std::string previous;
  for (auto& t : d.tasks) {
    if (run_stopped(*d.brain)) break;
    std::string instructions;
    for (std::size_t at = 0;;) {
      const auto found = t.instructions.find("{previous}", at);
      instructions += t.instructions.substr(at, found == std::string::npos ? std::string::npos : found - at);
      if (found == std::string::npos) break;
      instructions += previous;
      at = found + std::string_view("{previous}").size();
    }
    t.instructions = std::move(instructions);
    auto op = run_one_subtask(d, t);
    auto text = co_await std::move(op);
    const auto agent = t.agent ? std::optional(t.agent->name) : std::nullopt;
    out += subtask_heading(t.title, agent, text);
    previous = std::move(text);
  }
  co_return out;
}

// Asks the adviser which agent should take the subtasks that name none it
// knows; in assisted mode a valid pick gives the subtask to that agent.
boost::asio::awaitable<void> route_subtasks(brain::Brain& brain, std::vector<bj::object>& list,
                                            const std::vector<brain::AgentDefinition>& eligible, bool assisted) {
  std::vector<const brain::AgentDefinition*> options;
  for (const auto& a : eligible)
    if (!a.hidden) options.push_back(&a);
  const auto conversation = current_run_conversation_id(brain);
  if (options.empty() || !conversation) co_return;
  std::vector<std::size_t> picked;
  for (std::size_t i = 0; i < list.size() && picked.size() < kRoutedSubtasks; ++i)
    if (!find_by_name(eligible, text_of(list[i].if_contains("agent")))) picked.push_back(i);
  if (picked.empty()) co_return;
  const auto per_task = kRoutingTextBudget / picked.size();
  std::vector<std::string> texts;
  for (const auto i : picked) texts.push_back(common::take_chars(text_of(list[i].if_contains("instructions")), per_task));
  std::vector<std::string> names;
  for (const auto* o : options) names.push_back(o->name);
  auto hooks = agent_hooks(brain);
  auto ask = hooks->adviser_route_subtasks(brain, *conversation, std::move(texts), names, assisted);
  const auto answers = co_await std::move(ask);
  if (answers.size() != picked.size() || !assisted) co_return;
  for (std::size_t q = 0; q < picked.size(); ++q) {
    if (!answers[q]) continue;
    const auto pick = adviser_option_pick(*answers[q], options.size());
    if (!pick) continue;
    auto& task = list[picked[q]];
    const auto own = trimmed(text_of(task.if_contains("agent")));
    task["agent"] = options[*pick]->name;
    task["_routedBy"] = "ravik";
    if (!own.empty()) task["_askedFor"] = own;
  }
}

}  // namespace

std::uint32_t read_max_subagents(const bj::value& settings) {
  const auto* v = member(settings, "maxSubagents");
  if (!v) return kDefaultMaxSubagents;
  if (v->is_uint64()) return static_cast<std::uint32_t>(std::min<std::uint64_t>(v->get_uint64(), UINT32_MAX));
  if (v->is_int64()) return v->get_int64() < 0 ? kDefaultMaxSubagents
                                               : static_cast<std::uint32_t>(std::min<std::int64_t>(v->get_int64(), UINT32_MAX));
  if (v->is_double()) {
    const double d = v->get_double();
    if (d >= 0 && d == static_cast<double>(static_cast<std::uint64_t>(std::min(d, 4e9)))) return static_cast<std::uint32_t>(d);
  }
  return kDefaultMaxSubagents;
}

std::vector<bj::object> kept_subtasks(const bj::value& list, std::uint32_t max, bool chain) {
  std::vector<bj::object> out;
  const auto* items = list.if_array();
  if (!items) return out;
  for (const auto& item : *items) {
    if (out.size() >= max) break;
    const auto* o = item.if_object();
    if (!o) continue;
    if (trimmed(text_of(o->if_contains("instructions"))).empty()) continue;
    bj::object task = *o;
    const auto* title = o->if_contains("title");
    std::string text;
    if (title && title->is_string()) text = std::string(title->get_string());
    else if (title && !title->is_null()) text = json::dump(*title);
    if (text.empty()) text = fmt::format("{} {}", chain ? "Step" : "Subtask", out.size() + 1);
    task["title"] = trimmed(text);
    out.push_back(std::move(task));
  }
  return out;
}

std::vector<brain::AgentDefinition> eligible_agents(const std::vector<brain::AgentDefinition>& registry) {
  std::vector<brain::AgentDefinition> out;
  for (const auto& a : registry)
    if (a.mode != "primary") out.push_back(a);
  return out;
}

std::optional<std::size_t> adviser_option_pick(std::string_view answer, std::size_t options) {
  if (answer.size() < 2 || answer[0] != 'a') return std::nullopt;
  auto digits = answer.substr(1);
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  std::size_t n = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  if (n < 1 || n > options) return std::nullopt;
  return n - 1;
}

bool is_browser_tool(std::string_view name) { return std::ranges::find(kBrowserTools, name) != std::end(kBrowserTools); }
bool is_desktop_tool(std::string_view name) { return std::ranges::find(kDesktopTools, name) != std::end(kDesktopTools); }

bool task_touches_screen(const brain::AgentDefinition* agent, const bj::value& settings) {
  const auto rules = rules_for(agent, settings);
  const auto allowed = [&](std::string_view tool) { return !providers::is_tool_blanket_denied(rules, tool); };
  if (std::ranges::any_of(kBrowserTools, allowed)) return true;
  if (text_of(member(settings, "osAutomation")) == "off") return false;
  return std::ranges::any_of(kDesktopTools, allowed);
}

boost::asio::awaitable<SubAgentOutcome> verify_employee_for_run(std::shared_ptr<brain::Brain> brain,
                                                                std::optional<brain::AgentDefinition> agent,
                                                                std::string instructions, bj::value settings,
                                                                std::optional<PriceTable> cloud_prices,
                                                                bj::array history) {
  auto hooks = agent_hooks(*brain);
  if (agent) {
    auto check = hooks->check_employee_device_grant(*brain, *agent);
    const auto refusal = co_await std::move(check);
    if (refusal) {
      note_employee_check_failure(*brain, *refusal);
      SubAgentOutcome out;
      out.text = "(Not run: " + *refusal + ")";
      out.stop_reason = *refusal;
      co_return out;
    }
  }
  SubAgentRequest request;
  request.brain = brain;
  request.seed_messages = std::move(history);
  request.subtask = std::move(instructions);
  request.permission_source = settings;
  request.parent_settings = std::move(settings);
  request.cloud_prices = std::move(cloud_prices);
  request.call = rt::scope_value<CurrentTurnCall>().value_or(TurnCallSettings{});
  auto scope = rt::current_scope();
  if (agent) scope = scope->with<TurnMemorySpace>(memory_space_for_agent(*brain, agent->key, false));
  request.agent = std::move(agent);
  auto op = run_sub_agent(std::move(request));
  auto scoped = rt::within(std::move(scope), std::move(op));
  co_return co_await std::move(scoped);
}

boost::asio::awaitable<std::string> delegate_to_sub_agents(std::shared_ptr<brain::Brain> brain, bj::value args,
                                                           bj::value settings) {
  // The tool is not offered this deep; a model that calls it anyway must not
  // nest sub-agents without end.
  if (sub_agent_depth(settings) > kSubAgentDepthLimit) co_return "Unknown tool: spawn_subagents";
  if (args.is_array()) args = bj::object{{"tasks", std::move(args)}};
  const auto max = read_max_subagents(settings);
  const bj::value none;
  const auto* chain_list = member(args, "chain");
  const auto* task_list = member(args, "tasks");
  auto chain = kept_subtasks(chain_list ? *chain_list : none, max, true);
  auto tasks = kept_subtasks(task_list ? *task_list : none, max, false);
  if (chain.empty() && tasks.empty()) co_return std::string(kNoSubtasks);

  const auto eligible = eligible_agents(read_agent_registry(*brain));
  const auto mode = read_ravik_decision_setting(settings, RavikKind::agents);
  const bool as_chain = !chain.empty();
  auto& list = as_chain ? chain : tasks;
  if (mode != RavikMode::off) {
    auto routing = route_subtasks(*brain, list, eligible, mode == RavikMode::assisted);
    co_await std::move(routing);
  }
  // No confirmation card is wired here: work the person asked to approve
  // never runs unasked.
  if (text_of(member(settings, "delegationApproval")) == "ask") co_return std::string(kDelegationNotApproved);

  auto d = std::make_shared<Delegation>();
  d->brain = brain;
  auto hooks = agent_hooks(*brain);
  auto prices_op = hooks->load_cloud_model_list(*brain);
  d->prices = co_await std::move(prices_op);
  const auto named_agents = chat::collect_subtask_agents(bj::array(list.begin(), list.end()));
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& o = list[i];
    DelegatedTask t;
    const auto& named = named_agents[i];
    if (const auto* a = find_by_name(eligible, named)) t.agent = *a;
    else if (!trimmed(named).empty()) t.asked_for = named;
    t.title = text_of(o.if_contains("title"));
    t.instructions = text_of(o.if_contains("instructions"));
    t.routed = text_of(o.if_contains("_routedBy")) == "ravik";
    t.touches_screen = task_touches_screen(t.agent ? &*t.agent : nullptr, settings);
    t.kind = as_chain ? "chain" : "task";
    t.index = i;
    t.count = list.size();
    d->tasks.push_back(std::move(t));
  }
  d->settings = std::move(settings);
  if (as_chain) {
    auto op = run_chain(*d);
    co_return co_await std::move(op);
  }
  auto op = run_parallel(d, max);
  co_return co_await std::move(op);
}

}  // namespace cvn::agent
