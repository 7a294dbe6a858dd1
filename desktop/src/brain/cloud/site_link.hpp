#pragma once
// The web account's side of this computer's models over the device socket:
// the catalogue published while the link is up, the model changes the web
// asks for, the turns it asks this computer to answer and their cancelling.
// What the coding-assistant layer contributes (its status, its check, its
// slash commands) comes through SiteModelHooks, kept in a HookSlot.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "brain/cloud/device_messages.hpp"
#include "brain/cloud/link_state.hpp"
#include "brain/cloud/site_models.hpp"
#include "brain/providers/cli_agent_descriptors.hpp"
#include "brain/slash/slash_command.hpp"
#include "common/not_built.hpp"
#include "rt/cancel.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::cloud {

using BrainPtr = std::shared_ptr<brain::Brain>;

// What the coding-assistant layer makes of one of an assistant's slash
// commands sent from the web.
struct SiteCliGoOn {};  // an ordinary turn with the prompt as it is
struct SiteCliSettings {
  boost::json::object settings;  // the whole settings document to store
  std::string reply;
  std::optional<std::string> go_on;  // the text of the turn that follows, if any
};
struct SiteCliReply {
  std::string text;
};
struct SiteCliTurn {
  std::string command;  // the command as typed, run by run_cli_agent_slash_command
};
using SiteCliOutcome = std::variant<SiteCliGoOn, SiteCliSettings, SiteCliReply, SiteCliTurn>;

struct SiteModelHooks {
  // The coding assistants' latest status ({agents: [...]}); until built,
  // null: no assistant is offered.
  std::function<boost::asio::awaitable<boost::json::value>(BrainPtr)> read_cli_agent_status =
      common::not_built("read_cli_agent_status", "The coding-assistant status");
  // Checks the assistants again (`force`: even when checked lately).
  std::function<boost::asio::awaitable<void>(BrainPtr, boost::json::object settings, bool force)> check_cli_agents =
      common::not_built("check_cli_agents", "The coding-assistant status");
  // A command the app does not answer itself; until built, an ordinary turn.
  std::function<boost::asio::awaitable<SiteCliOutcome>(BrainPtr, boost::json::object settings,
                                                       const providers::CliAgentKind& assistant,
                                                       slash::SlashCommand command)>
      handle_cli_slash_command = common::not_built("handle_cli_slash_command", "The coding-assistant commands");
  // Runs a command turn to its end (or until `stop`); gives the answer text.
  std::function<boost::asio::awaitable<std::string>(BrainPtr, boost::json::object settings,
                                                    const providers::CliAgentKind& assistant, std::string command,
                                                    rt::CancelToken stop)>
      run_cli_agent_slash_command = common::not_built("run_cli_agent_slash_command", "The coding-assistant commands");
};

// ---- the catalogue

// Built from the settings document, the assistants' status, the provider
// access and the model chain.
boost::asio::awaitable<SiteModelCatalog> read_site_model_catalog(BrainPtr brain);

// Serialises and queues one message; a closed queue is ignored.
void send_device_message(DeviceSender& sender, const DeviceToServer& message);

// Per connection: the catalogue at once and then on every interval, sent
// only when its text changed; ends when the queue closes.
boost::asio::awaitable<void> publish_site_models(BrainPtr brain, DeviceSender sender);

// `configure_models`: the change through one update of the stored settings
// ("refused" and the sentence when it is refused), the assistants checked
// again, then a fresh catalogue answers the request.
boost::asio::awaitable<void> configure_site_models(BrainPtr brain, ConfigureModels request, DeviceSender sender);

// ---- turns from the web

// `run_turn`: checks the model, mirrors the web chat into a local
// conversation and starts the turn, or answers with the coded refusal.
boost::asio::awaitable<void> handle_site_turn(BrainPtr brain, RunTurn request, DeviceSender sender);

// Stops the web turn with that request id; false when no such turn runs.
bool cancel_site_turn(brain::Brain& brain, const Uuid& request);

// The web chat's entry in `siteChats`, while its conversation still exists.
struct SiteChat {
  std::string conv;
  std::optional<std::uint64_t> seen;
};
std::optional<SiteChat> find_site_chat(brain::Brain& brain, const std::optional<Uuid>& chat);
void remember_site_chat(brain::Brain& brain, const Uuid& chat, const std::string& conv, std::uint64_t seen);
// The history's messages behind the first `skip`, as local chat messages.
boost::json::array site_turn_messages(const std::vector<TurnMessage>& history, std::uint64_t skip);

}  // namespace cvn::cloud
