#pragma once
// Checks and texts for requests from the person's web account: paths that
// hold keys, the System control rule that still asks under "auto", the
// shell metacharacters, and the sentences the approval card and dialog show.
// Pure functions, no state.
#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "brain/settings/permission_rules.hpp"

namespace cvn::cloud {

template <std::size_t N>
bool is_listed(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::ranges::find(list, name) != list.end();
}

// The member `key` of an object; null for anything else.
const boost::json::value* arg_member(const boost::json::value& args, std::string_view key);
// The text form of a value: the string itself, empty for null or absence,
// compact JSON for anything else.
std::string arg_text(const boost::json::value* v);

// The path normalised (trimmed, full lower case, "\" as "/") contains a
// place of keys or secrets. Relative paths are also tested made absolute
// from `cwd` and lexically normalised, and an existing path also as its
// resolved form, so "..", relative forms and links do not dodge the test.
// `data_folder`, when given, counts as such a place too.
bool is_credential_path(std::string_view path, const std::filesystem::path& cwd = {},
                        const std::filesystem::path& data_folder = {});

// The first shell metacharacter of the text; strict adds "%", "(", ")", "^".
std::optional<char> find_shell_metachar(std::string_view text, bool strict);

// A command from the web account skips the question under "auto" only when
// it is not destructive and holds no strict metacharacter, quote, backslash
// or line break: the destructive list only catches plain forms.
bool remote_command_needs_asking(std::string_view command);

// The level the rules gave (0 allow, 1 ask, 2 deny), raised to ask for a
// sensitive call while System control is "auto", lowered to allow under
// "off" for calls the rules allow, untouched under "ask".
brain::PermissionDecision apply_system_control_guard(brain::PermissionDecision level, std::string_view tool,
                                                     const boost::json::value& args, std::string_view mode,
                                                     const std::filesystem::path& data_folder = {});

std::string build_command_approval_text(std::string_view command, std::string_view cwd, bool destructive);
std::string build_file_approval_text(std::string_view path, bool write, bool credential);
std::string build_tool_approval_text(std::string_view tool, const boost::json::value& args, std::string_view target);
std::string build_code_studio_label(const std::optional<std::string>& client, std::string_view tool);
// The first 60 characters of the request's client, trimmed; none when empty.
std::optional<std::string> read_client_label(const std::optional<std::string>& client);
// One line, secret-looking values hidden, at most n characters ("…" last
// when cut).
std::string shorten_redacted_text(std::string_view text, std::size_t n);
// White space collapsed, then at most n characters.
std::string one_line_cut(std::string_view text, std::size_t n);

}  // namespace cvn::cloud
