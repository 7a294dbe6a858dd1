#include "brain/agent/agent_turn.hpp"

#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "brain/agent/agent_model.hpp"
#include "brain/agent/budgets.hpp"
#include "brain/agent/loop_helpers.hpp"
#include "brain/agent/model_choice.hpp"
#include "brain/agent/run_context.hpp"
#include "brain/agent/run_registry.hpp"
#include "brain/agent/turn_messages.hpp"
#include "brain/agent/turn_prompt.hpp"
#include "brain/agent/turn_state.hpp"
#include "brain/brain.hpp"
#include "brain/chat/conversation_load.hpp"
#include "brain/chat/conversation_save.hpp"
#include "brain/chat/conversations.hpp"
#include "brain/chat/failure_hints.hpp"
#include "brain/chat/message_images.hpp"
#include "brain/chat/notices.hpp"
#include "brain/chat/outgoing.hpp"
#include "brain/prompts/system_prompt.hpp"
#include "brain/providers/model_chain.hpp"
#include "brain/providers/model_chain_task_profile.hpp"
#include "brain/providers/provider_ids.hpp"
#include "brain/settings/settings_store.hpp"
#include "common/ids.hpp"
#include "common/json_convert.hpp"
#include "rt/scope.hpp"
#include "rt/time.hpp"
#include "store/shortcuts.hpp"

// Asio frees its coroutine frames with the matching aligned delete; GCC 12
// cannot see through that pairing once it inlines the allocator.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace cvn::agent {

namespace bj = boost::json;

namespace {

constexpr std::string_view kPicturesDisabled = "Image attachments are disabled in settings; sending text only.";

struct TurnConfig {
  bj::value settings;
  bj::value config;
  std::vector<brain::AgentDefinition> agents;
};

TurnConfig read_turn_config(brain::Brain& brain) {
  auto& store = brain.store();
  TurnConfig c;
  c.settings = brain::read_settings_document(store);
  c.config = store::read_local_store_value(store, "config");
  c.agents = brain::build_agent_registry(c.config, store::read_local_store_value(store, "agents"),
                                         store::read_local_store_value(store, "cloudAgents"));
  return c;
}

}  // namespace

std::vector<brain::AgentDefinition> read_agent_registry(brain::Brain& brain) { return read_turn_config(brain).agents; }

namespace {

bool usable_profile(const brain::AgentDefinition& def) { return def.key != "subagent"; }

const brain::AgentDefinition* usable_by_key(const std::vector<brain::AgentDefinition>& agents, std::string_view key) {
  const auto* def = brain::find_agent_profile(agents, key);
  return def && usable_profile(*def) ? def : nullptr;
}

std::string text_member(const bj::value& v, std::string_view key) {
  const auto* o = v.if_object();
  const auto* m = o ? o->if_contains(key) : nullptr;
  return m && m->is_string() ? std::string(m->get_string()) : std::string();
}

// The request's agent, else the conversation's, else the active one; then
// the default agent, "build", or the first usable profile.
std::optional<brain::AgentDefinition> resolve_turn_agent(brain::Brain& brain, const TurnConfig& config,
                                                         const TurnRequest& request) {
  auto& store = brain.store();
  std::string from_conversation;
  if (request.conversation_id && !request.conversation_id->empty()) {
    from_conversation = conversation_agent_or_active(store, *request.conversation_id);
  } else {
    const auto active = store::read_local_store_value(store, "activeConversationId");
    const auto active_id = active.is_string() ? std::string(active.get_string()) : std::string();
    auto of_active = active_id.empty() ? std::nullopt : conversation_agent(store, active_id);
    from_conversation = of_active ? *of_active : chat::read_active_agent_id(store);
  }
  const auto id = first_non_blank(request.agent_id, from_conversation).value_or("");
  const brain::AgentDefinition* def = id.empty() ? nullptr : usable_by_key(config.agents, id);
  if (!def) {
    const auto fallback = text_member(config.settings, "default_agent");
    if (!fallback.empty()) def = usable_by_key(config.agents, fallback);
  }
  if (!def) def = usable_by_key(config.agents, "build");
  if (!def) {
    for (const auto& a : config.agents)
      if (usable_profile(a)) {
        def = &a;
        break;
      }
  }
  if (!def) return std::nullopt;
  return *def;
}

bj::value finite_or_null(double v) { return std::isfinite(v) ? bj::value(v) : bj::value(nullptr); }

// `taskBudgetEuro` as the turn reads it: missing or null 2, booleans 1 or 0,
// numbers as they are, texts parsed; what does not read as a number is 0.
double read_task_budget_setting(const bj::value& settings) {
  const auto* o = settings.if_object();
  const auto* v = o ? o->if_contains("taskBudgetEuro") : nullptr;
  if (!v || v->is_null()) return kDefaultTaskBudgetEuro;
  double out = 0;
  if (v->is_bool()) out = v->get_bool() ? 1 : 0;
  else if (v->is_number()) out = v->to_number<double>();
  else if (v->is_string()) {
    const auto& t = v->get_string();
    if (std::ranges::all_of(t, [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); })) return 0;
    out = parse_json_number(*v);
  } else return 0;
  return std::isnan(out) ? 0 : out;
}

std::int64_t turn_step_limit(const std::optional<brain::AgentDefinition>& agent, bool auto_switch,
                             const bj::value& settings) {
  if (agent && agent->steps && *agent->steps != 0) return std::min<std::int64_t>(*agent->steps, kAgentStepCeiling);
  if (auto_switch) return kUnlimitedSteps;
  const auto* o = settings.if_object();
  const auto* v = o ? o->if_contains("maxSteps") : nullptr;
  if (!v || !(v->is_int64() || v->is_uint64())) return kDefaultMaxSteps;
  if (v->is_uint64()) return static_cast<std::int64_t>(std::min<std::uint64_t>(v->get_uint64(), kUnlimitedSteps));
  return v->get_int64() <= 0 ? kUnlimitedSteps : v->get_int64();
}

std::uint64_t counted_bytes(const bj::array& messages, const bj::array& new_files) {
  std::uint64_t total = 0;
  const auto files_bytes = [](const bj::value* files) {
    std::uint64_t n = 0;
    if (!files || !files->is_array()) return n;
    for (const auto& f : files->get_array()) n += text_member(f, "text").size();
    return n;
  };
  for (const auto& m : messages) {
    total += text_member(m, "text").size();
    if (const auto* o = m.if_object()) total += files_bytes(o->if_contains("files"));
  }
  bj::value nf = new_files;
  return total + files_bytes(&nf);
}

// The route of an auto-switch turn: the class of the request, the ranked
// chain and the model chosen from it.
boost::asio::awaitable<void> choose_route(TurnState& turn, const bj::array& stored) {
  const bool vision_off = [&] {
    const auto* o = turn.settings.if_object();
    const auto* v = o ? o->if_contains("visionEnabled") : nullptr;
    return v && v->is_bool() && !v->get_bool();
  }();
  const auto pictures = vision_off ? 0u : static_cast<std::uint32_t>(turn.request.images.size());
  const auto flags =
      providers::classify_task_text(turn.request.text, pictures, counted_bytes(stored, turn.files));
  turn.route_class = std::string(route_class(flags));
  const auto env = turn.call_env();
  const auto access = providers::read_provider_access(&turn.brain->store(), turn.settings, false, env.programs);
  const auto chain = providers::build_model_chain(turn.settings, access, false);
  const auto current = providers::resolve_model_target(turn.settings);
  const auto last = last_served_for_class(stored, turn.route_class, chain);
  const auto ranked = providers::rank_model_chain(chain, flags, last, current, env.mono_now(), env.cooldown_table());
  RouteQuestion question;
  question.task = turn.request.text;
  question.settings = turn.settings;
  question.chain = ranked;
  question.image_count = pictures;
  question.long_context = flags.long_input;
  question.explicit_choice = turn.pinned;
  auto advice = agent_hooks(*turn.brain)->adviser_route_model(*turn.brain, std::move(question));
  const std::optional<ModelTarget> advised = co_await std::move(advice);
  const auto chosen =
      advised       ? *advised
      : turn.pinned ? current
                    : pick_model(ranked, current, auto_switch_pinned(turn.settings), env.mono_now(),
                                 env.cooldown_table());
  turn.settings = providers::apply_model_target(turn.settings, chosen);
  turn.chain = route_from(chosen, ranked, false);
  set_task_route(turn.settings, turn.chain);
  chat::post_ui_message(*turn.brain, model_route_message(chosen, turn.route_class, turn.conversation_id,
                                                         advised ? "ravik" : "rules"));
}

// The set-up before the first step; false when a refusal ended the turn.
boost::asio::awaitable<bool> set_up_turn(TurnState& turn) {
  auto& brain = *turn.brain;
  auto& store = brain.store();
  auto hooks = agent_hooks(brain);
  const auto config = read_turn_config(brain);
  turn.agent = resolve_turn_agent(brain, config, turn.request);
  if (turn.agent) {
    auto check = hooks->check_employee_device_grant(brain, *turn.agent);
    const auto refusal = co_await std::move(check);
    if (refusal) {
      note_employee_check_failure(brain, *refusal);
      chat::post_ui_error(brain, *refusal);
      co_return false;
    }
  }

  // The settings copy, with the agent's model and sampling.
  turn.settings = config.settings;
  if (turn.agent) {
    auto [applied, changed] = apply_agent_model(turn.settings, *turn.agent);
    turn.settings = std::move(applied);
    turn.pinned = changed;
    if (auto* o = turn.settings.if_object()) {
      if (turn.agent->temperature) (*o)["temperature"] = finite_or_null(*turn.agent->temperature);
      if (turn.agent->top_p) (*o)["topP"] = finite_or_null(*turn.agent->top_p);
    }
  }
  if (turn.request.route) {
    if (auto target = providers::parse_model_target(*turn.request.route)) {
      turn.settings = providers::apply_model_target(turn.settings, *target);
      if (auto* o = turn.settings.if_object())
        if (auto* as = o->if_contains("autoSwitch"); as && as->is_object()) as->get_object()["enabled"] = false;
      turn.pinned = true;
    }
  }
  set_run_agent_id(brain, turn.agent_label_or_empty());
  turn.auto_switch = providers::read_auto_switch_enabled(turn.settings);
  turn.provider = providers::read_provider_id(turn.settings);

  if (!turn.auto_switch) {
    const auto env = turn.call_env();
    const auto state = read_provider_state(&store, turn.settings, env.programs);
    if (auto refusal = sign_in_text_for(state, turn.settings)) {
      chat::post_ui_error(brain, *refusal);
      co_return false;
    }
  }

  if (turn.request.conversation_id && !turn.request.conversation_id->empty())
    turn.conversation_id = *turn.request.conversation_id;
  else
    turn.conversation_id = chat::router_hooks(brain)->ensure_active_conversation(brain);
  if (auto refusal = bind_current_run_conversation(brain, turn.conversation_id)) {
    chat::post_ui_message(brain, binding_refusal_message(*refusal, turn.conversation_id));
    co_return false;
  }

  chat::post_ui_message(brain, running_message());
  turn.running_posted = true;
  turn.run_id = "turn-" + common::new_uuid_v4();
  turn.decisions = build_ravik_turn_context(turn.settings, turn.conversation_id, turn.run_id,
                                            turn.agent ? &*turn.agent : nullptr);
  turn.files = turn.request.attachments;

  auto stored = chat::load_conversation_messages(brain, turn.conversation_id);
  if (turn.auto_switch) {
    auto route = choose_route(turn, stored);
    co_await std::move(route);
  }
  turn.chain_length = std::max<std::uint32_t>(static_cast<std::uint32_t>(turn.chain.size()), 1);
  turn.switches = 0;
  if (auto* o = turn.settings.if_object()) (*o)["_cacheKey"] = turn.conversation_id;

  // The task budget: the smaller of the setting and the agent's own.
  {
    const double setting = read_task_budget_setting(turn.settings);
    const auto own = turn.agent ? turn.agent->budget_euro : std::nullopt;
    const bool own_ok = own && std::isfinite(*own) && *own > 0;
    if (!(std::isfinite(setting) && setting > 0)) turn.budget = own_ok ? *own : 0;
    else turn.budget = own_ok ? std::min(setting, *own) : setting;
    set_run_budget(brain, turn.budget);
  }
  const bool cloud_in_play = turn.auto_switch
                                 ? std::ranges::any_of(turn.chain, [](const auto& t) { return t.provider == "cloud"; })
                                 : turn.provider == "cloud";
  if (cloud_in_play && turn.budget > 0) {
    auto prices = co_await hooks->load_cloud_model_list(brain);
    if (prices) {
      turn.prices = std::move(prices);
      turn.metered = true;
    }
  }
  if (turn.metered && turn.agent && turn.agent->daily_budget_euro) {
    const double daily = *turn.agent->daily_budget_euro;
    const double today = agent_spend_today(store, turn.agent->key, today_date_text());
    if (daily <= today) {
      chat::post_ui_error(brain, fmt::format(fmt::runtime(kDailyBudgetSpent), turn.agent_label_or_empty(),
                                             fmt::format("{:.2f}", today), fmt::format("{:.2f}", daily)));
      co_return false;
    }
  }
  chat::post_ui_message(brain, budget_message(0, turn.budget, turn.metered, turn.conversation_id));
  store::remove_local_store_keys(store, std::vector<std::string>{chat::conversation_plan_key(turn.conversation_id)});
  chat::post_ui_message(brain, plan_cleared_message());

  bj::array images = turn.request.images;
  const auto* vision = turn.settings.is_object() ? turn.settings.get_object().if_contains("visionEnabled") : nullptr;
  if (!images.empty() && vision && vision->is_bool() && !vision->get_bool()) {
    images.clear();
    chat::post_ui_info(brain, std::string(kPicturesDisabled), "notice");
  }
  turn.messages = std::move(stored);
  turn.append_message(user_record(turn.request.text, images, turn.files, turn.request.from_command));
  if (turn.request.announce_history)
    chat::post_ui_message(brain, history_message(chat::messages_for_page(turn.conversation_id, turn.messages)));

  TurnPromptInputs inputs;
  inputs.base_prompt = prompts::system_prompt_for_turn(brain, turn.settings);
  inputs.agent_label = turn.agent_label();
  if (turn.agent) inputs.agent_instructions = turn.agent->prompt;
  inputs.config = config.config;
  inputs.agents = config.agents;
  inputs.settings = turn.settings;
  inputs.message = turn.request.text;
  inputs.extra_context = turn.request.extra_context;
  auto prompt_op = assemble_turn_prompt(brain, std::move(inputs));
  auto prompt = co_await std::move(prompt_op);
  if (prompt.recalled_notice) chat::post_ui_info(brain, *prompt.recalled_notice, "notice");
  turn.system_prompt = std::move(prompt.system_prompt);
  turn.context = std::move(prompt.context);

  for (auto& tool : hooks->collect_agent_tools(brain, turn.settings)) turn.tools.push_back(std::move(tool));
  if (is_hosted_provider(turn.provider)) {
    auto site_op = hooks->load_site_tools(brain, turn.settings);
    auto site_tools = co_await std::move(site_op);
    for (auto& t : site_tools) turn.tools.push_back(std::move(t));
    auto slate = plugin_slate_for_turn(brain, turn.conversation_id, turn.request.text);
    std::vector<bj::object> tools;
    for (auto& t : turn.tools)
      if (t.is_object()) tools.push_back(std::move(t.get_object()));
    apply_plugin_slate(std::move(slate), tools, turn.system_prompt);
    turn.tools.clear();
    for (auto& t : tools) turn.tools.push_back(std::move(t));
  }

  turn.step_limit = turn_step_limit(turn.agent, turn.auto_switch, turn.settings);
  turn.tool_calls_at_check = current_run_tool_calls(brain);

  if (turn.decisions && !turn.request.from_command && turn.provider != "cliagent") {
    std::vector<bj::object> offered;
    for (const auto& t : turn.tools)
      if (t.is_object()) offered.push_back(t.get_object());
    auto first = run_adviser_first_step(turn.adviser_run(), turn.request.text, std::move(offered), turn.messages.size());
    auto prepared = co_await std::move(first);
    if (prepared)
      for (auto& m : *prepared) turn.append_message(std::move(m.as_object()));
  }
  co_return true;
}

}  // namespace

std::optional<std::string> TurnState::agent_label() const {
  if (!agent || agent->name.empty()) return std::nullopt;
  return agent->name;
}

providers::ModelCallEnv turn_call_env(const std::shared_ptr<brain::Brain>& brain, const TurnCallSettings& call) {
  auto b = brain;
  auto env = providers::ModelCallEnv::for_brain(brain, [b](bj::object m) { chat::post_ui_message(*b, std::move(m)); });
  env.endpoints = call.endpoints;
  env.send = call.send;
  env.cooldowns = call.cooldowns;
  env.clock = call.clock;
  if (call.clients) env.clients = call.clients;
  return env;
}

providers::ModelCallEnv TurnState::call_env() const { return turn_call_env(brain, call); }

std::uint64_t TurnState::ms_since_step_start() const {
  const auto now = (call.clock ? *call.clock : rt::system_clock()).mono_now();
  return static_cast<std::uint64_t>(
      std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - step_start).count(), 0));
}

void TurnState::append_message(bj::object record) {
  messages.push_back(std::move(record));
  auto b = brain;
  chat::save_conversation_messages(*brain, conversation_id, messages,
                                   [b](bj::value m) { chat::post_ui_message(*b, std::move(m)); });
}

boost::asio::awaitable<void> run_agent_turn_entry(std::shared_ptr<brain::Brain> brain, TurnRequest request,
                                                  TurnCallSettings call) {
  auto turn = std::make_unique<TurnState>();
  turn->brain = brain;
  turn->call = std::move(call);
  turn->request = std::move(request);
  turn->stop = current_run_stop_signal(*brain).value_or(rt::CancelToken());
  // Memories of the turn go to the acting agent's space.
  const auto config = read_turn_config(*brain);
  const auto agent = resolve_turn_agent(*brain, config, turn->request);
  const bool persons = !(turn->request.conversation_id && !turn->request.conversation_id->empty());
  auto space = memory_space_for_agent(*brain, agent ? std::optional(agent->key) : std::nullopt, persons);
  auto scope = rt::current_scope()->with<TurnMemorySpace>(std::move(space))->with<CurrentTurnCall>(turn->call);
  auto body = [](TurnState& t) -> boost::asio::awaitable<void> {
    const bool ready = co_await set_up_turn(t);
    if (!ready) {
      // Refusals before `running` was posted leave only themselves on the page.
      if (!t.running_posted) end_current_run_quietly(*t.brain);
      end_current_run(*t.brain);
      co_return;
    }
    co_await run_turn_steps(t);
    co_await finish_turn(t);
  };
  auto op = body(*turn);
  co_await rt::within(std::move(scope), std::move(op));
}

TurnRequest turn_request_from_chat(const chat::ChatTurn& turn) {
  TurnRequest r;
  r.text = turn.text;
  r.images = turn.images;
  r.attachments = turn.files;
  r.conversation_id = turn.conversation;
  r.agent_id = turn.agent;
  r.route = turn.route;
  r.extra_context = turn.extra_context;
  r.announce_history = turn.announce_history;
  r.from_command = turn.from_command;
  return r;
}

std::function<boost::asio::awaitable<void>(chat::BrainPtr, chat::ChatTurn)> chat_turn_runner(TurnCallSettings call) {
  return [call](chat::BrainPtr brain, chat::ChatTurn turn) -> boost::asio::awaitable<void> {
    auto request = turn_request_from_chat(turn);
    auto op = run_agent_turn_entry(std::move(brain), std::move(request), call);
    co_await std::move(op);
  };
}

}  // namespace cvn::agent
