#include "brain/slash/slash_handler.hpp"

#include <utility>
#include <variant>

#include "brain/agent/run_registry.hpp"
#include "brain/agent/run_registry_task.hpp"
#include "brain/brain.hpp"
#include "brain/chat/conversation_load.hpp"
#include "brain/chat/conversation_save.hpp"
#include "brain/chat/conversations.hpp"
#include "brain/chat/notices.hpp"
#include "brain/chat/outgoing.hpp"
#include "brain/chat/page_state.hpp"
#include "brain/providers/provider_ids.hpp"
#include "brain/settings/settings_store.hpp"
#include "brain/slash/compaction.hpp"
#include "brain/slash/local_messages.hpp"
#include "brain/slash/slash_command.hpp"
#include "store/typed_update.hpp"

namespace cvn::slash {

namespace bj = boost::json;
using BrainPtr = std::shared_ptr<brain::Brain>;

namespace {

constexpr std::string_view kChatRunLabel = "Chat";

chat::PostToPage page_poster(brain::Brain& brain) {
  return [&brain](bj::value message) { chat::post_ui_message(brain, std::move(message)); };
}

// cliAgents.agents.<assistant>.<field> of the stored settings, in one update.
void set_assistant_option(brain::Brain& brain, std::string_view assistant, const SettingsChange& change) {
  store::write_local_key_and_notify(brain.store(), "settings", store::ObjectMap{}, [&](bj::object& settings) {
    bj::value& cli = settings["cliAgents"];
    if (!cli.is_object()) cli = bj::object();
    bj::value& agents = cli.get_object()["agents"];
    if (!agents.is_object()) agents = bj::object();
    bj::value& entry = agents.get_object()[assistant];
    if (!entry.is_object()) entry = bj::object();
    entry.get_object()[change.field] = change.value;
  });
}

agent::RunRequest chat_request(brain::Brain& brain) {
  return agent::set_run_conversation(agent::new_run_request(agent::RunOrigin::panel, std::string(kChatRunLabel)),
                                     chat::ensure_active_conversation(brain.store()));
}

// Carries out the coding-assistant layer's plan; whether the text was handled.
bool carry_out(const BrainPtr& brain, const SlashHooks& hooks, const AssistantSlashPlan& plan,
               const providers::CliAgentKind& assistant, const bj::object& settings, const std::string& text,
               bj::array& images) {
  struct Visitor {
    const BrainPtr& brain;
    const SlashHooks& hooks;
    const providers::CliAgentKind& assistant;
    const bj::object& settings;
    const std::string& text;
    bj::array& images;

    bool operator()(const PassOn&) const { return false; }
    bool operator()(const RunAsTurn&) const {
      run_slash_as_turn(brain, text, settings);
      return true;
    }
    bool operator()(const SettingsChange& change) const {
      set_assistant_option(*brain, assistant.id, change);
      post_notice(*brain, change.sentence);
      if (change.follow_up) {
        agent::spawn_agent_run(brain, *change.follow_up, std::move(images), chat_request(*brain));
      } else {
        post_conversation_idle(*brain);
      }
      return true;
    }
    bool operator()(const Notice& notice) const {
      post_notice(*brain, notice.sentence);
      post_conversation_idle(*brain);
      return true;
    }
    bool operator()(const LocalAnswer& answer) const {
      append_local_assistant_message(*brain, answer.text);
      post_conversation_idle(*brain);
      return true;
    }
    bool operator()(const SignInStatus& status) const {
      post_notice(*brain, status.sentence);
      post_conversation_idle(*brain);
      return true;
    }
    bool operator()(const LocalRun& run) const {
      // The planner and the runner come from the same module.
      run_local_assistant_command(brain, run, assistant, settings);
      return true;
    }
  };
  return std::visit(Visitor{brain, hooks, assistant, settings, text, images}, plan);
}

}  // namespace

const providers::CliAgentKind* chat_coding_assistant(const bj::value& settings,
                                                     const providers::ProgramSearch& search) {
  const auto* o = settings.if_object();
  const auto* provider = o ? o->if_contains("provider") : nullptr;
  if (!provider || !provider->is_string() || provider->get_string() != "cliagent") return nullptr;
  const auto* models = o->if_contains("models");
  const auto* asked = models && models->is_object() ? models->get_object().if_contains("cliagent") : nullptr;
  const std::string_view reference = asked && asked->is_string() ? std::string_view(asked->get_string()) : "";
  const auto resolved = providers::resolve_cli_agent(settings, reference, search);
  return resolved ? resolved->kind : nullptr;
}

std::optional<CliCommandSummary> describe_assistant_for_help(brain::Brain& brain, const bj::object& settings,
                                                             const providers::CliAgentKind& assistant) {
  const auto hooks = slash_hooks(brain);
  auto catalogue = hooks->list_assistant_commands(brain, settings, assistant);
  if (!catalogue) return std::nullopt;
  return summarize_cli_command_items(std::move(catalogue->assistant_label), catalogue->items);
}

void run_slash_as_turn(const BrainPtr& brain, std::string text, const bj::object& settings) {
  agent::RunRequest request = chat_request(*brain);
  request.model = providers::target_label(providers::resolve_model_target(settings));
  request.command = true;
  agent::spawn_agent_run(brain, std::move(text), bj::array(), std::move(request));
}

void run_local_assistant_command(const BrainPtr& brain, LocalRun command, const providers::CliAgentKind& assistant,
                                 bj::object settings) {
  const std::string conversation = chat::ensure_active_conversation(brain->store());
  auto request = agent::set_run_conversation(
      agent::new_run_request(agent::RunOrigin::panel, std::string(assistant.label)), conversation);
  const auto admitted = agent::register_agent_run(*brain, std::move(request));
  if (!admitted) {
    chat::post_ui_message(*brain, bj::object{{"type", "info"}, {"text", admitted.error()}, {"conv", conversation}});
    return;
  }
  chat::post_ui_message(*brain, bj::object{{"type", "running"}, {"value", true}, {"conv", conversation}});

  const providers::CliAgentKind* kind = &assistant;
  auto body = [brain, kind, conversation, command = std::move(command),
               settings = std::move(settings)]() -> boost::asio::awaitable<void> {
    const rt::CancelToken stop = agent::current_run_stop_signal(*brain).value_or(rt::CancelToken());
    const auto hooks = slash_hooks(*brain);
    auto running = hooks->run_assistant_command(brain, settings, *kind, command);
    const std::string output = co_await std::move(running);
    if (stop.is_cancelled()) {
      chat::post_ui_info(*brain, std::string(kStopped));
      co_return;
    }
    // The conversation captured at the start, whatever the page shows now.
    bj::array messages = chat::load_conversation_messages(*brain, conversation);
    messages.push_back(local_assistant_message(output));
    chat::save_conversation_messages(*brain, conversation, messages, page_poster(*brain));
  };
  agent::spawn_run_task(brain, *admitted, std::move(body));
}

boost::asio::awaitable<bool> handle_slash_command(BrainPtr brain, std::string text, bj::array images) {
  const auto command = parse_slash_command(text);
  if (!command) co_return false;

  const auto hooks = slash_hooks(*brain);
  const bj::object settings = brain::read_settings_document(brain->store());
  const auto search = hooks->programs ? *hooks->programs : providers::ProgramSearch::from_environment();
  const providers::CliAgentKind* assistant = chat_coding_assistant(settings, search);
  const auto assistant_id = assistant ? std::optional<std::string_view>(assistant->id) : std::nullopt;

  switch (classify_slash_command(command->name, assistant_id)) {
    case SlashAction::new_chat:
      chat::start_new_chat(*brain, page_poster(*brain));
      post_notice(*brain, std::string(kStartedNewChat));
      break;
    case SlashAction::compact:
      start_compaction(brain, command->rest);
      break;
    case SlashAction::model:
      post_notice(*brain, std::string(kPickModel));
      break;
    case SlashAction::help: {
      const auto summary = assistant ? describe_assistant_for_help(*brain, settings, *assistant) : std::nullopt;
      append_local_assistant_message(*brain, build_slash_help_text(summary));
      break;
    }
    case SlashAction::other: {
      if (!assistant) co_return false;
      const AssistantSlashPlan plan =
          hooks->plan_assistant_command(*brain, settings, *assistant, command->name, command->rest);
      co_return carry_out(brain, *hooks, plan, *assistant, settings, text, images);
    }
  }
  post_conversation_idle(*brain);
  co_return true;
}

}  // namespace cvn::slash
