#include "platform/os/trash.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/temp_dir.hpp"

namespace cvn::os {
namespace {
namespace fs = std::filesystem;

// Points the home trash into the test's folder for the test's length.
class HomeTrash {
 public:
  explicit HomeTrash(const fs::path& data_home) {
    if (const char* old = std::getenv("XDG_DATA_HOME")) old_ = old;
    ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
  }
  ~HomeTrash() {
    if (old_) ::setenv("XDG_DATA_HOME", old_->c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
  }

 private:
  std::optional<std::string> old_;
};

std::string info_line(const std::string& info, const std::string& key) {
  auto at = info.find("\n" + key + "=");
  if (at == std::string::npos) return {};
  at += key.size() + 2;
  return info.substr(at, info.find('\n', at) - at);
}

TEST(Trash, AFileAndAFolderGoToTheHomeTrashAndCanBeRestoredFromItsRecord) {
  test::TempDir dir;
  HomeTrash home(dir / "data");
  fs::create_directories(dir / "work" / "a folder" / "inner");
  test::write_file(dir / "work" / "a folder" / "inner" / "x.txt", "inside");
  test::write_file(dir / "work" / "notes 100%.txt", "hello");

  auto trashed = move_to_trash(dir / "work" / "notes 100%.txt");
  ASSERT_TRUE(trashed) << trashed.error();
  EXPECT_EQ(*trashed, dir / "data" / "Trash" / "files" / "notes 100%.txt");
  EXPECT_FALSE(fs::exists(dir / "work" / "notes 100%.txt"));
  EXPECT_EQ(test::read_file(*trashed), "hello");
  const std::string info = test::read_file(dir / "data" / "Trash" / "info" / "notes 100%.txt.trashinfo");
  EXPECT_EQ(info.rfind("[Trash Info]\n", 0), 0u) << info;
  EXPECT_EQ(info_line(info, "Path"), (dir / "work").string() + "/notes%20100%25.txt");
  const std::string date = info_line(info, "DeletionDate");
  EXPECT_EQ(date.size(), 19u) << date;
  EXPECT_EQ(date[10], 'T');

  auto folder = move_to_trash(dir / "work" / "a folder");
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(test::read_file(*folder / "inner" / "x.txt"), "inside");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "data" / "Trash").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Back where the record says it came from.
  fs::rename(*trashed, dir / "work" / "notes 100%.txt");
  EXPECT_EQ(test::read_file(dir / "work" / "notes 100%.txt"), "hello");
}

TEST(Trash, ASecondItemOfTheSameNameNeverReplacesTheFirst) {
  test::TempDir dir;
  HomeTrash home(dir / "data");
  fs::create_directories(dir / "one");
  fs::create_directories(dir / "two");
  fs::create_directories(dir / "three");
  test::write_file(dir / "one" / "same.txt", "first");
  test::write_file(dir / "two" / "same.txt", "second");
  test::write_file(dir / "three" / "same.txt", "third");
  auto a = move_to_trash(dir / "one" / "same.txt");
  // An item left in the trash without its record keeps its name too.
  fs::remove(dir / "data" / "Trash" / "info" / "same.txt.trashinfo");
  auto b = move_to_trash(dir / "two" / "same.txt");
  auto c = move_to_trash(dir / "three" / "same.txt");
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(test::read_file(*a), "first");
  EXPECT_EQ(test::read_file(*b), "second");
  EXPECT_EQ(test::read_file(*c), "third");
  EXPECT_NE(*a, *b);
  EXPECT_NE(*b, *c);
  EXPECT_TRUE(fs::exists(dir / "data" / "Trash" / "info" / (b->filename().string() + ".trashinfo")));
  EXPECT_FALSE(fs::exists(dir / "data" / "Trash" / "info" / "same.txt.trashinfo"));  // the stale name stays free of records
}

TEST(Trash, NothingThereIsAnError) {
  test::TempDir dir;
  HomeTrash home(dir / "data");
  auto r = move_to_trash(dir / "missing.txt");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("missing.txt"), std::string::npos);
  EXPECT_FALSE(move_to_trash("/"));
}

TEST(Trash, AnItemOnAnotherFileSystemGoesToThatFileSystemsOwnTrash) {
  test::TempDir dir;
  HomeTrash home(dir / "data");
  // /dev/shm is a file system of its own on most machines.
  const fs::path other = "/dev/shm";
  struct stat a {}, b {};
  if (::stat(other.c_str(), &a) != 0 || ::stat(dir.path().c_str(), &b) != 0 || a.st_dev == b.st_dev ||
      ::access(other.c_str(), W_OK) != 0)
    GTEST_SKIP() << "no second writable file system";
  const fs::path item = other / ("cvn-trash-test-" + std::to_string(::getpid()));
  test::write_file(item, "elsewhere");
  auto trashed = move_to_trash(item);
  ASSERT_TRUE(trashed) << trashed.error();
  const fs::path own = other / (".Trash-" + std::to_string(::getuid()));
  EXPECT_EQ(trashed->parent_path().parent_path(), own);
  const fs::path record = own / "info" / (trashed->filename().string() + ".trashinfo");
  // Relative to the top of that file system.
  EXPECT_EQ(info_line(test::read_file(record), "Path"), item.filename().string());
  EXPECT_EQ(test::read_file(*trashed), "elsewhere");
  fs::remove(*trashed);
  fs::remove(record);
  // The trash folders go too when nothing else is in them.
  std::error_code ec;
  for (const fs::path& p : {own / "files", own / "info", own}) fs::remove(p, ec);
}

}  // namespace
}  // namespace cvn::os
