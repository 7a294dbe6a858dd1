#pragma once
// The chat router hands the text of every chat message to
// handle_slash_command before it admits an agent run. The app answers four
// commands of its own (model, compact, new, help, with a few aliases); in a
// chat whose model is a coding assistant, the other commands are planned by
// the coding-assistant layer (SlashHooks) and carried out here.
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "brain/providers/cli_agent_descriptors.hpp"
#include "brain/slash/slash_hooks.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::slash {

inline constexpr std::string_view kStartedNewChat = "Started a new chat.";
inline constexpr std::string_view kPickModel = "Pick the model from the pill under the message box.";
inline constexpr std::string_view kStopped = "Stopped.";

// True when the text was a command and has been answered: the router does
// nothing more with the message. False: it goes on as an ordinary message
// (not a command, or a command that belongs to the model). The images are
// taken only for a coding assistant's follow-up prompt.
boost::asio::awaitable<bool> handle_slash_command(std::shared_ptr<brain::Brain> brain, std::string text,
                                                  boost::json::array images);

// The chat's coding assistant: with provider "cliagent", the assistant the
// `cliagent` model entry resolves to (switched on and installed); else none.
const providers::CliAgentKind* chat_coding_assistant(const boost::json::value& settings,
                                                     const providers::ProgramSearch& search);

// The assistant's part of the help text; none without a catalogue.
std::optional<CliCommandSummary> describe_assistant_for_help(brain::Brain& brain, const boost::json::object& settings,
                                                             const providers::CliAgentKind& assistant);

// The whole command text as the person's message of a run on the chat's
// model (the coding assistant), stored as a command.
void run_slash_as_turn(const std::shared_ptr<brain::Brain>& brain, std::string text,
                       const boost::json::object& settings);

// A command the app runs itself for the coding assistant, as a run of the
// active conversation labelled with the assistant's name; its output is
// saved there as a local assistant message unless the run was stopped.
void run_local_assistant_command(const std::shared_ptr<brain::Brain>& brain, LocalRun command,
                                 const providers::CliAgentKind& assistant, boost::json::object settings);

}  // namespace cvn::slash
