#include "brain/slash/slash_command.hpp"

#include <fmt/format.h>

#include "brain/settings/loose_values.hpp"
#include "common/text.hpp"

namespace cvn::slash {

namespace {

// The character at `at` and its length in bytes; a byte that starts no
// well-formed sequence reads as one replacement character.
std::pair<char32_t, std::size_t> char_at(std::string_view s, std::size_t at) {
  const auto b0 = static_cast<unsigned char>(s[at]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t len = 0;
  char32_t c = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    c = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    c = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    c = b0 & 0x07;
  } else {
    return {0xFFFD, 1};
  }
  if (at + len > s.size()) return {0xFFFD, 1};
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[at + i]);
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
    c = (c << 6) | (b & 0x3F);
  }
  return {c, len};
}

bool is_name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_name_char(char c) { return is_name_start(c) || c == '-' || c == '.' || c == '/' || c == ':'; }

bool valid_name(std::string_view name) {
  if (name.empty() || !is_name_start(name.front())) return false;
  for (char c : name)
    if (!is_name_char(c)) return false;
  return name.back() != '/' && name.find("//") == std::string_view::npos;
}

}  // namespace

std::optional<SlashCommand> parse_slash_command(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto [c, len] = char_at(text, at);
    if (!common::is_unicode_whitespace(c)) break;
    at += len;
  }
  if (at >= text.size() || text[at] != '/') return std::nullopt;
  const std::size_t name_start = ++at;
  while (at < text.size()) {
    const auto [c, len] = char_at(text, at);
    if (common::is_unicode_whitespace(c)) break;
    at += len;
  }
  const std::string_view name = text.substr(name_start, at - name_start);
  if (!valid_name(name)) return std::nullopt;
  return SlashCommand{std::string(name), common::trim_unicode(text.substr(at), common::InvalidBytes::replace)};
}

bool is_slash_command_name(std::string_view name) {
  const auto parsed = parse_slash_command(std::string("/") + std::string(name));
  return parsed && parsed->name == name;
}

SlashAction classify_slash_command(std::string_view name, std::optional<std::string_view> assistant_id) {
  if (name == "new" || name == "clear" || name == "reset") return SlashAction::new_chat;
  if (name == "compact") return SlashAction::compact;
  if (name == "model") return SlashAction::model;
  if (name == "help") return SlashAction::help;
  // Cursor's own words for the same two commands.
  if (assistant_id == "cursor") {
    if (name == "newchat" || name == "new-chat") return SlashAction::new_chat;
    if (name == "compress" || name == "summarize") return SlashAction::compact;
  }
  return SlashAction::other;
}

CliCommandSummary summarize_cli_command_items(std::string assistant_label, const std::vector<CliCommandItem>& items) {
  CliCommandSummary summary;
  summary.assistant_name = std::move(assistant_label);
  for (const auto& item : items) {
    if (item.source == "app") {
      summary.answered_here.emplace_back(item.name, item.description);
    } else if (item.insert_text.starts_with('/')) {
      ++summary.own_command_count;
    }
    if (item.insert_text.starts_with('$')) ++summary.skill_count;
  }
  return summary;
}

std::string build_slash_help_text(const std::optional<CliCommandSummary>& summary) {
  std::string out = "**Commands that work here**\n\n";
  const auto line = [&out](std::string_view name, std::string_view description) {
    out += fmt::format("- `/{}` — {}\n", name, description);
  };
  for (const auto& command : kBuiltinSlashCommands) line(command.name, command.description);
  if (!summary) return out;

  const std::string& name = summary->assistant_name;
  if (!summary->answered_here.empty()) {
    out += fmt::format("\n**Answered here for {}**\n\n", name);
    for (const auto& [command, description] : summary->answered_here) line(command, description);
  }
  if (summary->own_command_count > 0)
    out += fmt::format(
        "\n{} of {}'s own commands and skills are in the / menu — type / to see them. Each one goes to {} on its "
        "own, as the command it is.\n",
        summary->own_command_count, name, name);
  if (summary->skill_count > 0)
    out += fmt::format("\n{} of {}'s skills are in the $ menu: mention one anywhere in a message, like `$name`.\n",
                       summary->skill_count, name);
  out += fmt::format("\nAnything else after a / goes to {} as an ordinary message, with this chat.", name);
  return out;
}

}  // namespace cvn::slash
