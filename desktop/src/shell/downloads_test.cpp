#include "shell/downloads.hpp"

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "support/temp_dir.hpp"

namespace cvn::shell {
namespace {

namespace fs = std::filesystem;
namespace bj = boost::json;

TEST(Downloads, Names) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"re:port?.pdf ", "report.pdf"},
      {"  a\x01\x7f\xc2\x85 b.txt. . ", "a b.txt"},
      {"\"*/:<>?\\|", ""},
      {"\xe2\x80\x83 caf\xc3\xa9.txt", "caf\xc3\xa9.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_download_name(c.in), c.out) << c.in;
}

TEST(Downloads, UniqueNamesIdsAndEvents) {
  cvn::test::TempDir dir;
  cvn::test::write_file(dir / "a.txt", "old");
  std::vector<bj::value> events;
  Downloads d(dir.path(), [&](bj::value e) { events.push_back(std::move(e)); });

  auto start = [&](const std::string& url, const std::string& proposed) {
    fs::path dest = proposed;
    EXPECT_TRUE(d.started(url, dest));
    return dest;
  };
  EXPECT_EQ(start("https://x/1", "/tmp/a.txt"), dir / "a (1).txt");
  EXPECT_EQ(start("https://x/2", "a.txt"), dir / "a (2).txt");
  EXPECT_EQ(start("https://x/3", "A (1).TXT"), dir / "A (1) (1).TXT");
  EXPECT_EQ(start("https://x/files/re%3Aport.pdf?x=1", "???"), dir / "report.pdf");
  EXPECT_EQ(start("https://x/", ""), dir / "download");
  EXPECT_EQ(start("https://x/n", "notes"), dir / "notes");
  EXPECT_EQ(start("https://x/n2", "notes"), dir / "notes (1)");
  EXPECT_EQ(start("https://x/t", "archive.tar.gz"), dir / "archive.tar.gz");
  EXPECT_EQ(start("https://x/t2", "archive.tar.gz"), dir / "archive.tar (1).gz");
  ASSERT_EQ(events.size(), 9u);
  EXPECT_EQ(json::dump(events[0]), R"({"id":"d1","state":"started","filename":"a (1).txt","path":")" +
                                       (dir / "a (1).txt").string() + "\"}");

  // Finished: matched by name, else by address; a stranger gets a fresh id.
  cvn::test::write_file(dir / "a (1).txt", "12345");
  d.finished("https://elsewhere/", dir / "a (1).txt", true);
  EXPECT_EQ(json::dump(events.back()), R"({"id":"d1","state":"completed","filename":"a (1).txt","path":")" +
                                           (dir / "a (1).txt").string() + R"(","received":5,"total":5})");
  d.finished("https://x/2", std::nullopt, false);
  EXPECT_EQ(json::dump(events.back()), R"({"id":"d2","state":"failed","filename":"a (2).txt"})");
  d.finished("https://x/3", dir / "gone.txt", false);
  EXPECT_EQ(json::dump(events.back()), R"({"id":"d3","state":"failed","filename":"gone.txt","path":")" +
                                           (dir / "gone.txt").string() + "\"}");
  d.finished("https://unknown/", std::nullopt, true);
  EXPECT_EQ(json::dump(events.back()), R"({"id":"d10","state":"completed","filename":""})");
  // A finished name is free again.
  EXPECT_EQ(start("https://x/again", "a.txt"), dir / "a (2).txt");
}

}  // namespace
}  // namespace cvn::shell
