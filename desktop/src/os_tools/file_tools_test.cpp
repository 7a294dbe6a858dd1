// The file tools on real files in a temporary folder: whole and paged
// reads, writes and appends, folder listings, and what is never read.
#include "os_tools/file_tools.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "support/temp_dir.hpp"

namespace cvn::os_tools {
namespace {

namespace fs = std::filesystem;

class FileTools : public ::testing::Test {
 protected:
  std::string put(const std::string& name, const std::string& content) {
    const auto p = dir_ / name;
    test::write_file(p, content);
    return p.string();
  }
  std::string read(const std::string& path, std::uint64_t max_bytes = 200000, std::optional<std::uint64_t> offset = {},
                   std::optional<std::uint64_t> max_lines = {}) {
    return read_disk_file_text({path, max_bytes, offset, max_lines});
  }
  test::TempDir dir_;
};

TEST_F(FileTools, WholeReadsShowTheStartAndTheSize) {
  const auto p = put("a.txt", "héllo\nworld\n");
  EXPECT_EQ(read(p), p + " (13 bytes)\n----\nhéllo\nworld\n");
  // Only maxBytes bytes are shown; invalid UTF-8 is replaced.
  EXPECT_EQ(read(p, 3), p + " (13 bytes)\n----\nhé");
  EXPECT_EQ(read(p, 2), p + " (13 bytes)\n----\nh\uFFFD");
  EXPECT_EQ(read(p, 0), p + " (13 bytes)\n----\n");
  const auto bad = put("bad.bin", std::string("a\xff" "b"));
  EXPECT_EQ(read(bad), bad + " (3 bytes)\n----\na\uFFFDb");
}

TEST_F(FileTools, PagesOfLines) {
  const auto p = put("lines.txt", "one\r\ntwo\nthree\nfour\n");
  const std::string head = p + " (20 bytes), showing lines ";
  struct Row {
    std::optional<std::uint64_t> offset, max_lines;
    std::uint64_t max_bytes;
    std::string want;
  };
  const Row rows[] = {
      {0, std::nullopt, 200000, head + "1-4 of 4\n----\none\ntwo\nthree\nfour"},
      {2, 2, 200000, head + "2-3 of 4\n----\ntwo\nthree"},
      {std::nullopt, 0, 200000, head + "1-1 of 4\n----\none"},
      {4, 9, 200000, head + "4-4 of 4\n----\nfour"},
      {5, std::nullopt, 200000, p + " (20 bytes) has 4 lines; offset 5 is past the end."},
      // A budget of 8 characters: "one\ntwo" is 7, "three" does not fit.
      {1, std::nullopt, 8, head + "1-2 of 4 (page shortened to fit; read on from 3)\n----\none\ntwo"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.want);
    EXPECT_EQ(read(p, row.max_bytes, row.offset, row.max_lines), row.want);
  }
  const auto empty = put("empty.txt", "");
  EXPECT_EQ(read(empty, 200000, std::nullopt, 5), empty + " (0 bytes) has no lines.");
  const auto last = put("nofinal.txt", "a\nb");
  EXPECT_EQ(read(last, 200000, 1), last + " (3 bytes), showing lines 1-2 of 2\n----\na\nb");
}

TEST_F(FileTools, LongLinesAreCutToTheBudget) {
  const auto single = put("single.txt", std::string(30000, 'x'));
  EXPECT_EQ(read(single, 200000, 1),
            single + " (30000 bytes), showing lines 1-1 of 1\n----\n" + std::string(10000, 'x') +
                "\n…(20000 more chars truncated)");
  std::string three;
  for (char c : {'a', 'b', 'c'}) three += std::string(6000, c) + "\n";
  const auto p = put("three.txt", three);
  EXPECT_EQ(read(p, 200000, 1, 3),
            p + " (18003 bytes), showing lines 1-1 of 3 (page shortened to fit; read on from 2)\n----\n" +
                std::string(6000, 'a'));
  // A line far longer than what is kept still counts every character.
  const auto huge = put("huge.txt", std::string(200000, 'y') + "\nend\n");
  EXPECT_EQ(read(huge, 200000, 1, 1),
            huge + " (200005 bytes), showing lines 1-1 of 2\n----\n" + std::string(10000, 'y') +
                "\n…(190000 more chars truncated)");
}

TEST_F(FileTools, WhatIsNotARegularFileIsNeverRead) {
  EXPECT_EQ(read(dir_.path().string()), dir_.path().string() + " is a directory. Use list_directory.");
  const auto fifo = (dir_ / "pipe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Reading a FIFO with no writer would block for ever.
  EXPECT_EQ(read(fifo), "Could not read " + fifo + ": not a regular file");
  EXPECT_EQ(read(fifo, 10, 1), "Could not read " + fifo + ": not a regular file");
  EXPECT_EQ(read(""), "No path provided.");
  const auto missing = (dir_ / "missing").string();
  EXPECT_EQ(read(missing), "Could not read " + missing + ": No such file or directory");
}

TEST_F(FileTools, ALargeFileIsReadNoFurtherThanShown) {
  const auto big = (dir_ / "big.bin").string();
  {
    std::ofstream out(big);
    out << "0123456789";
  }
  fs::resize_file(big, 1ull << 30);  // sparse: a gigabyte on paper only
  const std::string shown = read(big, 10);
  EXPECT_EQ(shown, big + " (1073741824 bytes)\n----\n0123456789");
  // maxBytes past the cap reads at most the cap.
  const std::string capped = read(big, 1ull << 40);
  EXPECT_EQ(capped.size(), big.size() + std::string(" (1073741824 bytes)\n----\n").size() + kReadCapBytes);
}

TEST_F(FileTools, WritesAndAppends) {
  const auto nested = (dir_ / "new" / "deeper" / "log.txt").string();
  EXPECT_EQ(write_disk_file_text(nested, "ab\r\n", true), "Appended to " + nested + " (4 bytes).");
  EXPECT_EQ(write_disk_file_text(nested, "cé", true), "Appended to " + nested + " (3 bytes).");
  EXPECT_EQ(test::read_file(nested), "ab\r\ncé");
  EXPECT_EQ(write_disk_file_text(nested, "", false), "Wrote " + nested + " (0 bytes).");
  EXPECT_EQ(fs::file_size(nested), 0u);
  EXPECT_EQ(write_disk_file_text("", "x", false), "No path provided.");
  const auto into_dir = dir_.path().string();
  EXPECT_EQ(write_disk_file_text(into_dir, "x", false), "Could not write " + into_dir + ": Is a directory");
}

TEST_F(FileTools, ListsFolders) {
  fs::create_directory(dir_ / "sub");
  put("file.txt", "x");
  fs::create_directory_symlink(dir_ / "sub", dir_ / "link");
  std::string listed = list_directory_text(dir_.path().string());
  const std::string head = dir_.path().string() + "\n";
  ASSERT_TRUE(listed.starts_with(head));
  std::multiset<std::string> lines;
  std::istringstream in(listed.substr(head.size()));
  for (std::string l; std::getline(in, l);) lines.insert(l);
  EXPECT_EQ(lines, (std::multiset<std::string>{"[dir] sub", "      file.txt", "      link"}));

  const auto empty = dir_ / "empty";
  fs::create_directory(empty);
  EXPECT_EQ(list_directory_text(empty.string()), empty.string() + "\n(empty)");
  const auto many = dir_ / "many";
  fs::create_directory(many);
  for (int i = 0; i < 503; ++i) test::write_file(many / fmt::format("f{}", i), "");
  listed = list_directory_text(many.string());
  EXPECT_TRUE(listed.ends_with("\n…(3 more)"));
  EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 501);
  const auto missing = (dir_ / "missing").string();
  EXPECT_EQ(list_directory_text(missing), "Could not list " + missing + ": No such file or directory");
  // No path: the home folder.
  const char* home = std::getenv("HOME");
  const std::string saved = home ? home : "";
  ::setenv("HOME", dir_.path().c_str(), 1);
  EXPECT_TRUE(list_directory_text(std::nullopt).starts_with(head));
  if (home) ::setenv("HOME", saved.c_str(), 1);
  else ::unsetenv("HOME");
}

TEST_F(FileTools, DrivesAsCompactJson) {
  const std::string drives = list_drives_text();
  EXPECT_TRUE(drives.starts_with(R"({"drives":[)")) << drives;
  EXPECT_EQ(drives.find(": "), std::string::npos);
}

}  // namespace
}  // namespace cvn::os_tools
