#include "brain/cloud/remote_guards.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "common/json.hpp"
#include "common/redact.hpp"
#include "common/text.hpp"
#include "os_tools/destructive_commands.hpp"

namespace cvn::cloud {

namespace bj = boost::json;
namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 41> kCredentialPatterns = {
    "/.ssh/", "/.ssh", "id_rsa", "id_ed25519", "/.aws/", "/.azure/", "/.gnupg/", "/.kube/",
    "/.docker/config.json", "credentials.json", "/.netrc", "/.env", "/.git-credentials", "/.claude/", "/.codex/",
    "/appdata/local/microsoft/credentials", "/appdata/roaming/microsoft/credentials",
    "/appdata/local/google/chrome/user data/", "/appdata/local/microsoft/edge/user data/", "/etc/shadow",
    "/etc/sudoers", "/windows/system32/config/", "keychain", "logins.json", "key3.db", "key4.db", ".pem", ".p12",
    ".pfx", ".keystore", ".jks",
    // The same places on Linux.
    "/.config/google-chrome/", "/.config/chromium/", "/.config/microsoft-edge/", "/.mozilla/",
    "/.local/share/keyrings/", "/.password-store/", "/.config/gh/", "/.npmrc", "/.pypirc", "/.pgpass"};

std::string normalize_path_text(std::string_view path) {
  auto lowered =
      common::full_lower_unicode(common::trim_unicode(path, common::InvalidBytes::replace), common::InvalidBytes::replace);
  std::ranges::replace(lowered, '\\', '/');
  return lowered;
}

bool matches_credential_pattern(const std::string& normalised, const std::string& data_folder) {
  for (auto p : kCredentialPatterns)
    if (normalised.find(p) != std::string::npos) return true;
  if (data_folder.empty()) return false;
  // The folder itself or anything below it.
  return normalised == data_folder ||
         (normalised.starts_with(data_folder) && normalised.size() > data_folder.size() &&
          (data_folder.ends_with('/') || normalised[data_folder.size()] == '/'));
}

}  // namespace

const bj::value* arg_member(const bj::value& args, std::string_view key) {
  const auto* o = args.if_object();
  return o ? o->if_contains(key) : nullptr;
}

std::string arg_text(const bj::value* v) {
  if (!v || v->is_null()) return {};
  if (v->is_string()) return std::string(v->get_string());
  return json::dump(*v);
}

bool is_credential_path(std::string_view path, const fs::path& cwd, const fs::path& data_folder) {
  const std::string data = data_folder.empty() ? std::string() : normalize_path_text(data_folder.lexically_normal().string());
  const std::string data_trimmed = data.size() > 1 && data.ends_with('/') ? data.substr(0, data.size() - 1) : data;
  if (matches_credential_pattern(normalize_path_text(path), data_trimmed)) return true;
  const std::string trimmed = common::trim_unicode(path, common::InvalidBytes::replace);
  if (trimmed.empty()) return false;
  fs::path p(trimmed);
  if (p.is_relative() && !cwd.empty()) p = cwd / p;
  const fs::path lexical = p.lexically_normal();
  if (matches_credential_pattern(normalize_path_text(lexical.string()), data_trimmed)) return true;
  std::error_code ec;
  const fs::path resolved = fs::weakly_canonical(p, ec);
  if (!ec && matches_credential_pattern(normalize_path_text(resolved.string()), data_trimmed)) return true;
  return false;
}

std::optional<char> find_shell_metachar(std::string_view text, bool strict) {
  for (char c : text) {
    switch (c) {
      case '\0': case '\n': case '\r': case '$': case '&': case ';': case '<': case '>': case '`': case '|':
        return c;
      case '%': case '(': case ')': case '^':
        if (strict) return c;
        break;
      default: break;
    }
  }
  return std::nullopt;
}

bool remote_command_needs_asking(std::string_view command) {
  if (os_tools::is_destructive_command(command)) return true;
  if (find_shell_metachar(command, true)) return true;
  return command.find_first_of("'\"\\\n\r") != std::string_view::npos;
}

brain::PermissionDecision apply_system_control_guard(brain::PermissionDecision level, std::string_view tool,
                                                     const bj::value& args, std::string_view mode,
                                                     const fs::path& data_folder) {
  using brain::PermissionDecision;
  if (mode == "ask") return level;
  if (level != PermissionDecision::allow) return level;
  if (mode == "off") return PermissionDecision::allow;
  bool sensitive = false;
  if (tool == "launch_app") {
    std::string line = arg_text(arg_member(args, "target"));
    if (const auto* list = arg_member(args, "args"); list && list->is_array())
      for (const auto& a : list->get_array()) line += " " + arg_text(&a);
    sensitive = remote_command_needs_asking(line);
  } else if (tool == "run_command") {
    sensitive = remote_command_needs_asking(arg_text(arg_member(args, "command")));
  } else if (tool == "read_disk_file" || tool == "write_disk_file") {
    std::error_code ec;
    const auto cwd = fs::current_path(ec);
    sensitive = is_credential_path(arg_text(arg_member(args, "path")), ec ? fs::path() : cwd, data_folder);
  }
  return sensitive ? PermissionDecision::ask : PermissionDecision::allow;
}

std::string one_line_cut(std::string_view text, std::size_t n) { return common::collapse_whitespace(text, n); }

std::string build_command_approval_text(std::string_view command, std::string_view cwd, bool destructive) {
  std::string t = "Your Corvane account asked to run this on this computer:\n\n" + std::string(command);
  if (!cwd.empty()) t += "\n\nIn: " + std::string(cwd);
  if (destructive) t += "\n\nThis command can delete data or change how this computer is configured.";
  return t;
}

std::string build_file_approval_text(std::string_view path, bool write, bool credential) {
  std::string t = std::string("Your web account wants to ") + (write ? "write to" : "read") +
                  " this file on this computer:\n\n" + one_line_cut(path, 400) + "\n\n";
  if (credential)
    t += "This path looks like it holds credentials or keys, so it is asked about even when System control is set to "
         "Auto.\n\n";
  return t + "Allow it?";
}

std::string build_tool_approval_text(std::string_view tool, const bj::value& args, std::string_view target) {
  std::string t = "Your Corvane account asked to use " + std::string(tool) + " on this computer:";
  if (!target.empty()) t += "\n\nOn: " + std::string(target);
  return t + "\n\n" + one_line_cut(json::dump(args), 400) + "\n\nAllow it?";
}

std::string build_code_studio_label(const std::optional<std::string>& client, std::string_view tool) {
  if (client && !client->empty()) return "Rida Vaziza, from " + *client + ": " + std::string(tool);
  return "Rida Vaziza, from your web account: " + std::string(tool);
}

std::optional<std::string> read_client_label(const std::optional<std::string>& client) {
  if (!client) return std::nullopt;
  auto label = common::trim_unicode(common::take_chars(*client, 60), common::InvalidBytes::replace);
  if (label.empty()) return std::nullopt;
  return label;
}

std::string shorten_redacted_text(std::string_view text, std::size_t n) {
  const auto masked = common::redact_sensitive_text(common::collapse_whitespace(text), std::string::npos);
  const auto cut = common::take_chars(masked, n);
  if (cut.size() == masked.size() || n == 0) return cut;
  return common::take_chars(masked, n - 1) + "…";
}

}  // namespace cvn::cloud
