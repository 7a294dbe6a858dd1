#pragma once
// One agent turn: the answer to one message of the person (or of a command,
// a workflow, a long task ...). The set-up picks the agent and the model,
// refuses what cannot run, stores the message and assembles the prompt; the
// step loop then calls the model and runs its tool calls until it answers
// without any or a limit ends the turn. Every outcome reaches the page; the
// entry returns nothing.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>

#include "brain/agent/agent_hooks.hpp"
#include "brain/chat/router_hooks.hpp"
#include "brain/providers/cooldown.hpp"
#include "brain/providers/provider_attempt.hpp"
#include "brain/providers/provider_config.hpp"
#include "brain/providers/send.hpp"
#include "brain/settings/agent_registry.hpp"

namespace cvn::brain {
class Brain;
}
namespace cvn::rt {
class Clock;
}

namespace cvn::agent {

struct TurnRequest {
  std::string text;
  boost::json::array images;
  boost::json::array attachments;  // the message's `files` as the chat received them
  std::optional<std::string> conversation_id;  // none or empty: the active conversation
  std::optional<std::string> extra_context;
  std::optional<std::string> agent_id;
  std::optional<std::string> route;  // "provider/model" pinning the model
  bool announce_history = false;     // post the whole conversation after the message
  bool from_command = false;
};

// Where the turn's model calls go and how they wait: the program's values
// by default, loopback and a test clock in tests.
struct TurnCallSettings {
  providers::ProviderEndpoints endpoints;
  providers::SendSettings send;
  providers::CooldownTable* cooldowns = nullptr;  // null: the process's table
  const rt::Clock* clock = nullptr;               // null: the real clocks
  const providers::ProviderClientTable* clients = nullptr;  // null: the process's table
};
// The turn's settings in the task scope, so the sub-agents its tools start
// call the same endpoints.
struct CurrentTurnCall {
  using value_type = TurnCallSettings;
};
// The provider layer's environment for those settings.
providers::ModelCallEnv turn_call_env(const std::shared_ptr<brain::Brain>& brain, const TurnCallSettings& call);

// The memory space of the acting agent, read by memory while a turn runs
// and by the tasks the turn starts.
struct TurnMemorySpace {
  using value_type = MemorySpace;
};

// The agent definitions of the stored `config`, `agents` and `cloudAgents`.
std::vector<brain::AgentDefinition> read_agent_registry(brain::Brain& brain);

// The one entry of a turn, for the chat and every other caller.
boost::asio::awaitable<void> run_agent_turn_entry(std::shared_ptr<brain::Brain> brain, TurnRequest request,
                                                  TurnCallSettings call = {});

TurnRequest turn_request_from_chat(const chat::ChatTurn& turn);
// What the router's run_agent_turn slot holds.
std::function<boost::asio::awaitable<void>(chat::BrainPtr, chat::ChatTurn)> chat_turn_runner(
    TurnCallSettings call = {});

}  // namespace cvn::agent
