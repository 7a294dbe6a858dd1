#include "brain/providers/cli_agent_descriptors.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <boost/json.hpp>

#include "support/temp_dir.hpp"

namespace cvn::providers {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// A folder standing in for PATH, where fake assistant programs can be put.
struct FakeBin {
  test::TempDir dir;
  ProgramSearch search() const { return ProgramSearch{{dir.path()}, std::nullopt}; }
  void install(const std::string& name, bool executable = true) {
    test::write_file(dir / name, "#!/bin/sh\n");
    fs::permissions(dir / name, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
  }
};

json::value settings(std::string_view text) { return json::parse(text); }

TEST(CliAgentDescriptors, TableOrderAndLookupIsExact) {
  const auto& kinds = cli_agent_kinds();
  ASSERT_EQ(kinds.size(), 5u);
  const char* ids[] = {"codex", "claude", "cursor", "grok", "opencode"};
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    EXPECT_EQ(kinds[i].id, ids[i]);
    EXPECT_EQ(kinds[i].ordinal, i);
  }
  EXPECT_EQ(find_cli_agent_kind("cursor")->program_names.front(), "cursor-agent");
  EXPECT_EQ(find_cli_agent_kind("Codex"), nullptr);
  EXPECT_EQ(find_cli_agent_kind(""), nullptr);
}

TEST(CliAgentDescriptors, ReadsSettings) {
  struct Case {
    const char* json;
    bool enabled;
    bool write;
    std::int64_t interval;
    std::string workdir;
  };
  const Case cases[] = {
      {R"({})", false, false, 0, ""},
      {R"({"cliAgents":[1]})", false, false, 0, ""},
      {R"({"cliAgents":{"enabled":true,"access":"write","healthIntervalSec":5,"workdir":"  /w  "}})", true, true, 30000,
       "/w"},
      {R"({"cliAgents":{"enabled":1,"access":"Write","healthIntervalSec":45.5}})", false, false, 45500, ""},
      {R"({"cliAgents":{"healthIntervalSec":0}})", false, false, 0, ""},
      {R"({"cliAgents":{"healthIntervalSec":-3}})", false, false, 0, ""},
      {R"({"cliAgents":{"healthIntervalSec":"60"}})", false, false, 0, ""},
      {R"({"cliAgents":{"healthIntervalSec":1e400}})", false, false, 0, ""},
      {R"({"cliAgents":{"healthIntervalSec":1e300}})", false, false, std::numeric_limits<std::int64_t>::max(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    json::value v;
    try {
      v = json::parse(c.json);
    } catch (...) {
      // 1e400 is not valid JSON for every parser; infinity is made by hand.
      v = json::object{{"cliAgents", json::object{{"healthIntervalSec", std::numeric_limits<double>::infinity()}}}};
    }
    auto s = read_cli_agents_settings(v);
    EXPECT_EQ(s.enabled, c.enabled);
    EXPECT_EQ(s.write_access, c.write);
    EXPECT_EQ(s.health_interval_ms, c.interval);
    EXPECT_EQ(s.workdir, c.workdir);
  }
}

TEST(CliAgentDescriptors, MasterSwitchGovernsEveryAssistant) {
  auto on = read_cli_agents_settings(settings(
      R"({"cliAgents":{"enabled":true,"agents":{"codex":{"enabled":true},"claude":{"enabled":"true"},"x":{"enabled":true}}}})"));
  EXPECT_TRUE(is_cli_agent_enabled(on, "codex"));
  EXPECT_FALSE(is_cli_agent_enabled(on, "claude"));
  EXPECT_FALSE(is_cli_agent_enabled(on, "grok"));
  EXPECT_TRUE(is_cli_agent_enabled(on, "x"));
  auto off = read_cli_agents_settings(
      settings(R"({"cliAgents":{"enabled":false,"agents":{"codex":{"enabled":true}}}})"));
  EXPECT_FALSE(is_cli_agent_enabled(off, "codex"));
}

TEST(CliAgentDescriptors, FindsProgramsOnPathThenPersonalFolders) {
  FakeBin path;
  test::TempDir home;
  ProgramSearch search{{path.dir.path()}, home.path()};
  EXPECT_FALSE(find_program("claude", search));

  fs::create_directories(home / ".npm-global/bin");
  test::write_file(home / ".npm-global/bin/claude", "");
  fs::permissions(home / ".npm-global/bin/claude", fs::perms::owner_all);
  EXPECT_EQ(find_program("claude", search), home / ".npm-global/bin/claude");

  path.install("claude");
  EXPECT_EQ(find_program("claude", search), path.dir / "claude") << "PATH comes first";

  path.install("codex", false);
  EXPECT_FALSE(find_program("codex", search)) << "a file that cannot run is no program";
  fs::create_directories(path.dir / "grok");
  EXPECT_FALSE(find_program("grok", search)) << "a folder is no program";
  EXPECT_FALSE(find_program("../claude", search));
}

TEST(CliAgentDescriptors, ResolvesAnAssistantOrSaysWhatToDo) {
  FakeBin bin;
  bin.install("claude");
  bin.install("codex");
  const auto s = settings(
      R"({"cliAgents":{"enabled":true,"agents":{"codex":{"enabled":true},"claude":{"enabled":true},"grok":{"enabled":true}}}})");

  struct Case {
    const char* reference;
    const char* id;  // null: a refusal
    const char* model_or_error;
  };
  const Case cases[] = {
      {"claude/sonnet", "claude", "sonnet"},
      {"  codex/org/model  ", "codex", "org/model"},
      {"codex/-rf", nullptr,
       "The model name \"-rf\" can't be sent to Codex: a model name never starts with \"-\" and never holds & | < > "
       "^ % ! \" or a line break. Pick the model again from the model picker."},
      // The reference is trimmed before it is split: trailing spaces leave no model.
      {"codex/   ", "codex", ""},
      {"codex/a\"b\\c|d", nullptr,
       "The model name \"a\\\"b\\\\c|d\" can't be sent to Codex: a model name never starts with \"-\" and never holds "
       "& | < > ^ % ! \" or a line break. Pick the model again from the model picker."},
      {"Codex", nullptr, "Unknown coding assistant \"Codex\". Pick one from the model picker."},
      {"cursor", nullptr,
       "Cursor is switched off. Switch it on from the model picker, or in Settings → Assistants on this PC."},
      {"grok/-x", nullptr,
       "The model name \"-x\" can't be sent to Grok: a model name never starts with \"-\" and never holds & | < > ^ % "
       "! \" or a line break. Pick the model again from the model picker."},
      {"grok", nullptr,
       "Grok is not installed on this computer. Install it from Settings → Assistants on this PC — one button."},
      {"", "codex", ""},
      {"/whatever", "codex", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reference);
    auto r = resolve_cli_agent(s, c.reference, bin.search());
    if (c.id) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->kind->id, c.id);
      EXPECT_EQ(r->model, c.model_or_error);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.model_or_error);
    }
  }
}

TEST(CliAgentDescriptors, LongModelIsCutAt60Characters) {
  const std::string model = "|" + std::string(100, 'm');
  auto sentence = check_cli_agent_model(model, "Codex");
  ASSERT_TRUE(sentence);
  EXPECT_NE(sentence->find("\"|" + std::string(59, 'm') + "\" can't"), std::string::npos) << *sentence;
  EXPECT_NE(check_cli_agent_model("a\nb", "Codex")->find("\"a\\nb\""), std::string::npos);
  EXPECT_FALSE(check_cli_agent_model("", "Codex"));
  EXPECT_EQ(*check_cli_agent_model("   ", "Codex"),
            "The model name \"   \" can't be sent to Codex: a model name never starts with \"-\" and never holds & | "
            "< > ^ % ! \" or a line break. Pick the model again from the model picker.");
  EXPECT_FALSE(check_cli_agent_model("gpt-5/high", "Codex"));
}

TEST(CliAgentDescriptors, AutomaticChoiceSkipsWhatIsMissingOrOff) {
  FakeBin bin;
  bin.install("claude");
  // codex is on but not installed; claude on and installed.
  auto r = resolve_cli_agent(
      settings(R"({"cliAgents":{"enabled":true,"agents":{"codex":{"enabled":true},"claude":{"enabled":true}}}})"), "",
      bin.search());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->kind->id, "claude");
  EXPECT_EQ(r->model, "");

  auto none = resolve_cli_agent(
      settings(R"({"cliAgents":{"enabled":true,"agents":{"codex":{"enabled":true}}}})"), "", bin.search());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "No coding assistant is switched on and installed. Switch one on from the model picker.");

  auto off = resolve_cli_agent(settings(R"({"cliAgents":{"agents":{"claude":{"enabled":true}}}})"), "claude",
                               bin.search());
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error(),
            "Coding assistants on this PC are switched off. Switch one on from the model picker, or in Settings → "
            "Assistants on this PC.");
}

}  // namespace
}  // namespace cvn::providers
