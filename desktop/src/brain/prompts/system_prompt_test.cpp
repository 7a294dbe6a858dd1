#include "brain/prompts/system_prompt.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <boost/json.hpp>

#include "brain/brain_test_util.hpp"
#include "brain/prompts/builtin_texts.hpp"
#include "common/files.hpp"
#include "support/json_literal.hpp"
#include "support/run_sync.hpp"
#include "support/temp_dir.hpp"

namespace cvn::prompts {
namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;

using cvn::test::J;

// The prompt as the names of the pieces it is made of, in order; each piece
// must follow the previous one directly. Unknown text shows as "?".
std::vector<std::string> sections(std::string_view prompt, const std::string& adviser = "",
                                  const std::string& user = "") {
  const std::vector<std::pair<std::string, std::string_view>> pieces = {
      {"directive", kDirectiveText},
      {"soul", kBuiltinSoulText},
      {"cognitive", kCognitiveProtocolText},
      {"local", kLocalModelText},
      {"task", kTaskExecutionText},
      {"desktop", kDesktopText},
      {"auto", kAutoActionsSentence},
      {"ask", kAskActionsSentence},
      {"usable", kUsableComputerText},
      {"visual", kVisualWorkText},
      {"chrome", kUserChromeText},
      {"efficient", kWorkingEfficientlyText},
      {"planning", kPlanningText},
      {"adviser", adviser},
      {"user", user},
      {"/", "\n\n"},
  };
  std::vector<std::string> out;
  while (!prompt.empty()) {
    bool found = false;
    for (const auto& [name, text] : pieces) {
      if (!text.empty() && prompt.starts_with(text)) {
        out.push_back(name);
        prompt.remove_prefix(text.size());
        found = true;
        break;
      }
    }
    if (!found) {
      out.push_back("?" + std::string(prompt));
      break;
    }
  }
  return out;
}

using Names = std::vector<std::string>;

TEST(SystemPrompt, SectionOrderByProviderAndSettings) {
  const DescribeAdviser adviser = [](const bj::value&, bool with_browse) {
    return with_browse ? std::string("ADVISER+BROWSE") : std::string("ADVISER");
  };
  struct Case {
    const char* settings;
    Names expected;
  };
  const std::vector<Case> cases = {
      {R"({})", {"directive", "/", "soul", "/", "cognitive", "task", "efficient", "/", "adviser"}},
      {R"({"provider":"cloud","osAutomation":"ask","agentBrowser":"chrome","planning":true})",
       {"directive", "/", "soul", "/", "cognitive", "task", "desktop", "ask", "usable", "visual", "chrome",
        "efficient", "planning", "/", "adviser"}},
      {R"({"osAutomation":"auto","planning":0})",
       {"directive", "/", "soul", "/", "cognitive", "task", "desktop", "auto", "usable", "visual", "efficient", "/",
        "adviser"}},
      {R"({"osAutomation":true})",
       {"directive", "/", "soul", "/", "cognitive", "task", "desktop", "auto", "usable", "visual", "efficient", "/",
        "adviser"}},
      {R"({"osAutomation":"off","planning":"yes"})",
       {"directive", "/", "soul", "/", "cognitive", "task", "efficient", "planning", "/", "adviser"}},
      {R"({"osAutomation":false,"agentBrowser":"Chrome"})",
       {"directive", "/", "soul", "/", "cognitive", "task", "efficient", "/", "adviser"}},
      {R"({"provider":"local","osAutomation":"ask","planning":true,"agentBrowser":"chrome"})",
       {"local", "task", "chrome"}},
      {R"({"provider":"local"})", {"local", "task"}},
      {R"({"provider":"nonsense","osAutomation":"ask"})",
       {"directive", "/", "soul", "/", "cognitive", "task", "desktop", "ask", "usable", "visual", "efficient", "/",
        "adviser"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    EXPECT_EQ(sections(build_system_prompt(J(c.settings), std::nullopt, adviser), "ADVISER"), c.expected);
  }
}

TEST(SystemPrompt, PersonaTextsProfileAndCustomInstructions) {
  const PersonaTexts texts{"MY SOUL", "\n\nMY USER"};
  const auto hosted = build_system_prompt(J(R"({"customSystemPrompt":"  Be brief.  "})"), texts);
  EXPECT_EQ(hosted, std::string(kDirectiveText) + "\n\nMY SOUL\n\n" + std::string(kCognitiveProtocolText) +
                        std::string(kTaskExecutionText) + std::string(kWorkingEfficientlyText) +
                        "\n\n\n\nMY USER\n\nUser's additional instructions:\nBe brief.");

  // Without persona texts the profile comes from the settings; blank extra
  // instructions add nothing; a local model still gets the person's part.
  const auto local = build_system_prompt(
      J(R"({"provider":"local","customSystemPrompt":"   ","userProfile":{"name":"Ada"}})"), std::nullopt);
  EXPECT_EQ(local, std::string(kLocalModelText) + std::string(kTaskExecutionText) +
                       build_user_profile_section(J(R"({"userProfile":{"name":"Ada"}})")));
  EXPECT_EQ(build_system_prompt(J(R"({"provider":"local","customSystemPrompt":7})"), texts),
            std::string(kLocalModelText) + std::string(kTaskExecutionText) +
                "\n\nMY USER\n\nUser's additional instructions:\n7");
}

TEST(SystemPrompt, UserProfileSection) {
  const std::string heading =
      "\n\nAbout the user (their saved profile — use it to personalize your help; don't recite it back "
      "unprompted):\n";
  EXPECT_EQ(build_user_profile_section(J(R"({})")), "");
  EXPECT_EQ(build_user_profile_section(J(R"({"userProfile":{"share":false,"name":"Ada"}})")), "");
  EXPECT_EQ(build_user_profile_section(J(R"({"userProfile":{"name":"","role":0,"company":null}})")), "");
  EXPECT_EQ(build_user_profile_section(J(R"({"userProfile":{"share":true,"languages":"en,  de",
      "timezone":"Europe/Berlin","name":"  Ada \n Lovelace ","about":"  Line one\nline two  ","pronouns":false,
      "location":3}})")),
            heading +
                "- Name: Ada Lovelace\n- Location: 3\n- Time zone: Europe/Berlin\n- Languages: en, de\n"
                "- About: Line one\nline two");

  const std::string long_name(300, 'n');
  const std::string long_about(2500, 'a');
  const auto cut = build_user_profile_section(
      bj::value(bj::object{{"userProfile", bj::object{{"name", long_name}, {"about", long_about}}}}));
  EXPECT_EQ(cut, heading + "- Name: " + std::string(200, 'n') + "\n- About: " + std::string(2000, 'a'));
}

TEST(SystemPrompt, MentionsBrowser) {
  struct Case {
    const char* text;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"Open the news, @browser.", true},
      {"@BROWSER open it", true},
      {"please\n@browser", true},
      {"ask @browser, then", true},
      {"see @browser.. twice", true},
      {"mail me at me@browser.com", false},
      {"@browsers are fine", false},
      {"@browser.com is a site", false},
      {"@browser-x", false},
      {"@browser_x", false},
      {"(@browser)", false},
      {"no mention", false},
      {"x@browser then @browser", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(mentions_browser(c.text), c.expected);
  }
}

TEST(SystemPrompt, UploadWordingAndFileNames) {
  EXPECT_EQ(upgrade_upload_wording("Use a file the user staged with Corvane's upload (↑) button, or "
                                   "a file the user staged with Corvane's upload (↑) button."),
            "Use a file the user staged in Corvane with + Add → Upload file to a site (source \"file\"), or a file "
            "the user staged in Corvane with + Add → Upload file to a site (source \"file\").");
  EXPECT_EQ(upgrade_upload_wording("unchanged"), "unchanged");
  EXPECT_NE(std::string_view(kBuiltinSoulText).find("a file the user staged in Corvane with + Add → Upload file"),
            std::string_view::npos);

  const fs::path folder = "/data/.corvane";
  EXPECT_EQ(join_file_name(folder, "SOUL.md"), folder / "SOUL.md");
  EXPECT_EQ(join_file_name(folder, "../../etc/passwd"), folder / "passwd");
  EXPECT_EQ(join_file_name(folder, "a/b/"), folder / "b");
  EXPECT_EQ(join_file_name(folder, ".."), std::nullopt);
  EXPECT_EQ(join_file_name(folder, "a/.."), std::nullopt);
  EXPECT_EQ(join_file_name(folder, ""), std::nullopt);
  EXPECT_EQ(join_file_name(folder, "bad\xff"), std::nullopt);
}

struct PersonaFiles : ::testing::Test, brain::test::BrainFixture {
  fs::path folder() const { return data() / ".corvane"; }
  void refresh(std::string_view settings) {
    cvn::test::run_sync(runtime, refresh_persona_files(brain, J(settings)));
  }
  std::string prompt(std::string_view settings) { return system_prompt_for_turn(*brain, J(settings)); }
};

TEST_F(PersonaFiles, CreatedOnceThenReadAtEveryTurn) {
  // Before any refresh the built-in soul and the settings' profile serve.
  EXPECT_EQ(prompt(R"({"provider":"local","userProfile":{"name":"Ada"}})"),
            build_system_prompt(J(R"({"provider":"local","userProfile":{"name":"Ada"}})"), std::nullopt));

  refresh(R"({"userProfile":{"name":"Ada"}})");
  ASSERT_TRUE(fs::exists(folder() / "SOUL.md"));
  EXPECT_EQ(*common::read_file(folder() / "SOUL.md"), kBuiltinSoulText);
  const std::string profile = build_user_profile_section(J(R"({"userProfile":{"name":"Ada"}})"));
  EXPECT_EQ(*common::read_file(folder() / "USER.md"), profile);

  // Later profile changes do not reach the prompt while USER.md is there;
  // edits of the files do, and an old upload sentence is upgraded in the
  // prompt but not in the file.
  cvn::test::write_file(folder() / "USER.md", "\n\nEdited by hand");
  cvn::test::write_file(folder() / "SOUL.md", "Old: a file the user staged with Corvane's upload (↑) button.");
  refresh(R"({"userProfile":{"name":"Grace"}})");
  const auto hosted = prompt(R"({"userProfile":{"name":"Grace"}})");
  EXPECT_NE(hosted.find("\n\nOld: a file the user staged in Corvane with + Add → Upload file to a site (source "
                        "\"file\").\n\n"),
            std::string::npos);
  EXPECT_TRUE(hosted.ends_with("\n\nEdited by hand"));
  EXPECT_EQ(*common::read_file(folder() / "SOUL.md"), "Old: a file the user staged with Corvane's upload (↑) button.");
  EXPECT_TRUE(prompt(R"({"provider":"local"})").ends_with(std::string(kTaskExecutionText) + "\n\nEdited by hand"));

  // A file that is not UTF-8 makes the cache not valid: the built-ins serve.
  cvn::test::write_file(folder() / "USER.md", "\xff\xfe");
  refresh(R"({"userProfile":{"name":"Grace"}})");
  EXPECT_EQ(prompt(R"({"userProfile":{"name":"Grace"}})"),
            build_system_prompt(J(R"({"userProfile":{"name":"Grace"}})"), std::nullopt,
                                prompt_hooks(*brain)->describe_adviser));
}

TEST_F(PersonaFiles, AnAdviserHookAddsItsParagraph) {
  PromptHooks hooks;
  hooks.describe_adviser = [](const bj::value& settings, bool with_browse) {
    return std::string(with_browse ? "browse " : "") + "Ravik decides " +
           std::string(settings.at("provider").as_string());
  };
  set_prompt_hooks(*brain, std::move(hooks));
  const auto text = prompt(R"({"provider":"claude"})");
  EXPECT_TRUE(text.ends_with(std::string(kWorkingEfficientlyText) + "\n\nRavik decides claude")) << text;
}

}  // namespace
}  // namespace cvn::prompts
