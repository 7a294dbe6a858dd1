#include "common/files.hpp"

#include <csignal>
#include <regex>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "support/temp_dir.hpp"

namespace cvn::common {
namespace {
namespace fs = std::filesystem;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A umask that would strip the asked-for bits, restored afterwards.
struct ScopedUmask {
  mode_t old;
  explicit ScopedUmask(mode_t m) : old(::umask(m)) {}
  ~ScopedUmask() { ::umask(old); }
};

TEST(WriteFileAtomic, ReplacesTheWholeFileWithExactMode) {
  test::TempDir dir;
  const fs::path doc = dir / "settings.json";
  ScopedUmask umask(077);
  for (unsigned mode : {0600u, 0644u}) {
    ASSERT_TRUE(write_file_atomic(doc, "a much longer first version", {.mode = mode}));
    ASSERT_TRUE(write_file_atomic(doc, std::string("v2\0x", 4), {.mode = mode}));
    EXPECT_EQ(read_file(doc).value(), std::string("v2\0x", 4));
    EXPECT_EQ(mode_of(doc), mode);
  }
  ASSERT_TRUE(write_file_atomic(doc, ""));
  EXPECT_EQ(read_file(doc).value(), "");
  EXPECT_EQ(mode_of(doc), 0600u);  // the default suits files with secrets
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
}

TEST(WriteFileAtomic, KeepsThePreviousVersionAsBakWhenAsked) {
  test::TempDir dir;
  const fs::path doc = dir / "list.json";
  ASSERT_TRUE(write_file_atomic(doc, "v1", {.keep_bak = true}));
  EXPECT_FALSE(fs::exists(dir / "list.json.bak"));  // nothing earlier to keep
  ASSERT_TRUE(write_file_atomic(doc, "v2", {.keep_bak = true}));
  ASSERT_TRUE(write_file_atomic(doc, "v3", {.keep_bak = true}));
  EXPECT_EQ(read_file(doc).value(), "v3");
  EXPECT_EQ(read_file(dir / "list.json.bak").value(), "v2");
  ASSERT_TRUE(write_file_atomic(doc, "v4"));
  EXPECT_EQ(read_file(dir / "list.json.bak").value(), "v2");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"list.json", "list.json.bak"}));
}

TEST(WriteFileAtomic, FailedWriteLeavesTheOldFileIntact) {
  test::TempDir dir;
  const fs::path doc = dir / "doc.json";
  ASSERT_TRUE(write_file_atomic(doc, "old content", {.keep_bak = true}));

  // A file size limit makes the write itself fail halfway.
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old_limit;
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const Status st = write_file_atomic(doc, std::string(4096, 'n'), {.keep_bak = true});
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "Could not write " + doc.string() + ": File too large");
  EXPECT_EQ(read_file(doc).value(), "old content");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"doc.json"});
}

TEST(WriteFileAtomic, FailsCleanlyWhereItCannotWrite) {
  test::TempDir dir;
  const Status missing = write_file_atomic(dir / "no" / "such" / "f.json", "x");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("f.json"), std::string::npos);

  fs::create_directory(dir / "taken");
  test::write_file(dir / "taken" / "inner", "keep");
  EXPECT_FALSE(write_file_atomic(dir / "taken", "x"));
  EXPECT_EQ(read_file(dir / "taken" / "inner").value(), "keep");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"taken"});
}

TEST(MoveAside, DefaultNameCarriesTheTimeAndNothingIsOverwritten) {
  test::TempDir dir;
  const fs::path doc = dir / "history.json";
  test::write_file(doc, "{broken");
  const auto moved = move_aside(doc);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_FALSE(fs::exists(doc));
  EXPECT_TRUE(std::regex_match(moved->filename().string(),
                               std::regex(R"(history\.json\.corrupt-[0-9]{13,})")))
      << *moved;
  EXPECT_EQ(read_file(*moved).value(), "{broken");

  std::vector<fs::path> kept;
  for (const char* content : {"one", "two", "three"}) {
    test::write_file(doc, content);
    const auto m = move_aside(doc, ".old");
    ASSERT_TRUE(m) << m.error();
    kept.push_back(*m);
  }
  EXPECT_EQ(kept[0].filename(), "history.json.old");
  EXPECT_EQ(kept[1].filename(), "history.json.old-1");
  EXPECT_EQ(kept[2].filename(), "history.json.old-2");
  EXPECT_EQ(read_file(kept[0]).value(), "one");
  EXPECT_EQ(read_file(kept[2]).value(), "three");

  const auto missing = move_aside(dir / "absent.json");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("absent.json"), std::string::npos);
}

TEST(ReadFile, WholeContentOrASentence) {
  test::TempDir dir;
  std::string big(300 * 1024, 'z');
  big[1234] = '\0';
  test::write_file(dir / "big", big);
  EXPECT_EQ(read_file(dir / "big").value(), big);

  const auto missing = read_file(dir / "absent");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Could not read " + (dir / "absent").string() +
                                 ": No such file or directory");
  EXPECT_FALSE(read_file(dir.path()));  // a folder is not a file
}

TEST(EnsurePrivateDir, CreatesAndNarrowsToOwnerOnly) {
  test::TempDir dir;
  ScopedUmask umask(0);
  const fs::path data = dir / "a" / "b" / "data";
  ASSERT_TRUE(ensure_private_dir(data));
  for (const fs::path& p : {dir / "a", dir / "a" / "b", data}) EXPECT_EQ(mode_of(p), 0700u) << p;
  ASSERT_TRUE(ensure_private_dir(data));  // again: nothing to do

  fs::create_directory(dir / "open");
  ::chmod((dir / "open").c_str(), 0755);
  ASSERT_TRUE(ensure_private_dir(dir / "open"));
  EXPECT_EQ(mode_of(dir / "open"), 0700u);

  test::write_file(dir / "file", "x");
  const Status blocked = ensure_private_dir(dir / "file");
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().find("in the way"), std::string::npos);
}

}  // namespace
}  // namespace cvn::common
