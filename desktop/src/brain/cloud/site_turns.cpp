// Turns the web account asks this computer to answer: the model check, the
// local conversation that mirrors the web chat, the one turn slot, the agent
// turn or a coding assistant's command turn, and cancelling.
#include <array>

#include "brain/agent/run_registry.hpp"
#include "brain/agent/run_registry_task.hpp"
#include "brain/brain.hpp"
#include "brain/chat/conversation_load.hpp"
#include "brain/chat/conversation_save.hpp"
#include "brain/chat/conversations.hpp"
#include "brain/chat/outgoing.hpp"
#include "brain/chat/remote_mirror.hpp"
#include "brain/chat/router_hooks.hpp"
#include "brain/cloud/site_link.hpp"
#include "brain/hook_slot.hpp"
#include "brain/settings/settings_store.hpp"
#include "brain/slash/slash_hooks.hpp"
#include "common/text.hpp"
#include "store/shortcuts.hpp"
#include "store/store_updates.hpp"
#include "store/typed_update.hpp"

// Asio frees its coroutine frames with the function that matches their
// aligned allocation; GCC 12 cannot see through that pairing and warns falsely.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace cvn::cloud {
namespace bj = boost::json;

namespace {

constexpr std::string_view kBusy =
    "This computer is still answering your last request from the web. Send the message again when it finishes.";

void reply_error(DeviceSender& out, const Uuid& id, std::string_view code, std::string message) {
  send_device_message(out, DeviceError{id, std::string(code), std::move(message)});
}
void reply_done(DeviceSender& out, const Uuid& id, std::string text) {
  send_device_message(out, TurnDone{id, std::move(text), ""});
}

// Text of at most n characters: n-1 and "…" when longer.
std::string truncate_with_ellipsis(std::string_view text, std::size_t n) {
  std::string head = common::take_chars(text, n);
  if (head.size() == text.size()) return head;
  return (n ? common::take_chars(text, n - 1) : std::string()) + "…";
}

// Takes the slot for the request unless a web turn holds it.
bool reserve_site_turn(brain::Brain& brain, const std::string& request) {
  auto& st = cloud_link_state(brain);
  std::lock_guard lock(st.mutex);
  if (st.site_turn) return false;
  st.site_turn = SiteTurn{request, {}};
  return true;
}
void set_site_turn_run(brain::Brain& brain, const std::string& request, const std::string& run) {
  auto& st = cloud_link_state(brain);
  std::lock_guard lock(st.mutex);
  if (st.site_turn && st.site_turn->request_id == request) st.site_turn->run_id = run;
}
// Empties the slot when it still holds this request.
void release_site_turn(brain::Brain& brain, const std::string& request) {
  auto& st = cloud_link_state(brain);
  std::lock_guard lock(st.mutex);
  if (st.site_turn && st.site_turn->request_id == request) st.site_turn.reset();
}

// The admitted run refused after all: ended again, the slot freed, "busy".
void give_up(brain::Brain& brain, const std::string& run, const std::string& request, DeviceSender& out,
             const Uuid& id, std::string refusal) {
  agent::finish_agent_run(brain, run);
  release_site_turn(brain, request);
  reply_error(out, id, "busy", std::move(refusal));
}

// A new conversation first in the list: "☁ " and the prompt on one line, cut to 60.
std::string create_site_conversation(brain::Brain& brain, std::string_view prompt) {
  bj::object record = chat::new_conversation("☁ " + common::collapse_whitespace(prompt, 60));
  const std::string id(record.at("id").get_string());
  auto changes = store::update_local_key(brain.store(), "conversations", store::RecordArray{},
                                         [&](bj::array& list) { list.insert(list.begin(), bj::value(record)); });
  chat::announce_local_changes(brain.store(), std::move(changes));
  return id;
}

// The whole settings document, announced.
void store_settings(brain::Brain& brain, const bj::object& settings) {
  store::update_settings(brain.store(), [&](bj::object& stored) { stored = settings; });
}

chat::PostToPage page_poster(brain::Brain& brain) {
  return [&brain](bj::value message) { chat::post_ui_message(brain, std::move(message)); };
}

// ---- the two turn tasks

void run_site_turn(const BrainPtr& brain, const std::string& request, const std::string& run,
                   const providers::ModelTarget& target, const std::string& conversation, std::string prompt) {
  chat::ChatTurn turn;
  turn.run_id = run;
  turn.text = std::move(prompt);
  turn.conversation = conversation;
  turn.route = providers::target_label(target);
  const auto hooks = chat::router_hooks(*brain);
  agent::spawn_run_task(brain, run, [brain, hooks, turn = std::move(turn), request]() -> boost::asio::awaitable<void> {
    auto running = hooks->run_agent_turn(brain, turn);
    co_await std::move(running);
    release_site_turn(*brain, request);
  });
}

void run_site_cli_turn(const BrainPtr& brain, const Uuid& id, const std::string& run, boost::json::object settings,
                       const providers::CliAgentKind& assistant, std::string command, DeviceSender out) {
  agent::spawn_run_task(brain, run, [=]() mutable -> boost::asio::awaitable<void> {
    chat::post_ui_message(*brain, bj::object{{"type", "running"}, {"value", true}});
    const rt::CancelToken stop = agent::current_run_stop_signal(*brain).value_or(rt::CancelToken());
    const auto hooks = brain::read_hook_slot<SiteModelHooks>(*brain);
    auto running = hooks->run_cli_agent_slash_command(brain, std::move(settings), assistant, std::move(command), stop);
    std::string answer = co_await std::move(running);
    release_site_turn(*brain, id.text());
    if (stop.is_cancelled())
      reply_error(out, id, "stopped", "Stopped on the computer before it answered.");
    else
      reply_done(out, id, std::move(answer));
  });
}

void start_site_cli_turn(const BrainPtr& brain, const Uuid& id, const providers::CliAgentKind& assistant,
                         bj::object settings, std::string command, DeviceSender out) {
  const std::string request = id.text();
  if (!reserve_site_turn(*brain, request)) return reply_error(out, id, "busy", std::string(kBusy));
  auto admitted = agent::register_agent_run(*brain, agent::new_run_request(agent::RunOrigin::remote,
                                                                           std::string(assistant.label)));
  if (!admitted) {
    release_site_turn(*brain, request);
    return reply_error(out, id, "busy", admitted.error());
  }
  set_site_turn_run(*brain, request, *admitted);
  run_site_cli_turn(brain, id, *admitted, std::move(settings), assistant, std::move(command), std::move(out));
}

// ---- a coding assistant's slash commands from the web

struct Handled {};  // answered; nothing more to do
struct GoOn {
  std::string prompt;
  std::optional<SiteCliSettings> settings;  // stored before the turn, its reply shown as a step
};
using CliRoute = std::variant<Handled, GoOn>;

boost::asio::awaitable<CliRoute> route_site_cli_command(const BrainPtr& brain, const bj::object& settings,
                                                        const providers::ModelTarget& target, const Uuid& id,
                                                        const std::string& prompt, DeviceSender& out) {
  const auto command = slash::parse_slash_command(prompt);
  if (!command) co_return GoOn{prompt, std::nullopt};
  const auto slash = slash::slash_hooks(*brain);
  const auto programs = slash->programs ? *slash->programs : providers::ProgramSearch::from_environment();
  const auto resolved = providers::resolve_cli_agent(bj::value(settings), target.model, programs);
  if (!resolved) co_return GoOn{prompt, std::nullopt};
  const auto& assistant = *resolved->kind;
  switch (slash::classify_slash_command(command->name, assistant.id)) {
    case slash::SlashAction::new_chat:
    case slash::SlashAction::compact:
    case slash::SlashAction::help:
      reply_done(out, id, "/" + command->name + " works in the app on the computer, for the chat open there.");
      co_return Handled{};
    default:
      break;
  }
  const auto hooks = brain::read_hook_slot<SiteModelHooks>(*brain);
  auto handling = hooks->handle_cli_slash_command(brain, settings, assistant, *command);
  auto outcome = co_await std::move(handling);
  if (std::holds_alternative<SiteCliGoOn>(outcome)) co_return GoOn{prompt, std::nullopt};
  if (auto* change = std::get_if<SiteCliSettings>(&outcome)) {
    if (change->go_on) {
      std::string next = *change->go_on;
      co_return GoOn{std::move(next), std::move(*change)};
    }
    store_settings(*brain, change->settings);
    reply_done(out, id, change->reply);
    co_return Handled{};
  }
  if (auto* reply = std::get_if<SiteCliReply>(&outcome)) {
    reply_done(out, id, reply->text);
    co_return Handled{};
  }
  start_site_cli_turn(brain, id, assistant, settings, std::get<SiteCliTurn>(outcome).command, out);
  co_return Handled{};
}

}  // namespace

std::optional<SiteChat> find_site_chat(brain::Brain& brain, const std::optional<Uuid>& chat) {
  if (!chat) return std::nullopt;
  const bj::value chats = store::read_local_store_value(brain.store(), "siteChats");
  const auto* entry = chats.is_object() ? chats.get_object().if_contains(chat->text()) : nullptr;
  const auto* o = entry ? entry->if_object() : nullptr;
  const auto* conv = o ? o->if_contains("conv") : nullptr;
  if (!conv || !conv->is_string()) return std::nullopt;
  const bj::array conversations = store::read_conversations(brain.store());
  if (!chat::find_conversation(conversations, conv->get_string())) return std::nullopt;
  SiteChat found{std::string(conv->get_string()), std::nullopt};
  if (const auto* seen = o->if_contains("seen")) {
    if (seen->is_uint64())
      found.seen = seen->get_uint64();
    else if (seen->is_int64() && seen->get_int64() >= 0)
      found.seen = static_cast<std::uint64_t>(seen->get_int64());
  }
  return found;
}

void remember_site_chat(brain::Brain& brain, const Uuid& chat, const std::string& conv, std::uint64_t seen) {
  store::set_site_chat(brain.store(), chat.text(), bj::value(conv), bj::value(seen));
}

bj::array site_turn_messages(const std::vector<TurnMessage>& history, std::uint64_t skip) {
  bj::array out;
  for (std::size_t i = 0; i < history.size(); ++i) {
    if (i < skip) continue;
    const auto& m = history[i];
    if (m.role == TurnRole::user)
      out.push_back(bj::object{{"role", "user"}, {"text", m.text}});
    else
      out.push_back(bj::object{{"role", "assistant"}, {"text", m.text}, {"toolCalls", bj::array()}});
  }
  return out;
}

boost::asio::awaitable<void> handle_site_turn(BrainPtr brain, RunTurn turn, DeviceSender out) {
  const Uuid id = turn.id;
  auto building = read_site_model_catalog(brain);
  const auto catalog = co_await std::move(building);
  const auto match = find_site_model(catalog, turn.model);
  if (!match) {
    reply_error(out, id, "not_offered", "This computer does not offer that model any more. Pick one again.");
    co_return;
  }
  if (match->provider->state != ProviderState::ready) {
    reply_error(out, id, "not_ready",
                match->provider->name + " is not ready on this computer: " + match->provider->detail);
    co_return;
  }
  const bj::object settings = brain::read_settings_document(brain->store());
  const auto target = resolve_site_model_target(bj::value(settings), turn.model);
  if (!target) {
    reply_error(out, id, "not_offered", "That model is not one this computer knows.");
    co_return;
  }
  GoOn go_on{turn.prompt, std::nullopt};
  if (target->provider == "cliagent") {
    auto routing = route_site_cli_command(brain, settings, *target, id, turn.prompt, out);
    auto routed = co_await std::move(routing);
    if (std::holds_alternative<Handled>(routed)) co_return;
    go_on = std::move(std::get<GoOn>(routed));
  }

  const std::string request = id.text();
  if (!reserve_site_turn(*brain, request)) {
    reply_error(out, id, "busy", std::string(kBusy));
    co_return;
  }
  auto admitted = agent::register_agent_run(
      *brain, agent::new_run_request(agent::RunOrigin::remote, "A request from your web account"));
  if (!admitted) {
    release_site_turn(*brain, request);
    reply_error(out, id, "busy", admitted.error());
    co_return;
  }
  const std::string run = *admitted;
  // Known from here on, so a cancel from now stops the run.
  set_site_turn_run(*brain, request, run);

  auto chat = find_site_chat(*brain, turn.conversation);
  if (chat) {
    if (auto refused = agent::claim_run_conversation(*brain, run, chat->conv)) {
      give_up(*brain, run, request, out, id, std::move(*refused));
      co_return;
    }
  }
  std::uint32_t steps = 0;
  if (go_on.settings) {
    store_settings(*brain, go_on.settings->settings);
    send_device_message(out, TurnStepMessage{id, ++steps, TurnStep{"settings",
                                                                     truncate_with_ellipsis(go_on.settings->reply, 300)}});
  }
  if (!chat) chat = SiteChat{create_site_conversation(*brain, turn.prompt), 0};
  const std::string& conversation = chat->conv;
  auto earlier = site_turn_messages(turn.history, chat->seen.value_or(0));
  if (!earlier.empty()) {
    auto messages = chat::load_conversation_messages(*brain, conversation);
    for (auto& m : earlier) messages.push_back(std::move(m));
    chat::save_conversation_messages(*brain, conversation, messages, page_poster(*brain));
  }
  const std::uint64_t seen = turn.history.size() + 2;
  if (turn.conversation) remember_site_chat(*brain, *turn.conversation, conversation, seen);
  if (auto refused = agent::claim_run_conversation(*brain, run, conversation)) {
    give_up(*brain, run, request, out, id, std::move(*refused));
    co_return;
  }
  {
    auto& link = brain->state<chat::RemoteLinkState>();
    std::lock_guard lock(link.mutex);
    chat::RemoteTurn remote;
    remote.conversation = conversation;
    remote.run_id = run;
    remote.request_id = request;
    if (turn.conversation) remote.site_chat_id = turn.conversation->text();
    remote.seen = seen;
    remote.step = steps;
    link.turn = std::move(remote);
  }
  arm_turn_relay(*brain, request, conversation);
  run_site_turn(brain, request, run, *target, conversation, std::move(go_on.prompt));
}

bool cancel_site_turn(brain::Brain& brain, const Uuid& request) {
  const std::string text = request.text();
  std::string run;
  {
    auto& st = cloud_link_state(brain);
    std::lock_guard lock(st.mutex);
    if (!st.site_turn || st.site_turn->request_id != text) return false;
    run = st.site_turn->run_id;
    if (st.relay.session == text) st.relay.killed = true;
  }
  if (!run.empty()) agent::stop_agent_runs(brain, agent::RunSelector::run(run));
  return true;
}

}  // namespace cvn::cloud
