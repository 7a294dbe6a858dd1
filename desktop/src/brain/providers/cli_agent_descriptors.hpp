#pragma once
// The coding-assistant programs the program knows, the person's `cliAgents`
// settings, finding a program on disk, and choosing the assistant for a turn
// with the sentence that tells the person what to switch on or install.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "common/result.hpp"

namespace cvn::providers {

// How an assistant is installed: a global npm package, a vendor script for
// PowerShell (Windows) or for a POSIX shell (everything else).
struct NpmPackage {
  std::string_view package;
};
struct PowerShellScript {
  std::string_view command_line;
};
struct ShellScript {
  std::string_view command_line;
};
using InstallCommand = std::variant<NpmPackage, PowerShellScript, ShellScript>;

// Which of the program's own stored sign-in records tells whether the person
// is signed in.
enum class SignInRecord { codex, claude_code, grok, none };

struct CliAgentKind {
  std::string_view id;
  std::string_view label;
  std::vector<std::string_view> program_names;
  std::vector<std::string_view> version_args;
  InstallCommand install_windows;
  InstallCommand install_other;
  std::vector<std::string_view> sign_in_args;
  std::string_view sign_in_note;
  bool early_access = false;
  bool sign_in_here = false;
  SignInRecord sign_in_record = SignInRecord::none;
  std::uint8_t ordinal = 0;
};

// The five assistants in preference order (codex, claude, cursor, grok, opencode).
const std::vector<CliAgentKind>& cli_agent_kinds();
// The descriptor with exactly that id (case counts), or none.
const CliAgentKind* find_cli_agent_kind(std::string_view id);
// The install command for this system.
const InstallCommand& cli_agent_install_command(const CliAgentKind& kind);

struct CliAgentEntry {
  bool enabled = false;
  // The assistant's own options (model, effort, flags) as stored.
  boost::json::object options;
};

struct CliAgentsSettings {
  bool enabled = false;  // the master switch
  std::unordered_map<std::string, CliAgentEntry> agents;
  std::string workdir;
  bool write_access = false;
  std::int64_t health_interval_ms = 0;  // 0: not set
};

CliAgentsSettings read_cli_agents_settings(const boost::json::value& settings);
bool is_cli_agent_enabled(const CliAgentsSettings& settings, std::string_view id);

// Where programs are looked for: the PATH folders, then the person's own tool
// folders under the home folder. Read from the environment by default; tests
// give their own.
struct ProgramSearch {
  std::vector<std::filesystem::path> path_folders;
  std::optional<std::filesystem::path> home;
  static ProgramSearch from_environment();
};

// The person's own tool folders, relative to the home folder, in search order.
inline constexpr std::array<std::string_view, 7> kPersonalToolFolders = {
    ".local/bin", ".grok/bin", ".opencode/bin", ".bun/bin", ".volta/bin", ".npm-global/bin", "bin"};

// The first executable regular file of that name in the search folders.
std::optional<std::filesystem::path> find_program(std::string_view name, const ProgramSearch& search);
std::optional<std::filesystem::path> find_cli_agent_executable(const CliAgentKind& kind,
                                                               const ProgramSearch& search = ProgramSearch::from_environment());

// An assistant reference split at its first "/": the id and the model.
struct CliAgentReference {
  std::string id;
  std::string model;
};
CliAgentReference split_cli_agent_reference(std::string_view reference);

// Nothing when the model can be put on the assistant's command line, else
// the sentence for the person.
std::optional<std::string> check_cli_agent_model(std::string_view model, std::string_view label);

struct ResolvedCliAgent {
  const CliAgentKind* kind = nullptr;
  std::string model;
};

// The assistant for a turn, or the sentence that says what to switch on or
// install. Looks on disk on every call.
Result<ResolvedCliAgent> resolve_cli_agent(const boost::json::value& settings, std::string_view reference,
                                           const ProgramSearch& search = ProgramSearch::from_environment());

}  // namespace cvn::providers
