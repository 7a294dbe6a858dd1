#include "brain/slash/slash_command.hpp"

#include <gtest/gtest.h>

namespace cvn::slash {
namespace {

TEST(SlashParse, Table) {
  struct Case {
    const char* text;
    std::optional<SlashCommand> expected;
  };
  const std::vector<Case> cases = {
      {"/new", SlashCommand{"new", ""}},
      {"  /new", SlashCommand{"new", ""}},
      {"\u3000\t/new", SlashCommand{"new", ""}},  // Unicode white space before the slash
      {"/compact  prices and dates  ", SlashCommand{"compact", "prices and dates"}},
      {"/compact\u00a0focus", SlashCommand{"compact", "focus"}},  // a no-break space ends the name
      {"/mcp:list", SlashCommand{"mcp:list", ""}},
      {"/ok.", SlashCommand{"ok.", ""}},
      {"/_x-y/z", SlashCommand{"_x-y/z", ""}},
      {"/Help", SlashCommand{"Help", ""}},
      {"/new\nsecond line", SlashCommand{"new", "second line"}},
      {"/ new", std::nullopt},
      {"/", std::nullopt},
      {"new", std::nullopt},
      {"x /new", std::nullopt},
      {"/-x", std::nullopt},
      {"/.x", std::nullopt},
      {"//example.com/page", std::nullopt},
      {"/usr/", std::nullopt},
      {"/a//b", std::nullopt},
      {"/héllo", std::nullopt},
      {"/a+b", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_slash_command(c.text), c.expected);
  }
}

TEST(SlashParse, CommandNames) {
  EXPECT_TRUE(is_slash_command_name("review"));
  EXPECT_TRUE(is_slash_command_name("mcp:list"));
  EXPECT_FALSE(is_slash_command_name("two words"));
  EXPECT_FALSE(is_slash_command_name(" review"));
  EXPECT_FALSE(is_slash_command_name("dir/"));
  EXPECT_FALSE(is_slash_command_name(""));
}

TEST(SlashClassify, NamesAndAliases) {
  struct Case {
    const char* name;
    std::optional<std::string_view> assistant;
    SlashAction expected;
  };
  const std::vector<Case> cases = {
      {"new", std::nullopt, SlashAction::new_chat},
      {"clear", std::nullopt, SlashAction::new_chat},
      {"reset", "codex", SlashAction::new_chat},
      {"compact", std::nullopt, SlashAction::compact},
      {"model", std::nullopt, SlashAction::model},
      {"help", "claude", SlashAction::help},
      {"Help", std::nullopt, SlashAction::other},
      {"NEW", std::nullopt, SlashAction::other},
      {"newchat", "cursor", SlashAction::new_chat},
      {"new-chat", "cursor", SlashAction::new_chat},
      {"compress", "cursor", SlashAction::compact},
      {"summarize", "cursor", SlashAction::compact},
      {"summarize", "codex", SlashAction::other},
      {"summarize", std::nullopt, SlashAction::other},
      {"newchat", std::nullopt, SlashAction::other},
      {"review", "cursor", SlashAction::other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(classify_slash_command(c.name, c.assistant), c.expected);
  }
}

constexpr std::string_view kFourRows =
    "**Commands that work here**\n\n"
    "- `/model` — Switch the model for this chat: the composer opens its model menu, with anything typed after it "
    "as the search.\n"
    "- `/compact` — Summarise this chat into one short context note, so the next turns start light. Add a focus "
    "after it to say what to keep.\n"
    "- `/new` — Start a new chat.\n"
    "- `/help` — List the commands that work here.\n";

TEST(SlashHelp, WithoutAndWithAnAssistant) {
  EXPECT_EQ(build_slash_help_text(std::nullopt), kFourRows);

  CliCommandSummary bare;
  bare.assistant_name = "Codex";
  std::string closing(kFourRows);
  closing += "\nAnything else after a / goes to Codex as an ordinary message, with this chat.";
  EXPECT_EQ(build_slash_help_text(bare), closing);

  const std::vector<CliCommandItem> items = {
      {"diff", "Show the changes in the folder.", "app", "/diff"},
      {"review", "Review the changes.", "codex", "/review"},
      {"init", "Write AGENTS.md.", "codex", "/init"},
      {"notes", "Skill without a marker.", "codex", ""},
      {"deploy", "A skill.", "skills", "$deploy"},
      {"status", "Answered here.", "app", "/status"},
  };
  const auto summary = summarize_cli_command_items("Codex", items);
  EXPECT_EQ(summary.own_command_count, 2u);
  EXPECT_EQ(summary.skill_count, 1u);
  std::string full(kFourRows);
  full +=
      "\n**Answered here for Codex**\n\n"
      "- `/diff` — Show the changes in the folder.\n"
      "- `/status` — Answered here.\n"
      "\n2 of Codex's own commands and skills are in the / menu — type / to see them. Each one goes to "
      "Codex on its own, as the command it is.\n"
      "\n1 of Codex's skills are in the $ menu: mention one anywhere in a message, like `$name`.\n"
      "\nAnything else after a / goes to Codex as an ordinary message, with this chat.";
  EXPECT_EQ(build_slash_help_text(summary), full);
}

}  // namespace
}  // namespace cvn::slash
