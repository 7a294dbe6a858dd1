// Orrin's errand checks: the refusal table, the protected places of a base
// folder, and the decision for each kind of step, with Orrin's lines filled
// by the test over a real temporary errand folder.
#include "brain/tools/errand_checks.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "brain/tools/governed_test_util.hpp"
#include "brain/tools/upload_staging.hpp"
#include "support/temp_dir.hpp"

namespace cvn::tools::test {
namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;
using brain::PermissionDecision;

TEST(FileRefusals, EveryCodeHasItsNameAndText) {
  EXPECT_EQ(file_refusal_name(FileRefusal::odd_path), "odd_path");
  EXPECT_EQ(file_refusal_name(FileRefusal::errand_full), "errand_full");
  EXPECT_EQ(file_refusal_name(FileRefusal::upload_source), "upload_source");
  EXPECT_EQ(file_refusal_text(FileRefusal::not_file), "That is not a file.");
  EXPECT_EQ(file_refusal_text(FileRefusal::timeout), "The disk did not answer within 20 seconds, so the step was given up.");
  for (std::uint8_t c = 0; c < kFileRefusalCount; ++c) {
    EXPECT_FALSE(file_refusal_name(static_cast<FileRefusal>(c)).empty()) << int(c);
    EXPECT_FALSE(file_refusal_text(static_cast<FileRefusal>(c)).empty()) << int(c);
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(report_file_refusal(FileRefusal::kept_out), file_refusal_text(FileRefusal::kept_out));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[orrin] a file step was refused: kept_out\n");
}

TEST(ProtectedPlaces, SystemAndAppDataFoldersWithTheirResolvedForms) {
  cvn::test::TempDir dir;
  fs::create_directories(dir / "real-config");
  fs::create_directory_symlink(dir / "real-config", dir / "config-link");
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  const std::string kept = saved ? saved : "";
  ::setenv("XDG_CONFIG_HOME", (dir / "config-link").c_str(), 1);

  const fs::path base = dir / "errands" / "e1";
  const std::uint64_t before = protected_folders_builds();
  const auto places = protected_folders(base);
  EXPECT_EQ(protected_folders(base), places);
  EXPECT_EQ(protected_folders_builds(), before + 1);

  auto has = [](const std::vector<fs::path>& list, const fs::path& p) {
    return std::find(list.begin(), list.end(), p) != list.end();
  };
  for (const char* s : {"/etc", "/usr", "/var", "/boot", "/root"}) EXPECT_TRUE(has(places.system_folders, s)) << s;
  const auto link = std::find(places.app_data_folders.begin(), places.app_data_folders.end(), dir / "config-link");
  const auto real = std::find(places.app_data_folders.begin(), places.app_data_folders.end(), fs::canonical(dir / "real-config"));
  ASSERT_NE(link, places.app_data_folders.end());
  ASSERT_NE(real, places.app_data_folders.end());
  EXPECT_LT(link, real);
  EXPECT_TRUE(has(places.app_data_folders, dir / "errands"));

  // Another base folder rebuilds; one at the root adds no parent.
  const auto at_root = protected_folders("/errand");
  EXPECT_EQ(protected_folders_builds(), before + 2);
  EXPECT_FALSE(has(at_root.app_data_folders, "/"));
  if (saved) ::setenv("XDG_CONFIG_HOME", kept.c_str(), 1);
  else ::unsetenv("XDG_CONFIG_HOME");
}

TEST(ProtectedPlaces, TextNamesAndFormatCharacters) {
  for (const char* n : {"notes.md", "a.JSONL", "x.ics", "report.txt"}) EXPECT_TRUE(is_text_file_name(n)) << n;
  for (const char* n : {"report.pdf", "md", ".md", "x.exe"}) EXPECT_FALSE(is_text_file_name(n)) << n;
  EXPECT_TRUE(has_format_character("a\u200Bb"));
  EXPECT_TRUE(has_format_character("\u202Etxt.exe"));
  EXPECT_FALSE(has_format_character("plain é"));
}

boost::asio::awaitable<ToolDecision> decide(brain::Brain& brain, std::string name, bj::value args) {
  co_return errand_tool_decision(brain, name, args);
}

struct ErrandDecisionTest : GovernedFixture {
  cvn::test::TempDir dir;
  bool waiting = false;
  bool flag = false;
  bool system_on = true;
  bool gone = false;

  ErrandDecisionTest() {
    update_errand_check_hooks(*fx.brain, [this](ErrandCheckHooks& h) {
      h.errand_exists = [](brain::Brain&, const std::string& e) { return e == "e1"; };
      h.errand_page_rules = [](brain::Brain&, const std::string&, std::string_view name, const bj::value&) {
        return name == "fill" ? std::optional(ToolDecision::deny("no card numbers")) : std::nullopt;
      };
      h.errand_request_waiting = [this](brain::Brain&, const std::string&) { return waiting; };
      h.errand_file_context = [this](brain::Brain&) -> std::optional<ErrandFileContext> {
        if (gone) return std::nullopt;
        return ErrandFileContext{"e1", dir.path(), {"/home/me/private"}, flag, system_on};
      };
      // Relative paths stay inside, absolute ones are outside, ".." is refused.
      h.resolve_errand_path = [](const ErrandFileContext&, std::string_view path) -> ResolvedPath {
        if (path.find("..") != std::string_view::npos) return FileRefusal::odd_path;
        if (path.starts_with("/")) return OutsidePath{fs::path(path)};
        InsidePath inside;
        for (const auto& part : fs::path(path)) if (!part.empty() && part != ".") inside.components.push_back(part.string());
        return inside;
      };
      h.check_outside_path = [](const ErrandFileContext& ctx, const fs::path& p,
                                const ProtectedFolders& places) -> std::optional<FileRefusal> {
        for (const auto& s : places.system_folders)
          if (p.string().starts_with(s.string() + "/")) return FileRefusal::system;
        for (const auto& k : ctx.kept_out)
          if (p.string().starts_with(k + "/")) return FileRefusal::kept_out;
        return std::nullopt;
      };
      h.persona_tool_rules = [](brain::Brain&, std::string_view key, std::string_view name, const bj::value&) {
        return name == "focus_window" && key != "t:e1" ? ToolDecision::deny("only in an errand with a window")
                                                       : ToolDecision::allow();
      };
    });
  }
  std::string run_of(std::string conversation) {
    auto r = agent::set_run_conversation(agent::new_run_request(agent::RunOrigin::orrin, "orrin"), std::move(conversation));
    return agent::register_agent_run(*fx.brain, std::move(r)).value();
  }
  ToolDecision in_run(const std::string& run, std::string name, std::string_view args) {
    auto f = start_in_run(run, decide(*fx.brain, std::move(name), J(args)));
    EXPECT_TRUE(ready(f));
    return f.get();
  }
};

TEST_F(ErrandDecisionTest, OutsideOrrinEverythingGoesAhead) {
  const std::string chat = admit();
  for (const char* name : {"orrin_file_delete", "upload_image", "click", "run_command"})
    EXPECT_EQ(in_run(chat, name, R"({"path":"/etc/passwd"})").kind, PermissionDecision::allow) << name;
  // Orrin's chat: its general rules decide.
  const std::string orrin_chat = run_of("orrin:chat");
  EXPECT_EQ(in_run(orrin_chat, "focus_window", "{}").reason, "only in an errand with a window");
  EXPECT_EQ(in_run(orrin_chat, "orrin_file_read", R"({"path":"/etc/passwd"})").kind, PermissionDecision::allow);
}

TEST_F(ErrandDecisionTest, FileStepsOfAnErrand) {
  const std::string run = run_of("orrin:t:e1");
  struct Row {
    std::string name, args;
    PermissionDecision kind;
    std::optional<FileRefusal> code;
  };
  const Row rows[] = {
      {"orrin_file_read", R"({"path":"notes/a.md"})", PermissionDecision::allow, {}},
      {"orrin_file_read", R"({"path":"/etc/hostname"})", PermissionDecision::deny, FileRefusal::system},
      {"orrin_file_read", R"({"path":"/home/me/Documents/cv.pdf"})", PermissionDecision::ask, {}},
      {"orrin_file_list", R"({"path":"/home/me/private/x"})", PermissionDecision::deny, FileRefusal::kept_out},
      {"orrin_file_read", R"({"path":"../x"})", PermissionDecision::deny, FileRefusal::odd_path},
      {"orrin_file_copy", R"({"from":"a.md","to":"/home/me/out.md"})", PermissionDecision::deny, FileRefusal::outside},
      {"orrin_file_copy", R"({"from":"/home/me/cv.pdf","to":"in\u200Bbox/cv.pdf"})", PermissionDecision::deny, FileRefusal::odd_path},
      {"orrin_file_copy", R"({"from":"/home/me/cv.pdf","to":"cv.pdf"})", PermissionDecision::ask, {}},
      {"orrin_file_write", R"({"path":"notes.md","mode":"replace"})", PermissionDecision::allow, {}},
      {"orrin_file_write", R"({"path":"report.pdf"})", PermissionDecision::deny, FileRefusal::not_writable},
      {"orrin_file_write", R"({"path":"."})", PermissionDecision::deny, FileRefusal::not_file},
      {"orrin_file_write", R"({"path":"/home/me/notes.md","mode":"replace"})", PermissionDecision::deny, FileRefusal::no_replace},
      {"orrin_file_write", R"({"path":"/home/me/notes.md","mode":"append"})", PermissionDecision::ask, {}},
      {"orrin_file_write", R"({"path":"/home/me/cv.pdf"})", PermissionDecision::deny, FileRefusal::not_writable},
      {"orrin_file_delete", R"({"path":""})", PermissionDecision::deny, FileRefusal::root},
      {"orrin_file_delete", R"({"path":"old.md"})", PermissionDecision::allow, {}},
      {"orrin_file_share", R"({"paths":["a.md","/home/me/b.md"]})", PermissionDecision::deny, FileRefusal::outside},
      {"orrin_file_share", R"({"paths":["a.md","b.md"]})", PermissionDecision::allow, {}},
      {"upload_image", R"({"source":"screenshot"})", PermissionDecision::deny, FileRefusal::upload_source},
      {"upload_image", R"({"path":"/home/me/cv.pdf"})", PermissionDecision::deny, FileRefusal::upload_source},
      {"upload_image", R"({"path":"."})", PermissionDecision::deny, FileRefusal::not_file},
      // Inside the folder an upload goes on to Orrin's general rules.
      {"upload_image", R"({"path":"cv.pdf"})", PermissionDecision::allow, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name + " " + row.args);
    const auto d = in_run(run, row.name, row.args);
    EXPECT_EQ(d.kind, row.kind);
    if (row.code) {
      EXPECT_EQ(d.reason, file_refusal_text(*row.code));
    }
  }

  flag = true;
  EXPECT_EQ(in_run(run, "orrin_file_write", R"({"path":"notes.md","mode":"replace"})").kind, PermissionDecision::ask);
  EXPECT_EQ(in_run(run, "orrin_file_delete", R"({"path":"old.md"})").kind, PermissionDecision::ask);
  system_on = false;
  EXPECT_EQ(in_run(run, "orrin_file_read", R"({"path":"/home/me/cv.pdf"})").reason,
            file_refusal_text(FileRefusal::system_off));
  gone = true;
  EXPECT_EQ(in_run(run, "orrin_file_read", R"({"path":"a.md"})").reason, kErrandGone);
}

TEST_F(ErrandDecisionTest, PageRulesAndWaitingRequests) {
  const std::string run = run_of("orrin:t:e1");
  EXPECT_EQ(in_run(run, "fill", "{}").reason, "no card numbers");
  EXPECT_EQ(in_run(run, "click", "{}").kind, PermissionDecision::allow);
  waiting = true;
  EXPECT_EQ(in_run(run, "click", "{}").reason, kRequestWaiting);
  EXPECT_EQ(in_run(run, "orrin_file_read", R"({"path":"a.md"})").kind, PermissionDecision::allow);
  // The errand's page rules come first.
  EXPECT_EQ(in_run(run, "fill", "{}").reason, "no card numbers");
}

}  // namespace
}  // namespace cvn::tools::test
