#include "brain/providers/cli_agent_descriptors.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

#include <fmt/format.h>
#include <utf8proc.h>

#include "brain/settings/loose_values.hpp"
#include "common/text.hpp"

namespace cvn::providers {
namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

// Vendor install scripts are fetched over HTTPS only; running them is the
// person's explicit choice in the assistants' settings.
const std::vector<CliAgentKind>& table() {
  static const std::vector<CliAgentKind> kinds = {
      {"codex", "Codex", {"codex"}, {"--version"}, NpmPackage{"@openai/codex"}, NpmPackage{"@openai/codex"},
       {"login"}, "Signs in with your ChatGPT plan or an OpenAI API key.", false, true, SignInRecord::codex, 0},
      {"claude", "Claude Code", {"claude"}, {"--version"},
       PowerShellScript{"irm https://claude.ai/install.ps1 | iex"},
       ShellScript{"curl --proto '=https' -fsSL https://claude.ai/install.sh | bash"}, {"auth", "login"},
       "Signs in with your Claude Pro or Max plan, or an Anthropic API key.", false, true, SignInRecord::claude_code,
       1},
      {"cursor", "Cursor", {"cursor-agent"}, {"--version"},
       PowerShellScript{"irm 'https://cursor.com/install?win32=true' | iex"},
       ShellScript{"curl --proto '=https' -fsSL https://cursor.com/install | bash"}, {"login"},
       "Signs in with your Cursor account.", true, true, SignInRecord::none, 2},
      {"grok", "Grok", {"grok"}, {"--version"}, PowerShellScript{"irm https://x.ai/cli/install.ps1 | iex"},
       ShellScript{"curl --proto '=https' -fsSL https://x.ai/cli/install.sh | bash"}, {"login"},
       "Signs in with your xAI account, or an xAI API key.", true, true, SignInRecord::grok, 3},
      {"opencode", "OpenCode", {"opencode"}, {"--version"}, NpmPackage{"opencode-ai"},
       ShellScript{"curl --proto '=https' -fsSL https://opencode.ai/install | bash"}, {"auth", "login"},
       "Works with its free models straight away; sign in to add your own.", false, false, SignInRecord::none, 4},
  };
  return kinds;
}

bool is_true(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v && v->is_bool() && v->get_bool();
}

std::int64_t health_interval_ms(const json::value* v) {
  if (!v || !v->is_number()) return 0;
  const double seconds = v->to_number<double>();
  if (!std::isfinite(seconds) || seconds <= 0) return 0;
  const double ms = std::max(seconds, 30.0) * 1000.0;
  if (ms >= static_cast<double>(std::numeric_limits<std::int64_t>::max()))
    return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(ms);
}

bool is_executable_file(const fs::path& p) {
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::access(p.c_str(), X_OK) == 0;
}

// The model as a quoted text: at most 60 characters, with double quotes,
// backslashes and control characters escaped.
std::string quoted_model(std::string_view model) {
  const std::u32string chars = common::decode_utf8(model);
  std::string out = "\"";
  std::size_t n = 0;
  for (char32_t c : chars) {
    if (n++ == 60) break;
    switch (c) {
      case U'"': out += "\\\""; continue;
      case U'\\': out += "\\\\"; continue;
      case U'\n': out += "\\n"; continue;
      case U'\r': out += "\\r"; continue;
      case U'\t': out += "\\t"; continue;
      case U'\0': out += "\\0"; continue;
      default: break;
    }
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
      continue;
    }
    utf8proc_uint8_t buf[4];
    const auto len = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(len));
  }
  out += "\"";
  return out;
}

}  // namespace

const std::vector<CliAgentKind>& cli_agent_kinds() { return table(); }

const CliAgentKind* find_cli_agent_kind(std::string_view id) {
  for (const auto& k : table())
    if (k.id == id) return &k;
  return nullptr;
}

const InstallCommand& cli_agent_install_command(const CliAgentKind& kind) { return kind.install_other; }

CliAgentsSettings read_cli_agents_settings(const json::value& settings) {
  CliAgentsSettings out;
  const auto* root = settings.is_object() ? settings.get_object().if_contains("cliAgents") : nullptr;
  if (!root || !root->is_object()) return out;
  const auto& o = root->get_object();
  out.enabled = is_true(o, "enabled");
  if (const auto* agents = o.if_contains("agents"); agents && agents->is_object()) {
    for (const auto& kv : agents->get_object()) {
      CliAgentEntry entry;
      if (kv.value().is_object()) {
        entry.enabled = is_true(kv.value().get_object(), "enabled");
        entry.options = kv.value().get_object();
      }
      out.agents.insert_or_assign(std::string(kv.key()), std::move(entry));
    }
  }
  if (const auto* w = o.if_contains("workdir"); w && w->is_string())
    out.workdir = common::trim_unicode(w->get_string(), common::InvalidBytes::replace);
  if (const auto* a = o.if_contains("access"); a && a->is_string()) out.write_access = a->get_string() == "write";
  out.health_interval_ms = health_interval_ms(o.if_contains("healthIntervalSec"));
  return out;
}

bool is_cli_agent_enabled(const CliAgentsSettings& settings, std::string_view id) {
  if (!settings.enabled) return false;
  auto it = settings.agents.find(std::string(id));
  return it != settings.agents.end() && it->second.enabled;
}

ProgramSearch ProgramSearch::from_environment() {
  ProgramSearch s;
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest(path);
    while (true) {
      auto colon = rest.find(':');
      auto part = rest.substr(0, colon);
      if (!part.empty()) s.path_folders.emplace_back(std::string(part));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  if (const char* home = std::getenv("HOME"); home && *home) s.home = fs::path(home);
  return s;
}

std::optional<fs::path> find_program(std::string_view name, const ProgramSearch& search) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  for (const auto& folder : search.path_folders) {
    auto candidate = folder / std::string(name);
    if (is_executable_file(candidate)) return candidate;
  }
  if (search.home) {
    for (auto sub : kPersonalToolFolders) {
      auto candidate = *search.home / std::string(sub) / std::string(name);
      if (is_executable_file(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

std::optional<fs::path> find_cli_agent_executable(const CliAgentKind& kind, const ProgramSearch& search) {
  for (auto name : kind.program_names)
    if (auto found = find_program(name, search)) return found;
  return std::nullopt;
}

CliAgentReference split_cli_agent_reference(std::string_view reference) {
  const std::string trimmed = common::trim_unicode(reference, common::InvalidBytes::replace);
  const auto slash = trimmed.find('/');
  if (slash == std::string::npos) return {trimmed, {}};
  return {trimmed.substr(0, slash), trimmed.substr(slash + 1)};
}

std::optional<std::string> check_cli_agent_model(std::string_view model, std::string_view label) {
  if (model.empty()) return std::nullopt;
  bool good = !common::trim_unicode(model, common::InvalidBytes::replace).empty() && model.front() != '-' &&
              model.find_first_of("&|<>^%!\"\r\n") == std::string_view::npos;
  if (good) return std::nullopt;
  return fmt::format(
      "The model name {} can't be sent to {}: a model name never starts with \"-\" and never holds & | < > ^ % ! \" "
      "or a line break. Pick the model again from the model picker.",
      quoted_model(model), label);
}

Result<ResolvedCliAgent> resolve_cli_agent(const json::value& settings, std::string_view reference,
                                           const ProgramSearch& search) {
  const CliAgentsSettings cfg = read_cli_agents_settings(settings);
  if (!cfg.enabled)
    return fail(
        "Coding assistants on this PC are switched off. Switch one on from the model picker, or in Settings → "
        "Assistants on this PC.");
  const CliAgentReference ref = split_cli_agent_reference(reference);
  if (!ref.id.empty()) {
    const CliAgentKind* kind = find_cli_agent_kind(ref.id);
    if (!kind) return fail(fmt::format("Unknown coding assistant \"{}\". Pick one from the model picker.", ref.id));
    if (!is_cli_agent_enabled(cfg, kind->id))
      return fail(fmt::format(
          "{} is switched off. Switch it on from the model picker, or in Settings → Assistants on this PC.",
          kind->label));
    if (auto bad = check_cli_agent_model(ref.model, kind->label)) return fail(std::move(*bad));
    if (!find_cli_agent_executable(*kind, search))
      return fail(fmt::format(
          "{} is not installed on this computer. Install it from Settings → Assistants on this PC — one button.",
          kind->label));
    return ResolvedCliAgent{kind, ref.model};
  }
  for (const auto& kind : table()) {
    if (!is_cli_agent_enabled(cfg, kind.id)) continue;
    if (find_cli_agent_executable(kind, search)) return ResolvedCliAgent{&kind, {}};
  }
  return fail("No coding assistant is switched on and installed. Switch one on from the model picker.");
}

}  // namespace cvn::providers
