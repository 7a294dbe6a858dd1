#include "shell/scheme.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace cvn::shell {
namespace {

namespace fs = std::filesystem;

std::string header(const host::SchemeResponse& r, std::string_view name) {
  for (const auto& [n, v] : r.headers)
    if (n == name) return v;
  return "<none>";
}

TEST(UiFiles, ServeOnlyWhatLiesInsideTheUiFolder) {
  test::TempDir dir;
  const auto ui = dir / "ui";
  fs::create_directories(ui / "renderer");
  test::write_file(ui / "renderer" / "shell.html", "<p>shell</p>");
  test::write_file(ui / "app.JS", "x()");
  test::write_file(dir / "secret.txt", "secret");
  fs::create_directories(dir / "ui-other");
  test::write_file(dir / "ui-other" / "f.css", "a{}");
  fs::create_symlink(dir / "secret.txt", ui / "link.txt");

  auto page = serve_ui_file(ui, "/app/renderer/shell.html");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "<p>shell</p>");
  EXPECT_EQ(header(page, "content-type"), "text/html");
  EXPECT_EQ(header(page, "cache-control"), "no-store");
  EXPECT_EQ(header(page, "x-content-type-options"), "nosniff");
  EXPECT_NE(header(page, "content-security-policy").find("script-src 'self'"), std::string::npos);
  EXPECT_EQ(serve_ui_file(ui, "/renderer/shell.html").body, "<p>shell</p>");

  auto script = serve_ui_file(ui, "/app/app.JS");
  EXPECT_EQ(header(script, "content-type"), "text/javascript");
  EXPECT_EQ(header(script, "content-security-policy"), "<none>");

  struct Case {
    const char* path;
    int status;
    const char* body;
  };
  const Case refused[] = {
      {"/app/../secret.txt", 403, "Forbidden"},
      {"/app/%2e%2e/secret.txt", 403, "Forbidden"},
      {"/app/..%2fsecret.txt", 403, "Forbidden"},
      {"/app/link.txt", 403, "Forbidden"},
      {"/app/../ui-other/f.css", 403, "Forbidden"},
      {"/app/%2e%2e/missing.txt", 404, "Not found: ../missing.txt"},
      {"/app/nothing.html", 404, "Not found: nothing.html"},
  };
  for (const auto& c : refused) {
    auto r = serve_ui_file(ui, c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
  }
  // The folder itself is no file.
  auto folder = serve_ui_file(ui, "/app");
  EXPECT_EQ(folder.status, 404);
  EXPECT_TRUE(folder.body.starts_with("Not found: ")) << folder.body;
  EXPECT_EQ(header(folder, "x-content-type-options"), "nosniff");
  EXPECT_EQ(content_type_for("woff2"), "font/woff2");
  EXPECT_EQ(content_type_for(""), "application/octet-stream");
}

}  // namespace
}  // namespace cvn::shell
