#include "brain/cloud/remote_guards.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/json_literal.hpp"
#include "support/temp_dir.hpp"

namespace cvn::cloud {
namespace {

using brain::PermissionDecision;
using cvn::test::J;
namespace fs = std::filesystem;

TEST(CredentialPath, PatternsAndNormalisation) {
  const struct {
    std::string_view path;
    bool credential;
  } cases[] = {
      {"C:\\Users\\ann\\.ssh\\id_rsa", true},
      {"D:\\proj\\.env.local", true},
      {"notes.env", false},
      {"C:\\proj\\envfile", false},
      {"   /home/ann/.AWS/credentials  ", true},
      {"/home/ann/AppData/Local/Google/Chrome/User Data/Default", true},
      {"/srv/site/key4.db", true},
      // The Linux places.
      {"/home/ann/.config/google-chrome/Default/Cookies", true},
      {"/home/ann/.config/chromium/Default", true},
      {"/home/ann/.mozilla/firefox/x.default/cookies.sqlite", true},
      {"/home/ann/.local/share/keyrings/login.keyring", true},
      {"/home/ann/.password-store/mail.gpg", true},
      {"/home/ann/.config/gh/hosts.yml", true},
      {"/home/ann/.npmrc", true},
      {"/home/ann/.pypirc", true},
      {"/home/ann/.pgpass", true},
      {"/home/ann/projects/readme.md", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_credential_path(c.path), c.credential) << c.path;
}

TEST(CredentialPath, RelativeFormsLinksAndTheDataFolderDoNotDodge) {
  cvn::test::TempDir home;
  const fs::path root = home.path();
  fs::create_directories(root / ".ssh");
  fs::create_directories(root / "work" / "sub");
  fs::create_directories(root / "data");
  std::ofstream(root / ".ssh" / "id_rsa") << "key";
  std::ofstream(root / "plain.txt") << "x";
  fs::create_symlink(root / ".ssh" / "id_rsa", root / "work" / "innocent.txt");
  const fs::path cwd = root / "work" / "sub";
  const struct {
    std::string path;
    bool credential;
  } cases[] = {
      {"../../.ssh/id_rsa", true},        // ".." from a subfolder
      {"../innocent.txt", true},          // a link to a key
      {(root / "work" / "innocent.txt").string(), true},
      {"../../plain.txt", false},
      {(root / "data" / "settings.json").string(), true},  // the program's data folder
      {(root / "data").string(), true},
      {(root / "database.txt").string(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_credential_path(c.path, cwd, root / "data"), c.credential) << c.path;
}

TEST(ShellMetachar, StrictAndPlain) {
  const struct {
    std::string_view text;
    bool strict;
    std::optional<char> found;
  } cases[] = {
      {"npm test", true, std::nullopt}, {"a;b", false, ';'},   {"echo $HOME", false, '$'},
      {"x | y", false, '|'},            {"50%", false, std::nullopt}, {"50%", true, '%'},
      {"f(x)", true, '('},              {"a^b", true, '^'},    {"line\nnext", false, '\n'},
  };
  for (const auto& c : cases) EXPECT_EQ(find_shell_metachar(c.text, c.strict), c.found) << c.text;
}

TEST(SystemControlGuard, ModesAndSensitiveCalls) {
  using enum PermissionDecision;
  const struct {
    PermissionDecision level;
    std::string_view tool;
    std::string_view args;
    std::string_view mode;
    PermissionDecision want;
  } cases[] = {
      {allow, "run_command", R"({"command":"rm -rf /"})", "ask", allow},  // "ask" keeps the rule level
      {ask, "run_command", R"({"command":"ls"})", "ask", ask},
      {ask, "run_command", R"({"command":"ls"})", "off", ask},
      {allow, "run_command", R"({"command":"rm -rf /"})", "off", allow},
      {allow, "run_command", R"({"command":"shutdown -h now"})", "auto", ask},
      {allow, "run_command", R"({"command":"ls -la"})", "auto", allow},
      {deny, "run_command", R"({"command":"ls"})", "auto", deny},
      {deny, "run_command", R"({"command":"ls"})", "off", deny},
      // Forms the list misses still ask: quotes, escapes, metacharacters.
      {allow, "run_command", R"({"command":"r\"m\" -rf /"})", "auto", ask},
      {allow, "run_command", R"({"command":"r\\m -rf /"})", "auto", ask},
      {allow, "run_command", R"({"command":"ls; echo"})", "auto", ask},
      {allow, "run_command", R"({"command":"$(echo rm) x"})", "auto", ask},
      {allow, "launch_app", R"({"target":"gedit","args":["notes.txt"]})", "auto", allow},
      {allow, "launch_app", R"({"target":"bash","args":["-c","sudo x"]})", "auto", ask},
      {allow, "read_disk_file", R"({"path":"C:\\x\\key4.db"})", "auto", ask},
      {allow, "write_disk_file", R"({"path":"/home/ann/.ssh/authorized_keys"})", "auto", ask},
      {allow, "read_disk_file", R"({"path":"/tmp/notes.txt"})", "auto", allow},
      {allow, "navigate", R"({"url":"https://rm -rf"})", "auto", allow},
      {allow, "run_command", R"({"command":"ls"})", "anything", allow},
  };
  for (const auto& c : cases)
    EXPECT_EQ(apply_system_control_guard(c.level, c.tool, J(c.args), c.mode), c.want) << c.tool << " " << c.args;
}

TEST(RemoteCommand, AskingRule) {
  const struct {
    std::string_view command;
    bool asks;
  } cases[] = {{"git status", false}, {"  git   status ", false}, {"RM   -Rf  /tmp", true}, {"echo 'x'", true},
               {"a\\b", true},        {"ls\nrm x", true},         {"make (all)", true},       {"cat ~/.ssh/config", true}};
  for (const auto& c : cases) EXPECT_EQ(remote_command_needs_asking(c.command), c.asks) << c.command;
}

TEST(ApprovalTexts, LabelsAndCuts) {
  EXPECT_EQ(build_command_approval_text("ls", "/tmp", true),
            "Your Corvane account asked to run this on this computer:\n\nls\n\nIn: /tmp\n\nThis command can delete "
            "data or change how this computer is configured.");
  EXPECT_EQ(build_command_approval_text("ls", "", false), "Your Corvane account asked to run this on this computer:\n\nls");
  EXPECT_EQ(build_file_approval_text("  /a   b ", true, true),
            "Your web account wants to write to this file on this computer:\n\n/a b\n\nThis path looks like it holds "
            "credentials or keys, so it is asked about even when System control is set to Auto.\n\nAllow it?");
  EXPECT_EQ(build_file_approval_text(std::string(500, 'p'), false, false).size(),
            std::string("Your web account wants to read this file on this computer:\n\n\n\nAllow it?").size() + 400);
  EXPECT_EQ(build_tool_approval_text("navigate", J(R"({"url":"https://x.org"})"), "x.org"),
            "Your Corvane account asked to use navigate on this computer:\n\nOn: x.org\n\n{\"url\":\"https://x.org\"}"
            "\n\nAllow it?");
  EXPECT_EQ(build_code_studio_label(std::string("Studio"), "ide_write"), "Rida Vaziza, from Studio: ide_write");
  EXPECT_EQ(build_code_studio_label(std::nullopt, "ide_write"), "Rida Vaziza, from your web account: ide_write");

  const auto label = [](std::optional<std::string> client) { return read_client_label(client).value_or("<none>"); };
  EXPECT_EQ(label(std::string(80, 'c')).size(), 60u);
  std::string padded(61, 'c');
  padded.replace(57, 4, "   x");
  EXPECT_EQ(label(padded), std::string(57, 'c'));
  EXPECT_EQ(label(std::string("   ")), "<none>");
  EXPECT_EQ(label(std::nullopt), "<none>");

  const auto cut = shorten_redacted_text(std::string(500, 'e'), 300);
  EXPECT_TRUE(cut.starts_with(std::string(299, 'e')));
  EXPECT_TRUE(cut.ends_with("…"));
  EXPECT_EQ(cut.size(), 299u + std::string_view("…").size());
  EXPECT_EQ(shorten_redacted_text(std::string(300, 'e'), 300), std::string(300, 'e'));
  const auto masked = shorten_redacted_text("failed: token=abc123secret\nnext line", 300);
  EXPECT_EQ(masked.find("abc123secret"), std::string::npos);
  EXPECT_EQ(masked.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace cvn::cloud
