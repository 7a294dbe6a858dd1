#pragma once
// What the slash commands use of other modules: the coding-assistant layer
// plans and runs the commands of a coding assistant and lists its command
// catalogue; the model call environment of the compaction. Each slot is
// filled by its module; a slot no module fills makes the command behave as
// when the module has nothing to say (no plan: the text goes on as a
// message; no catalogue: the help has no assistant part) and says once in
// the log that the module is not built.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "brain/providers/cli_agent_descriptors.hpp"
#include "brain/providers/provider_attempt.hpp"
#include "brain/slash/slash_command.hpp"
#include "common/not_built.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::slash {

// ---- what the coding-assistant layer makes of one of its commands

// The text goes to the coding assistant as an ordinary message.
struct PassOn {};
// The whole command text is the person's message of a run on the assistant.
struct RunAsTurn {};
// One option of the chat's assistant (`cliAgents.agents.<id>.<field>`) is
// set; the sentence is shown; the follow-up, when there is one, is run.
struct SettingsChange {
  std::string field;
  boost::json::value value;
  std::string sentence;
  std::optional<std::string> follow_up;
};
struct Notice {
  std::string sentence;
};
// The app answers in the chat itself.
enum class LocalAnswerKind { status, folder };
struct LocalAnswer {
  LocalAnswerKind kind = LocalAnswerKind::status;
  std::string text;
};
// The assistant is not signed in or not installed.
struct SignInStatus {
  std::string sentence;
};
// A command the app runs itself for the assistant, as a run of the chat.
enum class LocalRunKind { diff, mcp_list, checks };
struct LocalRun {
  LocalRunKind kind = LocalRunKind::diff;
  std::string command;
};
using AssistantSlashPlan = std::variant<PassOn, RunAsTurn, SettingsChange, Notice, LocalAnswer, SignInStatus, LocalRun>;

// A coding assistant's commands and skills as its catalogue lists them.
struct CliCommandCatalogue {
  std::string assistant_label;
  std::vector<CliCommandItem> items;
};

// The program's own model call environment: the brain's HTTP client and
// provider clients, posting to the pages.
providers::ModelCallEnv program_model_call_env(std::shared_ptr<brain::Brain> brain);

struct SlashHooks {
  // Plans a command that the app does not answer itself.
  std::function<AssistantSlashPlan(brain::Brain&, const boost::json::object& settings,
                                   const providers::CliAgentKind& assistant, std::string_view name,
                                   std::string_view rest)>
      plan_assistant_command = common::not_built("plan_assistant_command", "The coding-assistant layer");
  // The assistant's catalogue in the folder its turns work in; none when
  // it cannot be built.
  std::function<std::optional<CliCommandCatalogue>(brain::Brain&, const boost::json::object& settings,
                                                   const providers::CliAgentKind& assistant)>
      list_assistant_commands = common::not_built("list_assistant_commands", "The coding-assistant layer");
  // Runs a LocalRun and gives the text to show; failures come back worded
  // in that text.
  std::function<boost::asio::awaitable<std::string>(std::shared_ptr<brain::Brain>, boost::json::object settings,
                                                    const providers::CliAgentKind& assistant, LocalRun command)>
      run_assistant_command = common::not_built("run_assistant_command", "The coding-assistant layer");
  // The compaction's model call.
  std::function<providers::ModelCallEnv(std::shared_ptr<brain::Brain>)> model_call_env = program_model_call_env;
  // Where the chat's coding assistant is looked for; none: PATH and the
  // person's tool folders.
  std::optional<providers::ProgramSearch> programs;
};

std::shared_ptr<const SlashHooks> slash_hooks(brain::Brain& brain);
void set_slash_hooks(brain::Brain& brain, SlashHooks hooks);

// The model call environment the compaction uses.
providers::ModelCallEnv compaction_call_env(const std::shared_ptr<brain::Brain>& brain);

}  // namespace cvn::slash
