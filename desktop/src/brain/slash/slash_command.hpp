#pragma once
// A chat text that starts with "/" can be a command for the app instead of
// a message for the model. This file holds the pure part: splitting the text
// into the command's name and the rest, classifying the name, and the help
// text that lists what works in the chat.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cvn::slash {

struct SlashCommand {
  std::string name;  // the characters after "/" up to the first white space
  std::string rest;  // the remainder, trimmed at both ends; may be empty

  friend bool operator==(const SlashCommand&, const SlashCommand&) = default;
};

// None unless the text (after leading white space) is "/" followed by a name
// of ASCII letters, digits and "-", ".", "/", ":", "_" that begins with a
// letter, digit or "_", does not end with "/" and has no "//" (so a web
// address is no command).
std::optional<SlashCommand> parse_slash_command(std::string_view text);

// True when "/" + name parses into a command named exactly `name`.
bool is_slash_command_name(std::string_view name);

enum class SlashAction { new_chat, compact, model, help, other };

// Names compare exactly, case included. The aliases newchat, new-chat,
// compress and summarize count only in a chat whose coding assistant is
// "cursor" (`assistant_id`: the chat's coding assistant, none without one).
SlashAction classify_slash_command(std::string_view name, std::optional<std::string_view> assistant_id);

struct BuiltinSlashCommand {
  std::string_view name;
  std::string_view description;
};
// The app's own commands in the order /help lists them.
inline constexpr std::array<BuiltinSlashCommand, 4> kBuiltinSlashCommands = {{
    {"model",
     "Switch the model for this chat: the composer opens its model menu, with anything typed after it as the "
     "search."},
    {"compact",
     "Summarise this chat into one short context note, so the next turns start light. Add a focus after it to "
     "say what to keep."},
    {"new", "Start a new chat."},
    {"help", "List the commands that work here."},
}};

// One entry of a coding assistant's command catalogue, as the help reads it.
struct CliCommandItem {
  std::string name;
  std::string description;
  std::string source;       // "app": the app answers it itself
  std::string insert_text;  // what choosing it types: "/..." for a command, "$..." for a skill
};

// What the help says about the chat's coding assistant.
struct CliCommandSummary {
  std::string assistant_name;
  std::vector<std::pair<std::string, std::string>> answered_here;  // (name, description), catalogue order
  std::size_t own_command_count = 0;
  std::size_t skill_count = 0;
};

// The summary of a catalogue: "app" items are answered here; the others
// whose insert text begins with "/" are the assistant's own commands; every
// item whose insert text begins with "$" is a skill.
CliCommandSummary summarize_cli_command_items(std::string assistant_label, const std::vector<CliCommandItem>& items);

// "**Commands that work here**" with the app's four commands, then, with a
// summary, the assistant's part and the closing line naming it.
std::string build_slash_help_text(const std::optional<CliCommandSummary>& summary);

}  // namespace cvn::slash
